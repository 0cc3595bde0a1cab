// Key scripts for dialogs on the FakeTerminal, and whole-screen snapshots.
#include "support/key_script.h"

#include "screen/toolbox/toolbox.h"

KeyScript::KeyScript(FakeTerminal& terminal, std::vector<KeyStep> steps)
    : terminal_(terminal), steps_(std::move(steps)) {
    terminal_.onPoll = [this] {
        if (!terminal_.keys.empty()) return;
        if (next_ == steps_.size()) {
            ++waitsAfter_;
            return;
        }
        KeyStep& step = steps_[next_++];
        if (step.check) step.check();
        terminal_.keys.push_back(step.key);
    };
}

ScreenSnapshot TakeScreenSnapshot() {
    ScreenSnapshot snapshot;
    for (int row = 0; row < kScreenRows; ++row) {
        snapshot.text.push_back(ScreenRowText(row));
        snapshot.attributes.push_back(ScreenRowAttributes(row));
    }
    return snapshot;
}

std::string Describe(const ScreenSnapshot& snapshot) {
    std::string out = "\n";
    for (int row = 0; row < kScreenRows; ++row) out += snapshot.text[row] + "|" + snapshot.attributes[row] + "\n";
    return out;
}
