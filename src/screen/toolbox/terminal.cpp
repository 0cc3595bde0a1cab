// The terminal in use: the one installed, or a null terminal that shows nothing and
// whose input has ended, so that no wait hangs where no terminal is installed.
#include "screen/toolbox/terminal.h"

namespace {

class NullTerminal : public Terminal {
public:
    void Draw(const ScreenCells&) override {}
    int NextKey(int timeoutMs) override { return timeoutMs < 0 ? kKeyOther : 0; }
    bool HasColours() override { return true; }
    void Suspend() override {}
    void Resume() override {}
};

std::unique_ptr<Terminal> installed;

}  // namespace

Terminal& CurrentTerminal() {
    static NullTerminal nullTerminal;
    return installed ? *installed : nullTerminal;
}

void InstallTerminal(std::unique_ptr<Terminal> terminal) { installed = std::move(terminal); }

FakeTerminal& InstallFakeTerminal() {
    auto fake = std::make_unique<FakeTerminal>();
    FakeTerminal& result = *fake;
    InstallTerminal(std::move(fake));
    return result;
}
