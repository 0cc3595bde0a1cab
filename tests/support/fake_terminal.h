// A terminal for tests: keys come from a queue; onPoll runs at every look at the
// keyboard (a test can advance a fake clock or push a key there). A wait for a key on
// an empty queue ends with kKeyOther, so no test hangs; that alone is not the end of
// the input, which a test sets with inputEnded: every look then finds kKeyOther, as on
// a real terminal that was closed.
#pragma once

#include <deque>
#include <functional>
#include <string>

#include "toolbox/terminal.h"

// Whether the fake offers colours; the video mode follows it when the fake is installed.
enum class FakeColours { kColour, kNone };

class FakeTerminal : public Terminal {
public:
    explicit FakeTerminal(FakeColours colours = FakeColours::kColour) : colours_(colours) {}

    std::deque<int> keys;
    std::function<void()> onPoll;
    bool inputEnded = false;
    int draws = 0;
    int polls = 0;

    void Draw(const ScreenCells&) override { ++draws; }
    int NextKey(int timeoutMs) override;
    bool InputEnded() override { return inputEnded; }
    bool HasColours() override { return colours_ == FakeColours::kColour; }
    void Suspend() override {}
    void Resume() override {}

private:
    FakeColours colours_;
};

// Installs a fresh FakeTerminal and returns it (owned by the toolbox).
FakeTerminal& InstallFakeTerminal(FakeColours colours = FakeColours::kColour);

// For a death test: installs a fake terminal that appends the " FEHLER " screen's message
// row to the file at every key look and answers with Enter, so the parent can read what
// the dying child showed.
void RecordFatalScreenTo(const std::string& file);
