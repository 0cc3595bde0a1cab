/*
 * Turns a name of unknown bytes into visible text, one strict UTF-8 code point at a time. Control
 * and formatting characters and undecodable bytes become hexadecimal escapes; other characters
 * keep their own bytes. A backslash is doubled, so an escape in the result differs from the same
 * text in the name.
 */
#include "ground/escaping.h"

#include <array>
#include <cstdio>

#include "ground/cp437.h"

namespace {

std::string HexEscape(const char* format, char32_t value) {
    std::array<char, 16> text{};
    int length = std::snprintf(text.data(), text.size(), format, static_cast<unsigned>(value));
    return length > 0 ? std::string(text.data(), static_cast<std::size_t>(length)) : std::string();
}

}  // namespace

bool IsControlOrFormatting(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) ||
           (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF ||
           (cp >= 0xFFF9 && cp <= 0xFFFB);
}

std::string EscapeFileName(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size();) {
        char32_t cp = 0;
        std::size_t length = cp437::DecodeStrictUtf8(name, i, cp);
        if (length == 0) {
            out += HexEscape("\\x%02x", static_cast<unsigned char>(name[i]));
            ++i;
            continue;
        }
        if (cp < 0x80 && IsControlOrFormatting(cp)) {
            out += HexEscape("\\x%02x", cp);
        } else if (IsControlOrFormatting(cp)) {
            out += HexEscape("\\u{%04x}", cp);
        } else if (cp == '\\') {
            out += "\\\\";
        } else {
            out.append(name.substr(i, length));
        }
        i += length;
    }
    return out;
}
