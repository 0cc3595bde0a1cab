// Runtime side of the code-page-437 mapping; the table lives in the header.
#include "ground/cp437.h"

namespace cp437 {

std::string FromUtf8(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    // DecodeUtf8 moves i itself; a malformed byte turns into U+FFFD and so into '?', one byte out
    // for one in.
    for (std::size_t i = 0; i < utf8.size();) out.push_back(static_cast<char>(FromUnicode(DecodeUtf8(utf8, i))));
    return out;
}

std::string ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        auto b = static_cast<unsigned char>(c);
        // Bytes below 20h stay control characters instead of taking the table's pictures, so CR LF
        // survives.
        char32_t cp = (b < 0x20 || b == 0x7F) ? static_cast<char32_t>(b) : kUnicode[b];
        if (b == 0x7F) cp = kUnicode[0x7F];
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            // Three bytes reach every remaining code point of the table: B0h is U+2591 and gives
            // E2 96 91.
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

}  // namespace cp437
