// The terminal under the toolbox: it shows the cell model and delivers keys. The
// toolbox's cell model knows nothing of ncurses; the ncurses backend knows nothing of
// windows. Tests install a terminal of their own.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>

#include "toolbox/toolbox.h"

using ScreenCells = std::array<Cell, kScreenColumns * kScreenRows>;

class Terminal {
public:
    virtual ~Terminal() = default;
    // Shows the cells; writes only what changed since the last call.
    virtual void Draw(const ScreenCells& cells) = 0;
    // The next key, waiting at most timeoutMs (0: just look; kWaitForKey: until one
    // comes, or a second at most, so that any wait defends the station's claim every
    // few seconds);
    // 0 when none came. The end of the terminal's input counts as a key (kKeyOther).
    virtual int NextKey(int timeoutMs) = 0;
    // True once the input has ended (the terminal was closed): from then on every look
    // finds kKeyOther.
    virtual bool InputEnded() = 0;
    // Asked once, when the terminal is installed: the video mode follows it.
    virtual bool HasColours() = 0;
    // Hands the terminal to a child program and takes it back (the command shell).
    virtual void Suspend() = 0;
    virtual void Resume() = 0;
    // False while earlier output has not drained (a slow link): a refresh that is not
    // due before a wait is then put off rather than made to wait.
    virtual bool ReadyForOutput() { return true; }
    // A monotonic clock in milliseconds, for how often the terminal is written; tests
    // give their own.
    virtual std::int64_t MonotonicMs() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

inline constexpr int kWaitForKey = -1;

// The terminal in use; without one installed, a terminal that shows nothing and whose
// input has ended (every wait then ends at once with kKeyOther, so nothing hangs).
Terminal& CurrentTerminal();
// Installs a terminal (null: none) and decides the video mode for it: monochrome when
// it has no colours or the environment sets NO_COLOR.
void InstallTerminal(std::unique_ptr<Terminal> terminal);
// True when the environment asks for a screen without colours (NO_COLOR set, not empty).
bool EnvironmentRefusesColour();
