// Driver counter names: made safe, judged and shortened by the words they are made of.
// A name is cut into words at '_', '.', '-', at a change between letters and digits and
// before a capital that follows a small letter, so "rx_queue_0_drops", "rx0_drops" and
// "rxQueue0Drops" are the same words.
#include "formats/driver_counters.h"

#include <algorithm>
#include <array>
#include <vector>

namespace {

constexpr std::size_t kLongestShortName = 20;

bool IsNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-';
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSmall(char c) { return c >= 'a' && c <= 'z'; }
bool IsCapital(char c) { return c >= 'A' && c <= 'Z'; }

// Separators are dropped, capitals become small and empty words are never stored, which lets
// callers read front() of each word. A run of capitals is not cut from what follows it:
// "RxCRCErrors" gives "rx" and "crcerrors".
std::vector<std::string> WordsOf(std::string_view name) {
    std::vector<std::string> words;
    std::string word;
    auto close = [&] {
        if (!word.empty()) words.push_back(word);
        word.clear();
    };
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c == '_' || c == '.' || c == '-') {
            close();
            continue;
        }
        if (!word.empty()) {
            // A word in progress means the previous character was added to it, so i is at least 1
            // here and name[i - 1] is a letter or digit.
            const char before = name[i - 1];
            if (IsDigit(before) != IsDigit(c) || (IsSmall(before) && IsCapital(c))) close();
        }
        word += IsCapital(c) ? static_cast<char>(c - 'A' + 'a') : c;
    }
    close();
    return words;
}

template <std::size_t N>
bool IsOneOf(const std::string& word, const std::array<std::string_view, N>& list) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// The word must be longer than the ending; a word equal to it is found through kErrorWords
// instead.
bool EndsWith(const std::string& word, std::string_view end) {
    return word.size() > end.size() && word.compare(word.size() - end.size(), end.size(), end) == 0;
}

constexpr auto kErrorWords = std::to_array<std::string_view>({
    "err",      "errs",     "error",    "errors",   "crc",      "fcs",      "align",     "alignment", "missed",
    "miss",     "overrun",  "overruns", "underrun", "underruns", "fifo",    "overflow",  "overflows", "timeout",
    "timeouts", "reset",    "resets",   "fail",     "fails",    "failed",   "failure",   "failures",  "abort",
    "aborts",   "aborted",  "jabber",   "jabbers",  "runt",     "runts",    "drop",      "drops",     "dropped",
    "discard",  "discards", "discarded", "lost",    "corrupt",  "corrupted",
});
constexpr auto kDropWords = std::to_array<std::string_view>({"drop", "drops", "dropped", "discard", "discards", "discarded"});
constexpr auto kCollisionWords = std::to_array<std::string_view>({"coll", "colls", "collide", "collision", "collisions"});
constexpr auto kBufferWords = std::to_array<std::string_view>({"buf", "buff", "buffer", "buffers"});
// What went well: a frame sent after a collision is "tx_single_coll_ok".
constexpr auto kWellWords = std::to_array<std::string_view>({"ok", "good"});

// Drivers whose words say error where the counter does not.
struct DriverException {
    std::string_view driver;
    std::string_view name;
    bool error;
};
// The driver and the whole name must match exactly, in the driver's own spelling. Without these
// entries "miss" and "missed" would make both names errors.
constexpr std::array<DriverException, 2> kDriverExceptions = {{
    // Frames that matched no flow-director filter: delivered the ordinary way.
    {"ixgbe", "fdir_miss", false},
    // Interrupts the driver found late and served by polling; no frame was lost.
    {"bnxt_en", "missed_irqs", false},
}};

bool IsPair(const std::vector<std::string>& words, std::size_t i, std::string_view first, std::string_view second) {
    return i + 1 < words.size() && words[i] == first && words[i + 1] == second;
}

// Runs in two passes because a word late in the name can overrule an earlier one: "ok" or "good"
// anywhere settles it as no error before an error word is considered.
bool WordsSayError(const std::vector<std::string>& words) {
    bool collision = false;
    bool lateOrExcess = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (IsOneOf(word, kWellWords)) return false;
        if (IsOneOf(word, kCollisionWords)) collision = true;
        if (word == "late" || word == "excess" || word == "excessive" || word == "exc") lateOrExcess = true;
    }
    // A collision alone is ordinary, so "collisions" is no error. Together with a word for late or
    // excessive it is one, in either order: "tx_late_collisions" as well as "collisions_late".
    if (collision && lateOrExcess) return true;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // An XDP program's XDP_DROP is its verdict, not a loss.
        if (IsOneOf(word, kDropWords) && i > 0 && words[i - 1] == "xdp") continue;
        if (IsOneOf(word, kErrorWords)) return true;
        // Catches words run together without a cut, such as "crcerrors" or "rxerr", which are not
        // in the list as a whole.
        if (EndsWith(word, "err") || EndsWith(word, "errs") || EndsWith(word, "error") || EndsWith(word, "errors"))
            return true;
        // These terms may arrive as two words: "rx_over_run" is cut into "rx", "over" and "run",
        // none of which says error by itself.
        if (IsPair(words, i, "over", "run") || IsPair(words, i, "under", "run") || IsPair(words, i, "timed", "out"))
            return true;
        if (word == "no" && i + 1 < words.size() && IsOneOf(words[i + 1], kBufferWords)) return true;
        if (IsPair(words, i, "out", "of") && i + 2 < words.size() && IsOneOf(words[i + 2], kBufferWords)) return true;
    }
    return false;
}

constexpr auto kFillerWords = std::to_array<std::string_view>({
    "err",  "errs",   "error",  "errors", "count", "cnt",    "counter", "total", "num",
    "packets", "pkts", "pkt", "frames", "events", "queue", "q", "nr",
});
// Joined turns these into capitals by plain letter arithmetic, so an entry may hold small letters
// only.
constexpr auto kAcronyms = std::to_array<std::string_view>({"crc", "fcs", "fifo", "ecc", "dma", "xdp", "aer", "phy"});

std::string Joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) {
        if (!text.empty()) text += ' ';
        if (IsOneOf(word, kAcronyms)) {
            for (char c : word) text += static_cast<char>(c - 'a' + 'A');
        } else {
            text += word;
        }
    }
    return text;
}

}  // namespace

bool IsDriverCounterName(std::string_view name) {
    return !name.empty() && name.size() <= kLongestDriverName && std::all_of(name.begin(), name.end(), IsNameCharacter);
}

std::string DriverCounterNameFrom(std::string_view given) {
    // find gives npos when there is no NUL, and min turns that into the full length.
    given = given.substr(0, std::min(given.find('\0'), given.size()));
    // Cutting before the replacement is enough to keep the limit, since each character given adds
    // at most one to the name.
    given = given.substr(0, kLongestDriverName);
    std::string name;
    for (char c : given) {
        if (IsNameCharacter(c)) {
            // A run of unusable characters becomes a single '_', and none is added at the start or
            // after an existing '_': "rx queue[0]: drops" becomes "rx_queue_0_drops". Underscores
            // the driver wrote itself are kept, even doubled ones.
            name += c;
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    // Underscores from the driver can still lead the name. When nothing else is left the result is
    // empty, which IsDriverCounterName refuses.
    const std::size_t first = name.find_first_not_of('_');
    return first == std::string::npos ? std::string() : name.substr(first);
}

bool IsDriverErrorCounter(std::string_view driver, std::string_view name) {
    // The exceptions are asked first, as their answer replaces the judgement by words.
    for (const DriverException& exception : kDriverExceptions)
        if (exception.driver == driver && exception.name == name) return exception.error;
    return WordsSayError(WordsOf(name));
}

// Builds two candidates in one pass: the words without numbers, and those also without filler.
// "rx_queue_0_drops" becomes "rx drops" and "rx_crc_errors" becomes "rx CRC". Queue numbers
// vanish, so counters of different queues can share a short name; it suits display, not lookup.
std::string ShortDriverCounterName(std::string_view name) {
    const std::vector<std::string> words = WordsOf(name);
    std::vector<std::string> kept;
    std::vector<std::string> withoutNumbers;
    for (const std::string& word : words) {
        // WordsOf never mixes digits and letters in one word, so the first character tells whether
        // all of it is a number.
        if (IsDigit(word.front())) continue;
        if (withoutNumbers.empty() || withoutNumbers.back() != word) withoutNumbers.push_back(word);
        if (IsOneOf(word, kFillerWords)) continue;
        // Compares with the last word kept, so a repeat is dropped even when a number or filler
        // stood between: "rx_queue_rx_drops" gives "rx drops".
        if (kept.empty() || kept.back() != word) kept.push_back(word);
    }
    // "rx_errors" says nothing once its filler is gone.
    const bool onlyDirection = kept.empty() || (kept.size() == 1 && (kept[0] == "rx" || kept[0] == "tx"));
    std::string text = Joined(onlyDirection ? withoutNumbers : kept);
    // A name of digits or separators alone, such as "0", leaves no words; the name itself is then
    // shown.
    if (text.empty()) text = std::string(name);
    return text.substr(0, kLongestShortName);
}
