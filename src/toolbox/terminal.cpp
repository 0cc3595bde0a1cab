// The terminal in use: the one installed, or a null terminal that shows nothing and
// whose input has ended, so that no wait hangs where no terminal is installed. The
// video mode is decided here, once a terminal, and kept in the cell model.
#include "toolbox/terminal.h"

#include <cstdlib>
#include <utility>

#include "toolbox/screen_model.h"

namespace {

class NullTerminal : public Terminal {
public:
    void Draw(const ScreenCells&) override {}
    int NextKey(int timeoutMs) override { return timeoutMs < 0 ? kKeyOther : 0; }
    bool InputEnded() override { return true; }
    bool HasColours() override { return true; }
    void Suspend() override {}
    void Resume() override {}
};

std::unique_ptr<Terminal> installed;

int DecideVideoMode(Terminal& terminal) {
    return (EnvironmentRefusesColour() || !terminal.HasColours()) ? kMonochromeMode : kColourMode;
}

}  // namespace

bool EnvironmentRefusesColour() {
    const char* noColour = std::getenv("NO_COLOR");
    return noColour != nullptr && noColour[0] != '\0';
}

Terminal& CurrentTerminal() {
    static NullTerminal nullTerminal;
    return installed ? *installed : nullTerminal;
}

void InstallTerminal(std::unique_ptr<Terminal> terminal) {
    installed = std::move(terminal);
    KeepVideoMode(DecideVideoMode(CurrentTerminal()));
}
