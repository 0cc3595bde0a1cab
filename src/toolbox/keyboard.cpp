// Keys, the mouse, and when the model is shown on the terminal.
//
// A key is looked at ahead (one key), so the key-waiting test never consumes it. The
// terminal is written at key looks, at most every 40 ms, and always before a wait.
// A look blocks briefly (in the terminal's poll) only when the program is idling: the
// previous look found no key and nothing was drawn since. A loop that works between
// its looks (the endurance and performance passes) therefore never waits there.
#include <cstdint>

#include "toolbox/screen_model.h"
#include "toolbox/terminal.h"
#include "toolbox/toolbox.h"

namespace {

constexpr int kIdleLookMs = 20;
constexpr std::int64_t kRefreshIntervalMs = 40;

int lookahead = 0;
KeyLookHook keyLookHook = nullptr;
WaitChore waitChore = nullptr;
bool lastLookEmpty = false;
std::uint64_t changesAtLastLook = 0;
std::uint64_t changesAtLastDraw = 0;
bool drawnOnce = false;
std::int64_t lastDrawMs = 0;

std::int64_t NowMs() { return CurrentTerminal().MonotonicMs(); }

void DrawNow() {
    CurrentTerminal().Draw(ComposedScreen());
    changesAtLastDraw = ScreenChangeCount();
    lastDrawMs = NowMs();
    drawnOnce = true;
}

bool ScreenDirty() { return !drawnOnce || changesAtLastDraw != ScreenChangeCount(); }

// The timeout for this look; draws what is due first.
int PrepareLook() {
    const std::uint64_t changes = ScreenChangeCount();
    const bool idle = lastLookEmpty && changes == changesAtLastLook;
    changesAtLastLook = changes;
    if (idle) {
        if (ScreenDirty()) DrawNow();
        return kIdleLookMs;
    }
    if (ScreenDirty() && (!drawnOnce || NowMs() - lastDrawMs >= kRefreshIntervalMs) &&
        CurrentTerminal().ReadyForOutput())
        DrawNow();
    return 0;
}

void RunKeyLookHook() {
    if (keyLookHook != nullptr) keyLookHook();
    RunWaitChore();
}

int LookForKey() {
    RunKeyLookHook();
    if (lookahead != 0) return lookahead;
    const int timeout = PrepareLook();
    lookahead = CurrentTerminal().NextKey(timeout);
    lastLookEmpty = lookahead == 0;
    // Once more before the key is handed out: it may be no key but the input's end. The
    // wait chore has just had its turn.
    if (lookahead != 0 && keyLookHook != nullptr) keyLookHook();
    return lookahead;
}

}  // namespace

bool KeyWaiting() { return LookForKey() != 0; }

int KeyRead() {
    const int key = LookForKey();
    lookahead = 0;
    return key;
}

int KeyWait() {
    ScreenFlush();
    RunKeyLookHook();
    while (lookahead == 0) {
        lookahead = CurrentTerminal().NextKey(kWaitForKey);
        RunKeyLookHook();
    }
    const int key = lookahead;
    lookahead = 0;
    lastLookEmpty = false;
    return key;
}

void SetKeyLookHook(KeyLookHook hook) { keyLookHook = hook; }

bool TerminalInputEnded() { return CurrentTerminal().InputEnded(); }

void SetWaitChore(WaitChore chore) { waitChore = chore; }

void RunWaitChore() {
    if (waitChore != nullptr) waitChore();
}

// There is no mouse driver on a terminal: both do nothing.
void MouseShow() {}
void MouseHide() {}

void ScreenFlush() { DrawNow(); }

void ResetKeyboard() {
    lookahead = 0;
    lastLookEmpty = false;
    changesAtLastLook = 0;
    changesAtLastDraw = 0;
    drawnOnce = false;
    lastDrawMs = 0;
}
