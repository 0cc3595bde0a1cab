// Key scripts for dialogs on the FakeTerminal.
#include "support/key_script.h"

// Feeds the steps through onPoll, one whenever the queue is empty, running the step's check before
// its key is pushed and counting polls after the last.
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
