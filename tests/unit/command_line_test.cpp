// ParseCommandLine over the cases users type, and the ends it takes for help and bad values.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "control/command_line.h"
#include "ground/program_exit.h"
#include "state/run_state.h"
#include "support/fake_terminal.h"
#include "support/screen_cells.h"
#include "toolbox/terminal.h"
#include "toolbox/toolbox.h"

namespace {

struct Settings {
    std::string endung;
    int pZeit;
    int tZeit;
    int verify;
    int wait;
    int selfTest = 0;
};

// The list is taken by value because argv needs writable character pointers, and the copies live
// until the call is over. The closing null is in the array but not in the count: one argument
// makes three entries and a count of 2.
void Parse(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    std::string name = "keldo";
    argv.push_back(name.data());
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    // runState is global, so without the reset a row would start from the settings of the row
    // before instead of the defaults it expects.
    ResetRunState();
    ParseCommandLine(static_cast<int>(argv.size() - 1), argv.data());
}

// The arguments stand here without the program name, which Parse puts in front.
struct Case {
    std::vector<std::string> arguments;
    Settings expected;
};

void PrintTo(const Case& c, std::ostream* out) { *out << ::testing::PrintToString(c.arguments); }

class ParseCommandLineTest : public ::testing::TestWithParam<Case> {};

TEST_P(ParseCommandLineTest, SetsTheSettings) {
    const Case& c = GetParam();
    Parse(c.arguments);
    EXPECT_EQ(runState.ENDUNG, c.expected.endung);
    EXPECT_EQ(runState.P_ZEIT, c.expected.pZeit);
    EXPECT_EQ(runState.T_ZEIT, c.expected.tZeit);
    EXPECT_EQ(runState.VERIFY, c.expected.verify);
    EXPECT_EQ(runState.WAIT, c.expected.wait);
    EXPECT_EQ(runState.SELFTEST, c.expected.selfTest);
}

// The arguments spelled out in a test name: /t=5 becomes Slash_t_Is_5.
std::string ArgumentsAsName(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return "NoArguments";
    std::string name;
    for (const std::string& argument : arguments) {
        if (!name.empty()) name += "_Then_";
        if (argument.empty()) name += "Empty";
        bool lastWasAlnum = false;
        // Unsigned, because isalnum is undefined for negative values and a byte such as 0xC3 has
        // to print as XC3.
        for (unsigned char c : argument) {
            const bool alnum = std::isalnum(c) != 0;
            std::string piece;
            switch (c) {
            case '/': piece = "Slash"; break;
            case '=': piece = "Is"; break;
            case ':': piece = "Colon"; break;
            case ' ': piece = "Blank"; break;
            case '\t': piece = "Tab"; break;
            case '+': piece = "Plus"; break;
            case '-': piece = "Minus"; break;
            default:
                if (alnum) {
                    piece = std::string(1, static_cast<char>(c));
                } else {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "X%02X", c);
                    piece = hex;
                }
            }
            // Separates the pieces but keeps runs of letters and digits together, and adds nothing
            // after the underscore of "_Then_". Thus /t=-1 becomes Slash_t_Is_Minus_1. Test names
            // may hold only letters, digits and underscores, and have to differ within the suite.
            if (!name.empty() && name.back() != '_' && !(alnum && lastWasAlnum)) name += '_';
            name += piece;
            lastWasAlnum = alnum;
        }
    }
    return name;
}

// What /e without a value leaves: the five blanks of the default plus the two that each E argument
// adds. After /e=abc, a further /e= keeps the text and adds two more, giving abc and four blanks.
const std::string kSeven = "       ";

INSTANTIATE_TEST_SUITE_P(
    Arguments, ParseCommandLineTest,
    ::testing::Values(
        Case{{}, {"     ", 120, 0, 0, 1}},
        Case{{"/e=rep"}, {"rep  ", 120, 0, 0, 1}},
        Case{{"/e"}, {kSeven, 120, 0, 0, 1}},
        Case{{"/e="}, {kSeven, 120, 0, 0, 1}},
        Case{{"/e=abc", "/e="}, {"abc    ", 120, 0, 0, 1}},
        Case{{"e=rep"}, {"rep  ", 120, 0, 0, 1}},
        Case{{"/e:rep"}, {"rep  ", 120, 0, 0, 1}},
        Case{{"/e=:rep"}, {"rep  ", 120, 0, 0, 1}},
        Case{{"/erep"}, {"rep  ", 120, 0, 0, 1}},
        Case{{"/e==rep"}, {"=rep  ", 120, 0, 0, 1}},
        Case{{"/E=REP"}, {"REP  ", 120, 0, 0, 1}},
        Case{{"/t=0"}, {"     ", 120, 0, 0, 1}},
        Case{{"/t=abc"}, {"     ", 120, 0, 0, 1}},
        Case{{"/t=5", "/t="}, {"     ", 5, 0, 0, 1}},
        Case{{"/t=5", "/t=10"}, {"     ", 10, 0, 0, 1}},
        Case{{"/t=-1"}, {"     ", -1, 0, 0, 1}},
        Case{{"/t= \t+7x"}, {"     ", 7, 0, 0, 1}},
        Case{{"/z=0"}, {"     ", 120, 0, 0, 1}},
        Case{{"/z=30", "/z="}, {"     ", 120, 30, 0, 1}},
        Case{{"/z=-3"}, {"     ", 120, -3, 0, 1}},
        Case{{"/v=yes"}, {"     ", 120, 0, 1, 1}},
        Case{{"/v=yes", "/v=Nein"}, {"     ", 120, 0, 0, 1}},
        Case{{"/W=N"}, {"     ", 120, 0, 0, 0}},
        Case{{"/w=n", "/W=Y"}, {"     ", 120, 0, 0, 1}},
        Case{{"/s=y"}, {"     ", 120, 0, 0, 1, 1}},
        Case{{"s:y"}, {"     ", 120, 0, 0, 1, 1}},
        Case{{"/S=Yes", "/s=n"}, {"     ", 120, 0, 0, 1, 0}},
        Case{{"/e=rep", "/t=60", "/w=n", "/s=y"}, {"rep  ", 60, 0, 0, 0, 1}},
        Case{{"/e=rep/t=5"}, {"rep/t=5  ", 120, 0, 0, 1}},
        Case{{"/e=rep", "/t=60", "/w=y"}, {"rep  ", 60, 0, 0, 1}},
        // Beyond the signed 16-bit range the numbers are clamped.
        Case{{"/t=99999", "/z=-99999999999"}, {"     ", 32767, -32768, 0, 1}},
        // The room of 20 holds 19 characters; blanks that repeated E arguments add stop there.
        Case{{"/e=abcdefghijklmnopqrstu"}, {"abcdefghijklmnopqrs", 120, 0, 0, 1}},
        Case{{"/e", "/e", "/e", "/e", "/e", "/e", "/e", "/e"}, {std::string(19, ' '), 120, 0, 0, 1}},
        // Non-ASCII text arrives as UTF-8 and is kept as code page 437, one byte a character.
        Case{{"/e=\xC3\xA4x"}, {"\x84x  ", 120, 0, 0, 1}}),
    [](const ::testing::TestParamInfo<Case>& info) { return ArgumentsAsName(info.param.arguments); });

// What the user sees while the program waits for the key that ends it, reported from the
// ending process: the help menu over its background, or the error window's message; and
// the blank screen it leaves.
void ReportWhatIsShown(FakeTerminal& terminal) {
    // Title and content must both be there, so a frame drawn without its text does not count as
    // the menu. The 13 is a number of screen cells, not bytes: the block character is one cell but
    // several bytes of UTF-8.
    bool menu = ScreenRowText(7).find(" Index der Hilfsbildschirme ") != std::string::npos &&
                CellsText(25, 8, 13) == " ▄ KELDO V2.2";
    bool error = ScreenRowText(8).find(" FEHLER ") != std::string::npos &&
                 CellsText(31, 9, 17) == "Kritischer Fehler";
    if (menu) std::fprintf(stderr, "MENU\n");
    if (error) std::fprintf(stderr, "ERROR %s\n", CellsText(5, 12, 70).c_str());
    // Answers the wait so that the child can go on to its end. If neither window was recognised,
    // Enter is sent without a report, and the missing line fails the match.
    terminal.keys.push_back(menu ? kKeyEsc : kKeyEnter);
}

// Runs as an end action, so it sees the screen as the program leaves it. The colour counts too: a
// blank with any attribute but 0x03 is reported as not blank.
void ReportTheLastScreen() {
    bool blank = true;
    for (int row = 0; row < kScreenRows; ++row)
        for (int column = 0; column < kScreenColumns; ++column) blank = blank && ScreenCell(column, row) == Cell{' ', 0x03};
    std::fprintf(stderr, blank ? "END blank\n" : "END not blank\n");
}

struct EndCase {
    const char* name;
    std::vector<std::string> arguments;
    bool help;  // the help menu; otherwise the yes/no value's error
    const char* parameter = "WAIT";  // the one the error names
};

void PrintTo(const EndCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.arguments); }

// A help request, an unknown letter, an argument without a letter and a bad yes/no value
// all end the program with exit code 255 before anything else happens.
class ParseCommandLineEndsTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(ParseCommandLineEndsTest, EndsWithExitCode255AfterShowingWhy) {
    const EndCase& c = GetParam();
    const std::string fault = "Parameter " + std::string(c.parameter) + " fehlerhaft";
    const std::string error = "ERROR " + fault + std::string(70 - fault.size(), ' ');
    EXPECT_EXIT(
        {
            ResetToolbox();
            FakeTerminal& terminal = InstallFakeTerminal();
            terminal.onPoll = [&terminal] { ReportWhatIsShown(terminal); };
            RegisterEndAction(ReportTheLastScreen);
            Parse(c.arguments);
            std::fprintf(stderr, "RETURNED\n");
            std::exit(0);
        },
        ::testing::ExitedWithCode(255), c.help ? "^MENU\nEND blank\n$" : "^" + error + "\nEND blank\n$");
}

INSTANTIATE_TEST_SUITE_P(Arguments, ParseCommandLineEndsTest,
                         ::testing::Values(EndCase{"QuestionMark", {"/?"}, true}, EndCase{"LetterH", {"/h"}, true},
                                           EndCase{"CapitalH", {"/H"}, true}, EndCase{"UnknownLetter", {"/x"}, true},
                                           EndCase{"WordWithoutSlash", {"rep"}, true}, EndCase{"SlashAlone", {"/"}, true},
                                           EndCase{"EmptyArgument", {""}, true},
                                           EndCase{"VerifyOne", {"/v=1"}, false},
                                           EndCase{"VerifyWithoutValue", {"/v"}, false},
                                           EndCase{"WaitEmpty", {"/w="}, false},
                                           EndCase{"WaitJaAfterAGoodExtension", {"/e=rep", "/w=ja"}, false},
                                           EndCase{"SelfTestOne", {"/s=1"}, false, "SELFTEST"},
                                           EndCase{"SelfTestWithoutValue", {"/s"}, false, "SELFTEST"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
