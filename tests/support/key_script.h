// Driving the toolbox's dialogs with keys: each step's check runs on the cell model
// while the dialog waits for its key, then the key is delivered. Once the steps are
// used up the fake terminal's waits end at once, with kKeyOther.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "support/fake_terminal.h"
#include "support/screen_cells.h"

struct KeyStep {
    int key;
    std::function<void()> check = {};
};

class KeyScript {
public:
    // Installs itself as the terminal's onPoll.
    KeyScript(FakeTerminal& terminal, std::vector<KeyStep> steps);
    ~KeyScript() { terminal_.onPoll = nullptr; }
    KeyScript(const KeyScript&) = delete;
    KeyScript& operator=(const KeyScript&) = delete;
    // Every key was taken.
    bool Finished() const { return next_ == steps_.size(); }
    // Key waits after the last step (a dialog still waiting once its keys are used up).
    int WaitsAfterLastKey() const { return waitsAfter_; }

private:
    FakeTerminal& terminal_;
    std::vector<KeyStep> steps_;
    std::size_t next_ = 0;
    int waitsAfter_ = 0;
};
