// The ncursesw backend of the terminal: shows 80 x 25 cells of code page 437 with PC
// attributes and turns the terminal's keys into PC key codes. It knows nothing of
// windows; it draws the cells it is given, only those that changed.
//
// Colours: the eight PC colours map to the terminal's eight, bright foregrounds to the
// upper eight where the terminal has sixteen and to bold where it has eight; bit 7 is
// blink. Without colours (or with NO_COLOR set), a background becomes reverse video and
// a bright foreground bold. Where the locale cannot show Unicode, lines and corners
// come from the terminal's own line set and other characters from ASCII look-alikes.
//
// The terminal is given back at every end: by ncurses at an orderly one (an end action,
// exit), and on the signal path (crashes, a signal end that must leave at once) by the
// one restore that works with plain writes, its bytes and modes prepared at install.
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ground/cp437.h"
#include "ground/program_exit.h"
#include "toolbox/real_terminal.h"
#include "toolbox/terminal.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <term.h>  // last: its capability macros take common names

namespace {

constexpr int kEscapeDelayMs = 100;
constexpr int kSequenceByteWaitMs = 50;
constexpr int kDrainedOutputBytes = 512;
constexpr int kEmptyReadsAtEnd = 3;
// A key wait wakes at least this often, for the waits' periodic work.
constexpr int kLongestKeyWaitMs = 1000;

// PC colour order (black, blue, green, cyan, red, magenta, brown, grey) in curses numbers.
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// The terminal's line set for B0h-DFh, as the letters of the ACS names.
constexpr char kLineSet[] = "aaaxuuukkuxkjjjk" "mvwtqnttmlvwtqnv" "vwwmmllnnjl00000";
constexpr char kLowLookAlikes[] = " oo******oo*****><|!PS_|^v><L-^v";
constexpr char kHighLookAlikes[] = "CueaaaaceeeiiiAA" "EaAooouuyOUcLYPf" "aiounNao?--%%!<>";
constexpr char kGreekLookAlikes[] = "asGpSsutFOOd8fen" "=+><()/~o..vn2# ";

// A restore on the signal path may use only write() and tcsetattr(), so its bytes and
// the modes to give back are prepared when the terminal is taken.
char signalResetText[256];
std::size_t signalResetLength = 0;
termios savedModes{};
bool modesSaved = false;
volatile std::sig_atomic_t terminalTaken = 0;

void AppendResetText(const char* text) {
    std::size_t length = std::strlen(text);
    if (signalResetLength + length >= sizeof signalResetText) return;
    std::memcpy(signalResetText + signalResetLength, text, length);
    signalResetLength += length;
}

void AppendCapability(const char* name) {
    const char* text = tigetstr(const_cast<char*>(name));
    if (text == nullptr || text == reinterpret_cast<const char*>(-1)) return;
    AppendResetText(text);
}

void RestoreAfterCrash(int signalNumber) {
    RestoreTerminalFromSignal();
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

void RestoreTerminal() {
    if (!terminalTaken) return;
    terminalTaken = 0;
    endwin();
    std::fflush(stdout);
}

void FlushScreenAtEnd() { ScreenFlush(); }

// The program leaves its last screen (blank) behind, as it always has, so it draws on the
// terminal's normal screen: out of the alternate one that ncurses entered, and a full
// redraw at the first refresh, since the normal screen still shows what was there.
void LeaveAlternateScreen() {
    const char* leave = tigetstr(const_cast<char*>("rmcup"));
    enter_ca_mode = nullptr;
    exit_ca_mode = nullptr;
    if (leave == nullptr || leave == reinterpret_cast<const char*>(-1)) return;
    wnoutrefresh(stdscr);
    doupdate();
    ssize_t ignored = write(STDOUT_FILENO, leave, std::strlen(leave));
    (void)ignored;
    clearok(curscr, TRUE);
}

class NcursesTerminal : public Terminal {
public:
    NcursesTerminal(bool unicode, int colourCount, int pairCount) : unicode_(unicode) {
        if (colourCount >= 16 && pairCount >= 128) {
            foregrounds_ = 16;
        } else if (colourCount >= 8 && pairCount >= 64) {
            foregrounds_ = 8;
        } else {
            foregrounds_ = 0;
        }
    }

    void Draw(const ScreenCells& cells) override {
        wanted_ = cells;
        if (!CheckSize()) return;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (shownValid_ && shown_[i] == cells[i]) continue;
            PutCell(static_cast<int>(i % kScreenColumns), static_cast<int>(i / kScreenColumns), cells[i]);
            shown_[i] = cells[i];
        }
        shownValid_ = true;
        wnoutrefresh(stdscr);
        doupdate();
    }

    int NextKey(int timeoutMs) override {
        int key = ReadKey();
        if (inputEnded_) return kKeyOther;
        if (key != 0) {
            emptyReads_ = 0;
            return key;
        }
        pollfd input{STDIN_FILENO, POLLIN, 0};
        int ready = poll(&input, 1, timeoutMs < 0 ? kLongestKeyWaitMs : timeoutMs);
        if (ready <= 0) return 0;  // nothing, or a signal (a resize) came first
        key = ReadKey();
        if (key != 0) {
            emptyReads_ = 0;
            return key;
        }
        if (input.revents & (POLLHUP | POLLERR | POLLNVAL)) inputEnded_ = true;
        // Readable again and again with nothing to read: the input has ended.
        if ((input.revents & POLLIN) && ++emptyReads_ >= kEmptyReadsAtEnd) inputEnded_ = true;
        return inputEnded_ ? kKeyOther : 0;
    }

    bool InputEnded() override { return inputEnded_; }
    bool HasColours() override { return foregrounds_ != 0; }

    void Suspend() override {
        def_prog_mode();
        endwin();
    }

    void Resume() override {
        reset_prog_mode();
        clearok(curscr, TRUE);
        shownValid_ = false;
        Draw(wanted_);
    }

    bool ReadyForOutput() override {
        int pending = 0;
        if (ioctl(STDOUT_FILENO, TIOCOUTQ, &pending) != 0) return true;
        return pending < kDrainedOutputBytes;
    }

private:
    bool unicode_;
    int foregrounds_ = 0;
    bool inputEnded_ = false;
    int emptyReads_ = 0;
    bool tooSmall_ = false;
    bool shownValid_ = false;
    ScreenCells shown_{};
    ScreenCells wanted_{};

    // A terminal below 80 x 25 gets one line saying so and nothing else.
    bool CheckSize() {
        int height = 0;
        int width = 0;
        getmaxyx(stdscr, height, width);
        if (height >= kScreenRows && width >= kScreenColumns) {
            if (tooSmall_) {
                tooSmall_ = false;
                shownValid_ = false;
                clearok(curscr, TRUE);
                erase();
            }
            return true;
        }
        char message[160];
        std::snprintf(message, sizeof message, "KELDO needs a terminal of 80 x 25 characters; this one has %d x %d.",
                      width, height);
        erase();
        attrset(A_NORMAL);
        mvaddnstr(0, 0, message, width);
        wnoutrefresh(stdscr);
        doupdate();
        tooSmall_ = true;
        shownValid_ = false;
        return false;
    }

    short PairFor(int foreground, int background) {
        // Pair 0 is the terminal's white on black; black on black takes its number.
        int number = background * foregrounds_ + foreground;
        if (number == 7) return 0;
        if (number == 0) number = 7;
        if (!pairReady_[number]) {
            init_pair(static_cast<short>(number), static_cast<short>(foreground), kCursesColour[background]);
            pairReady_[number] = true;
        }
        return static_cast<short>(number);
    }
    bool pairReady_[128] = {};

    void Rendition(std::uint8_t attribute, attr_t& attributes, short& pair) {
        const int foreground = attribute & 0x0F;
        const int background = (attribute >> 4) & 0x07;
        attributes = (attribute & 0x80) ? A_BLINK : A_NORMAL;
        pair = 0;
        if (foregrounds_ == 0) {
            if (background != 0) attributes |= A_REVERSE;
            if (foreground & 0x08) attributes |= A_BOLD;
            return;
        }
        int colour = kCursesColour[foreground & 0x07];
        if (foreground & 0x08) {
            if (foregrounds_ == 16)
                colour += 8;
            else
                attributes |= A_BOLD;
        }
        // Pairs are numbered by PC background and curses foreground.
        pair = PairFor(colour, background);
    }

    void PutCell(int column, int row, Cell cell) {
        attr_t attributes;
        short pair;
        Rendition(cell.attribute, attributes, pair);
        if (unicode_) {
            wchar_t text[2] = {static_cast<wchar_t>(cp437::kUnicode[cell.character]), L'\0'};
            cchar_t wide;
            setcchar(&wide, text, attributes, pair, nullptr);
            mvadd_wch(row, column, &wide);
            return;
        }
        chtype narrow = LookAlike(cell.character) | attributes | static_cast<chtype>(COLOR_PAIR(pair));
        mvaddch(row, column, narrow);
    }

    static chtype LookAlike(std::uint8_t c) {
        if (c < 0x20) return static_cast<chtype>(kLowLookAlikes[c]);
        if (c < 0x7F) return c;
        if (c == 0x7F) return '^';
        if (c < 0xB0) return static_cast<chtype>(kHighLookAlikes[c - 0x80]);
        if (c < 0xE0) return NCURSES_ACS(kLineSet[c - 0xB0]);
        return static_cast<chtype>(kGreekLookAlikes[c - 0xE0]);
    }

    int ReadKey() {
        wint_t ch = 0;
        int kind = wget_wch(stdscr, &ch);
        if (kind == ERR) return 0;
        if (kind == KEY_CODE_YES) return FunctionKey(static_cast<int>(ch));
        if (ch == 27) return EscapeOrSequence();
        if (ch == '\r' || ch == '\n') return kKeyEnter;
        if (ch == 0) return 256 + 3;
        if (ch < 0x80) return static_cast<int>(ch);
        std::uint8_t byte = cp437::FromUnicode(static_cast<char32_t>(ch));
        return byte == '?' ? kKeyOther : byte;
    }

    int FunctionKey(int code) {
        if (code >= KEY_F(1) && code <= KEY_F(10)) return kKeyF1 + (code - KEY_F(1));
        switch (code) {
        case KEY_UP: return kKeyUp;
        case KEY_DOWN: return kKeyDown;
        case KEY_HOME: return kKeyHome;
        case KEY_END: return kKeyEnd;
        case KEY_LEFT: return 256 + 75;
        case KEY_RIGHT: return 256 + 77;
        case KEY_PPAGE: return 256 + 73;
        case KEY_NPAGE: return 256 + 81;
        case KEY_IC: return 256 + 82;
        case KEY_DC: return 256 + 83;
        case KEY_ENTER: return kKeyEnter;
        case KEY_BACKSPACE: return 8;
        case KEY_RESIZE:
            shownValid_ = false;
            clearok(curscr, TRUE);
            Draw(wanted_);
            return 0;
        default: return kKeyOther;
        }
    }

    // ncurses has waited the escape delay and found no sequence it knows. Whatever
    // follows at once belongs to a sequence it could not decode: that is no Esc.
    int EscapeOrSequence() {
        wint_t ch = 0;
        int kind = wget_wch(stdscr, &ch);
        if (kind == ERR) return kKeyEsc;
        if (kind == OK && (ch == '[' || ch == 'O')) SkipSequenceRest(ch == '[');
        return kKeyOther;
    }

    void SkipSequenceRest(bool controlSequence) {
        wtimeout(stdscr, kSequenceByteWaitMs);
        for (int bytes = 0; bytes < 32; ++bytes) {
            wint_t ch = 0;
            int kind = wget_wch(stdscr, &ch);
            if (kind != OK) break;
            // A control sequence ends with a byte from 40h to 7Eh; SS3 with its one byte.
            if (!controlSequence || (ch >= 0x40 && ch <= 0x7E)) break;
        }
        nodelay(stdscr, TRUE);
    }
};

}  // namespace

void RestoreTerminalFromSignal() {
    if (!terminalTaken) return;
    terminalTaken = 0;
    ssize_t ignored = write(STDOUT_FILENO, signalResetText, signalResetLength);
    (void)ignored;
    if (modesSaved) tcsetattr(STDIN_FILENO, TCSANOW, &savedModes);
}

void InstallRealTerminal() {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        std::fprintf(stderr, "keldo: needs a terminal on standard input and output (80 x 25 characters or more)\n");
        EndProgram();
    }
    std::setlocale(LC_ALL, "");
    const bool unicode = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    modesSaved = tcgetattr(STDIN_FILENO, &savedModes) == 0;

    SCREEN* screen = newterm(nullptr, stdout, stdin);
    if (screen == nullptr) {
        const char* type = std::getenv("TERM");
        std::fprintf(stderr, "keldo: cannot use the terminal (TERM=%s)\n", type != nullptr ? type : "");
        EndProgram();
    }
    set_term(screen);

    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    scrollok(stdscr, FALSE);
    set_escdelay(kEscapeDelayMs);
    curs_set(0);

    int colourCount = 0;
    int pairCount = 0;
    if (!EnvironmentRefusesColour() && has_colors() && start_color() == OK) {
        assume_default_colors(COLOR_WHITE, COLOR_BLACK);
        colourCount = COLORS;
        pairCount = COLOR_PAIRS;
    }

    LeaveAlternateScreen();

    signalResetLength = 0;
    for (const char* name : {"sgr0", "cnorm", "rmkx"}) AppendCapability(name);
    AppendResetText("\r\n");  // the shell's prompt on a line of its own
    terminalTaken = 1;
    struct sigaction action{};
    action.sa_handler = RestoreAfterCrash;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE}) sigaction(signalNumber, &action, nullptr);

    RegisterEndAction(RestoreTerminal);
    RegisterEndAction(FlushScreenAtEnd);  // runs first: the last screen is shown, then given back
    std::atexit(RestoreTerminal);

    InstallTerminal(std::make_unique<NcursesTerminal>(unicode, colourCount, pairCount));
}
