// DosShell: a second command interpreter with the program's screen put aside. The user
// confirms, the screen dissolves cell by cell into blanks, the shell runs on the
// terminal (through the command-shell layer) until EXIT, and the screen comes back as
// it was. Nothing else of the program runs meanwhile but the toolbox's wait chore.
#include "toolbox/dos_shell.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string_view>
#include <thread>
#include <vector>

#include "ground/cp437.h"
#include "platform/command_shell.h"
#include "toolbox/dialog_window.h"
#include "toolbox/terminal.h"
#include "toolbox/toolbox.h"

namespace {

constexpr int kDissolveSteps = 20;
constexpr auto kDissolveStepPause = std::chrono::milliseconds(15);

bool ConfirmCommandShell() {
    const std::vector<std::string_view> lines = {
        "Ein weiterer Kommandointerpreter wird gestartet."_cp437,
        "Mit EXIT geht es zum Programm zurück."_cp437,
        "",
        "Enter: Starten               Esc: Abbrechen"_cp437,
    };
    constexpr int kWidth = 50;
    WindowHandle window = OpenDialogWindow(kWidth, static_cast<int>(lines.size()), "Kommandointerpreter"_cp437,
                                           PlainDialogColours());
    if (window == kNoWindow) return false;
    for (std::size_t row = 0; row < lines.size(); ++row)
        WinPutText(0, static_cast<int>(row), FittedText(" " + std::string(lines[row]), kWidth));
    int key = 0;
    while (key != kKeyEnter && key != kKeyEsc) key = WaitDialogKey();
    WinClose(window);
    return key == kKeyEnter;
}

ScreenCells CurrentScreen() {
    ScreenCells cells{};
    for (int row = 0; row < kScreenRows; ++row)
        for (int column = 0; column < kScreenColumns; ++column)
            cells[row * kScreenColumns + column] = ScreenCell(column, row);
    return cells;
}

// The dissolve is drawn on the terminal only: the program's screen itself stays as it
// is, so nothing has to be put back into the windows afterwards.
void DissolveScreen(const ScreenCells& screen, std::uint8_t attribute) {
    std::array<int, kScreenColumns * kScreenRows> order{};
    std::iota(order.begin(), order.end(), 0);
    std::minstd_rand random(0x4B45u);
    std::shuffle(order.begin(), order.end(), random);

    Terminal& terminal = CurrentTerminal();
    ScreenCells shown = screen;
    std::size_t done = 0;
    for (int step = 1; step <= kDissolveSteps; ++step) {
        std::size_t until = order.size() * step / kDissolveSteps;
        for (; done < until; ++done) shown[order[done]] = Cell{' ', attribute};
        terminal.Draw(shown);
        if (step < kDissolveSteps) std::this_thread::sleep_for(kDissolveStepPause);
    }
}

void ReportShellFailure(const std::string& program, int error) {
    ShowMessageBox("Kommandointerpreter"_cp437, {
                                                   std::string("Der Kommandointerpreter konnte nicht"_cp437),
                                                   std::string("gestartet werden:"_cp437),
                                                   cp437::FromUtf8(program),
                                                   ErrorName(error),
                                                   "",
                                                   std::string("Weiter mit einer beliebigen Taste"_cp437),
                                               });
}

bool terminalLent = false;

}  // namespace

bool TerminalLentToChild() { return terminalLent; }

std::string CommandInterpreterPath() {
    const char* shell = std::getenv("SHELL");
    if (shell != nullptr && shell[0] == '/') return shell;
    return "/bin/sh";
}

int DosShell(std::uint8_t attribute, const char* programName) {
    if (!ConfirmCommandShell()) return 0;

    ScreenCells screen = CurrentScreen();
    DissolveScreen(screen, attribute != 0 ? attribute : 0x07);

    std::string program = programName != nullptr && programName[0] == '/' ? programName : CommandInterpreterPath();
    Terminal& terminal = CurrentTerminal();
    terminal.Suspend();
    terminalLent = true;
    int failure = CurrentCommandShell().RunInteractive(program, RunWaitChore);
    terminalLent = false;
    terminal.Resume();
    ScreenFlush();  // the program's screen, which the dissolve never touched

    if (failure != 0) {
        ReportShellFailure(program, failure);
        return 0;
    }
    return 1;
}
