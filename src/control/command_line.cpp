// ParseCommandLine: the settings from the arguments, in order, later ones winning.
#include "control/command_line.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "ends/fatal_error.h"
#include "ground/cp437.h"
#include "screen/help_menu.h"
#include "state/run_state.h"

namespace {

// Blanks and tabs, an optional sign, then digits up to the first other character; no
// digits give 0. Values beyond the signed 16-bit range are clamped to it.
std::int16_t DecimalNumber(std::string_view value) {
    std::size_t i = 0;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
    long number = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        number = number * 10 + (value[i] - '0');
        if (number > 100000) number = 100000;  // far past the range, so clamping below holds
    }
    if (negative) number = -number;
    if (number > std::numeric_limits<std::int16_t>::max()) return std::numeric_limits<std::int16_t>::max();
    if (number < std::numeric_limits<std::int16_t>::min()) return std::numeric_limits<std::int16_t>::min();
    return static_cast<std::int16_t>(number);
}

// VERIFY's fault is named as WAIT's, as it always was.
std::uint16_t YesNoValue(std::string_view value, std::string_view fault = "Parameter WAIT fehlerhaft"_cp437) {
    char first = value.empty() ? '\0' : value.front();
    if (first == 'y' || first == 'Y') return 1;
    if (first == 'n' || first == 'N') return 0;
    FatalError(fault);
}

}  // namespace

void ParseCommandLine(int argc, char** argv) {
    runState.ENDUNG = "     ";
    runState.P_ZEIT = 120;
    runState.T_ZEIT = 0;
    runState.WAIT = 1;
    runState.VERIFY = 0;
    runState.SELFTEST = 0;
    if (argc == 1) return;

    for (int a = 1; a < argc && argv[a] != nullptr; ++a) {
        std::string_view argument = argv[a];
        if (!argument.empty() && argument.front() == '/') argument.remove_prefix(1);
        // An empty argument or "/" alone has no letter: it asks for help like any unknown one.
        char letter = argument.empty() ? '\0' : argument.front();
        std::string_view value = argument.empty() ? argument : argument.substr(1);
        if (!value.empty() && value.front() == '=') value.remove_prefix(1);
        if (!value.empty() && value.front() == ':') value.remove_prefix(1);

        switch (letter) {
        case 'E':
        case 'e':
            if (!value.empty()) runState.ENDUNG = cp437::FromUtf8(value);
            runState.ENDUNG += "  ";
            // Texts are single code-page-437 bytes, so the cut always falls on a whole character.
            if (runState.ENDUNG.size() > kEndungRoom - 1) runState.ENDUNG.resize(kEndungRoom - 1);
            break;
        case 'T':
        case 't':
            if (!value.empty()) runState.P_ZEIT = DecimalNumber(value);
            if (runState.P_ZEIT == 0) runState.P_ZEIT = 120;
            break;
        case 'S':
        case 's':
            runState.SELFTEST = YesNoValue(value, "Parameter SELFTEST fehlerhaft"_cp437);
            break;
        case 'V':
        case 'v':
            runState.VERIFY = YesNoValue(value);
            break;
        case 'W':
        case 'w':
            runState.WAIT = YesNoValue(value);
            break;
        case 'Z':
        case 'z':
            if (!value.empty()) runState.T_ZEIT = DecimalNumber(value);
            break;
        default:
            ShowHelpMenu(HelpMode::Exiting);
            break;
        }
    }
}
