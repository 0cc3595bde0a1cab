// The nine help topics against their table: menu texts, ids, titles, line counts, the
// 53-column width, the places of the blank lines, the given lines byte for byte, and
// the indentation and quoted words of the prose.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ground/cp437.h"
#include "screen/help_texts.h"

namespace {

// A line whose whole wording is fixed. It is written without its trailing blanks, which Padded
// adds before the comparison.
struct GivenLine {
    int number;  // from 1
    std::string utf8;
};

// A block of prose checked only for its left margin. Both ends count from 1 and are included, and
// no blank line may lie inside, since it has no first character to measure.
struct Indented {
    int from, to, blanks;
};

// Words that must stand somewhere in lines from to to, both included; the exact line is left open.
struct QuotedWords {
    int from, to;
    std::string utf8;
};

// The expected values for one topic. The table fills the members by position, so their order here
// must match the rows in Cases.
struct TopicCase {
    // Position in the list, counted from 1, so the test reads index entry - 1.
    int entry;
    std::string menuText;
    int id;
    std::string title;
    int lineCount;
    std::set<int> blankLines;
    std::vector<GivenLine> given;
    std::vector<Indented> indented;
    std::vector<QuotedWords> quoted;
};

// GoogleTest finds this through the namespace of TopicCase and prints "topic 101" in a failure
// instead of the raw bytes of the struct.
void PrintTo(const TopicCase& c, std::ostream* out) { *out << "topic " << c.id; }

std::string Padded(const std::string& utf8) {
    std::string bytes = cp437::FromUtf8(utf8);
    // Filling comes after the conversion because the width counts code page bytes: a "─" takes
    // three bytes in UTF-8 but one here. A longer text would be cut to 53.
    bytes.resize(53, ' ');
    return bytes;
}

// 52 dashes and one blank make the full 53 columns once converted.
std::string Rule() {
    std::string line;
    for (int i = 0; i < 52; ++i) line += "─";
    return line + " ";
}

const std::vector<TopicCase>& Cases() {
    // Built at the first call, so the table is ready whenever the test registration asks for it.
    static const std::vector<TopicCase> cases = {
        {1, " ▄ KELDO V2.2", 101, "Info über KELDO V2.2", 43, {1, 11, 19, 27, 37},
         {{2, "   Dauertest Utility  TARVENIK"},
          {3, Rule()},
          {12, "   A: DAUERTEST-FILE              TEMPXX"},
          {20, "   B: GESCHWINDIGKEITS-TEST      TMPXXXXX"},
          {28, "   C: AMPEL-FILE                 AMPEL"},
          {38, "   D: STATUS-FILE                STATUS\\BOARDNR.END"}},
         {{13, 18, 6}, {21, 26, 6}, {29, 36, 6}, {39, 43, 6}},
         {{13, 18, "(<3 Stunden)"}, {29, 36, "ROT"}, {39, 43, "STATUS"}}},
        {2, " ▄ Parameter", 102, "Parameter", 72, {1, 4, 7, 9, 17, 34, 41, 49, 51, 61, 63, 71},
         {{2, "Dem Programm KELDO können folgende Parameter über-"},
          {3, "geben werden:"},
          {5, "KELDO /e=[ENDUNG] /t=[P_ZEIT] /v=[VERIFY] /w=[WAIT]"},
          {6, "      /z=[T_ZEIT] /s=[SELFTEST]"},
          {8, "Die Parameter haben folgende Bedeutung:"},
          {10, "ENDUNG  := Mit Hilfe dieses Parameters kann dem FILE"},
          {18, "P_ZEIT  := Zeitpunkt des PERFOMANCE-Test."},
          {33, "           KELDO /e=rep /t=120"},
          {35, "VERIFY  := Verify während des PERFORMANCE-Test."},
          {40, "           KELDO /e=rep /t=60 /v=y"},
          {42, "WAIT    := Einstellen der Warteprozedur, wenn eine"},
          {50, "           KELDO /e=rep /t=60 /v=n /w=y"},
          {52, "T_ZEIT  := Laufzeit des Programms."},
          {64, "SELFTEST:= Selbsttest des Netzwerkadapters beim"},
          {72, "           KELDO /e=rep /s=y"}},
         {{11, 16, 11}, {19, 32, 11}, {36, 39, 11}, {43, 48, 11}, {53, 60, 11}, {62, 62, 11}, {65, 70, 11}},
         {{11, 16, "status\\BOARDNR."},
          {11, 15, "KELDO /e=rep"},
          {16, 16, "status\\BOARDNR.rep"},
          {43, 48, "(WARTEN)"},
          {43, 48, "(KEIN WARTEN)"},
          {65, 67, "(nur den Online-Test, die Verbindung"},
          {62, 62, "KELDO /e=rep"},
          {62, 62, "/t=5"},
          {62, 62, "/v=n"},
          {62, 62, "/w=y"},
          {62, 62, "/z=10"}}},
        {3, " ▄ Tastenbelegung", 103, "Tastenbelegung", 7, {},
         {{1, " F1 : Hilfe"},
          {2, " F2 : Starten des PERFOMANCE-TEST"},
          {3, " F3 : AUSGABE einer Laufzeit-Statistik über die Zeit"},
          {4, " F4 : Anzeige des alten STATUS-FILES"},
          {5, " F5 : Aufruf eines weiteren COMMAND.COM"},
          {6, " F6 : Einstellen der Farben"},
          {7, " ESC / F10: Verlassen des PROGRAMMS"}},
         {},
         {}},
        {4, " ▄ Perfomance Test", 104, "PERFOMANCE-TEST", 10, {1, 3}, {{2, "F2 startet den PERFOMANCE TEST."}}, {},
         {{4, 10, "4KB (4096 Byte)"}, {4, 10, "1000"}}},
        {5, " ▄ KBST Test", 105, "KBST-TEST", 12, {1, 3}, {{2, "F3 startet den KBST TEST."}}, {}, {}},
        {6, " ▄ Betriebssystems", 106, "Betriebssystem", 8, {1, 3},
         {{2, "F5 startet einen weiteren Kommandointerpreter."}}, {}, {{4, 8, "EXIT"}, {4, 8, "COMMAND.COM"}}},
        {7, " ▄ Farbeinstellung", 107, "Farbeinstellungen", 7, {1, 7}, {}, {}, {{2, 6, "F6"}, {2, 6, "FARBEN"}}},
        {8, " ▄ Status File", 108, "Anzeige Status-File", 5, {}, {}, {}, {{1, 5, "F4"}}},
        {9, " ▄ Programm verlassen", 109, "Programm verlassen", 4, {1, 4},
         {{2, "Durch die Taste F10 bzw. ESC können sie das Programm"}, {3, "jederzeit verlassen."}}, {}, {}},
    };
    return cases;
}

class HelpTopicTest : public ::testing::TestWithParam<TopicCase> {};

TEST_P(HelpTopicTest, MatchesItsTable) {
    const TopicCase& c = GetParam();
    const std::vector<HelpTopic>& topics = HelpTopics();
    // Stops the test here on a wrong count, because the next line indexes the list.
    ASSERT_EQ(topics.size(), 9u);
    const HelpTopic& topic = topics[c.entry - 1];
    EXPECT_EQ(topic.menuText, cp437::FromUtf8(c.menuText));
    // Pins the "▄" behind the leading blank to its code page byte, independently of FromUtf8,
    // which both sides of the menu text check could otherwise get wrong alike.
    EXPECT_EQ(static_cast<unsigned char>(topic.menuText[1]), 0xDC);
    EXPECT_EQ(topic.id, c.id);
    EXPECT_EQ(topic.title, cp437::FromUtf8(c.title));
    // Compares addresses: the lookup must hand out the list's own element, not an equal copy.
    EXPECT_EQ(FindHelpTopic(c.id), &topic);
    // Must hold before the loops below, which index lines by the numbers in the table.
    ASSERT_EQ(static_cast<int>(topic.lines.size()), c.lineCount);

    for (int n = 1; n <= c.lineCount; ++n) {
        const std::string& line = topic.lines[n - 1];
        SCOPED_TRACE("line " + std::to_string(n) + ": " + cp437::ToUtf8(line));
        EXPECT_EQ(line.size(), kHelpLineWidth);
        bool blank = line.find_first_not_of(' ') == std::string::npos;
        EXPECT_EQ(blank, c.blankLines.count(n) == 1);
        // A character that code page 437 lacks would have become a question mark.
        EXPECT_EQ(line.find('?'), std::string::npos);
        // The cast matters where char is signed: 0xDC would be -36 and fail. What remains
        // forbidden is control characters such as tabs and line ends.
        for (char ch : line) EXPECT_GE(static_cast<unsigned char>(ch), 0x20);
    }
    for (const GivenLine& given : c.given) EXPECT_EQ(topic.lines[given.number - 1], Padded(given.utf8)) << given.number;
    for (const Indented& range : c.indented)
        for (int n = range.from; n <= range.to; ++n) {
            const std::string& line = topic.lines[n - 1];
            // The index of the first other character equals the number of leading blanks; a wholly
            // blank line gives npos and fails.
            EXPECT_EQ(line.find_first_not_of(' '), static_cast<std::size_t>(range.blanks)) << "line " << n;
        }
    for (const QuotedWords& quoted : c.quoted) {
        std::string text;
        // The line break between the joined lines means a quotation must stand whole within one
        // line; one wrapped across two is not found.
        for (int n = quoted.from; n <= quoted.to; ++n) text += topic.lines[n - 1] + "\n";
        EXPECT_NE(text.find(cp437::FromUtf8(quoted.utf8)), std::string::npos)
            << quoted.utf8 << " in lines " << quoted.from << "-" << quoted.to;
    }
    if (c.id == 101) {
        std::string line10 = topic.lines[9];
        // Drops the padding so that the ending of the text can be compared. On a blank line npos +
        // 1 is 0, which empties the string and fails the check below.
        line10.erase(line10.find_last_not_of(' ') + 1);
        EXPECT_TRUE(line10.ends_with("gelegt:"));
    }
}

// Names each test after its id, as in Topic101, instead of by its index.
INSTANTIATE_TEST_SUITE_P(NineTopics, HelpTopicTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return "Topic" + std::to_string(info.param.id); });

// 100 and 110 are the direct neighbours of the valid range 101 to 109.
TEST(HelpTopics, NoTopicForOtherIds) {
    EXPECT_EQ(FindHelpTopic(0), nullptr);
    EXPECT_EQ(FindHelpTopic(100), nullptr);
    EXPECT_EQ(FindHelpTopic(110), nullptr);
}

}  // namespace
