// The terminal under the toolbox: it shows the cell model and delivers keys. The
// toolbox's cell model knows nothing of ncurses; the ncurses backend knows nothing of
// windows. Tests install a FakeTerminal with scripted keys.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <memory>

#include "screen/toolbox/toolbox.h"

using ScreenCells = std::array<Cell, kScreenColumns * kScreenRows>;

class Terminal {
public:
    virtual ~Terminal() = default;
    // Shows the cells; writes only what changed since the last call.
    virtual void Draw(const ScreenCells& cells) = 0;
    // The next key, waiting at most timeoutMs (0: just look; kWaitForKey: until one
    // comes, or a minute at most, so that a wait of days still does its periodic work);
    // 0 when none came. The end of the terminal's input counts as a key (kKeyOther).
    virtual int NextKey(int timeoutMs) = 0;
    virtual bool HasColours() = 0;
    // Hands the terminal to a child program and takes it back (the command shell).
    virtual void Suspend() = 0;
    virtual void Resume() = 0;
    // False while earlier output has not drained (a slow link): a refresh that is not
    // due before a wait is then put off rather than made to wait.
    virtual bool ReadyForOutput() { return true; }
};

inline constexpr int kWaitForKey = -1;

// The terminal in use; without one installed, a terminal that shows nothing and has no
// keys (every wait then ends at once with kKeyOther, so nothing hangs).
Terminal& CurrentTerminal();
void InstallTerminal(std::unique_ptr<Terminal> terminal);

// A terminal for tests: keys come from a queue; onPoll runs at every look at the
// keyboard (a test can advance a fake clock or push a key there). A wait for a key on
// an empty queue ends as an ended input does, with kKeyOther, so no test hangs.
class FakeTerminal : public Terminal {
public:
    std::deque<int> keys;
    std::function<void()> onPoll;
    bool colours = true;
    int draws = 0;
    int polls = 0;

    void Draw(const ScreenCells&) override { ++draws; }
    int NextKey(int timeoutMs) override {
        ++polls;
        if (onPoll) onPoll();
        if (keys.empty()) return timeoutMs == kWaitForKey ? kKeyOther : 0;
        int key = keys.front();
        keys.pop_front();
        return key;
    }
    bool HasColours() override { return colours; }
    void Suspend() override {}
    void Resume() override {}
};

// Installs a fresh FakeTerminal and returns it (owned by the toolbox).
FakeTerminal& InstallFakeTerminal();
