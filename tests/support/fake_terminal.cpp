// The test terminal and its installation under the toolbox.
#include "support/fake_terminal.h"

#include <fstream>
#include <memory>

#include "toolbox/toolbox.h"

int FakeTerminal::NextKey(int timeoutMs) {
    ++polls;
    // The hook runs before the queue is looked at, so a key it pushes is returned by this same
    // call.
    if (onPoll) onPoll();
    if (inputEnded) return kKeyOther;
    if (keys.empty()) return timeoutMs == kWaitForKey ? kKeyOther : 0;
    int key = keys.front();
    keys.pop_front();
    return key;
}

FakeTerminal& InstallFakeTerminal(FakeColours colours) {
    auto fake = std::make_unique<FakeTerminal>(colours);
    FakeTerminal& result = *fake;
    InstallTerminal(std::move(fake));
    return result;
}

void RecordFatalScreenTo(const std::string& file) {
    FakeTerminal& terminal = InstallFakeTerminal();
    terminal.onPoll = [&terminal, file] {
        // The stream is a temporary that closes at the end of the statement, so the row is in the
        // file before Enter lets the dying code go on.
        std::ofstream(file, std::ios::app) << ScreenRowText(12) << '\n';
        terminal.keys.push_back(kKeyEnter);
    };
}
