// Code page 437: the byte set of every text on the screen and in the files.
// Source files are UTF-8, so texts are written as `"läuft"_cp437` and turned into
// their code-page-437 bytes at compile time; the terminal maps bytes back to Unicode.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace cp437 {

// Unicode code point of every code-page-437 byte, as the PC's character ROM draws it.
inline constexpr std::array<char32_t, 256> kUnicode = {
    U' ',    U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',
    U' ', U'!', U'"', U'#', U'$', U'%', U'&', U'\'', U'(', U')', U'*', U'+', U',', U'-', U'.', U'/',
    U'0', U'1', U'2', U'3', U'4', U'5', U'6', U'7', U'8', U'9', U':', U';', U'<', U'=', U'>', U'?',
    U'@', U'A', U'B', U'C', U'D', U'E', U'F', U'G', U'H', U'I', U'J', U'K', U'L', U'M', U'N', U'O',
    U'P', U'Q', U'R', U'S', U'T', U'U', U'V', U'W', U'X', U'Y', U'Z', U'[', U'\\', U']', U'^', U'_',
    U'`', U'a', U'b', U'c', U'd', U'e', U'f', U'g', U'h', U'i', U'j', U'k', U'l', U'm', U'n', U'o',
    U'p', U'q', U'r', U's', U't', U'u', U'v', U'w', U'x', U'y', U'z', U'{', U'|', U'}', U'~', U'\u2302',
    U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2', U'\u00E4', U'\u00E0', U'\u00E5', U'\u00E7',
    U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF', U'\u00EE', U'\u00EC', U'\u00C4', U'\u00C5',
    U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4', U'\u00F6', U'\u00F2', U'\u00FB', U'\u00F9',
    U'\u00FF', U'\u00D6', U'\u00DC', U'\u00A2', U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192',
    U'\u00E1', U'\u00ED', U'\u00F3', U'\u00FA', U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA',
    U'\u00BF', U'\u2310', U'\u00AC', U'\u00BD', U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB',
    U'\u2591', U'\u2592', U'\u2593', U'\u2502', U'\u2524', U'\u2561', U'\u2562', U'\u2556',
    U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D', U'\u255C', U'\u255B', U'\u2510',
    U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C', U'\u255E', U'\u255F',
    U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C', U'\u2567',
    U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B',
    U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580',
    U'\u03B1', U'\u00DF', U'\u0393', U'\u03C0', U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4',
    U'\u03A6', U'\u0398', U'\u03A9', U'\u03B4', U'\u221E', U'\u03C6', U'\u03B5', U'\u2229',
    U'\u2261', U'\u00B1', U'\u2265', U'\u2264', U'\u2320', U'\u2321', U'\u00F7', U'\u2248',
    U'\u00B0', U'\u2219', U'\u00B7', U'\u221A', U'\u207F', U'\u00B2', U'\u25A0', U'\u00A0',
};

// The byte for a code point, or '?' when code page 437 has none. Control characters
// below 20h stay themselves: they are line ends and NULs in the program's texts.
constexpr std::uint8_t FromUnicode(char32_t cp) {
    if (cp < 0x80) return static_cast<std::uint8_t>(cp);
    for (std::size_t b = 0x80; b < 256; ++b)
        if (kUnicode[b] == cp) return static_cast<std::uint8_t>(b);
    for (std::size_t b = 1; b < 0x20; ++b)
        if (kUnicode[b] == cp) return static_cast<std::uint8_t>(b);
    if (cp == U'\u2302') return 0x7F;
    if (cp == U'\u03B2') return 0xE1;  // beta is drawn as the sharp s
    return '?';
}

// The one UTF-8 decoder of the program and the report. One code point of strict UTF-8
// at text[i]: its length, or 0 where the bytes are not UTF-8 (a stray continuation byte,
// a lead byte C0, C1 or F5-FF, a sequence cut short, an overlong form, a surrogate, or
// a code point above 10FFFFh), so no two byte strings decode to the same text.
constexpr std::size_t DecodeStrictUtf8(std::string_view text, std::size_t i, char32_t& cp) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    if (lead < 0x80) {
        cp = lead;
        return 1;
    }
    std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                         : lead >= 0xE0 && lead <= 0xEF ? 3
                         : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                        : 0;
    if (length == 0 || i + length > text.size()) return 0;
    char32_t value = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        value = (value << 6) | (byte(i + k) & 0x3F);
    }
    constexpr std::array<char32_t, 5> kSmallest = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    cp = value;
    return length;
}

// One code point at text[i], advancing i; a byte that starts no UTF-8 sequence becomes
// U+FFFD on its own, so what follows it is read afresh.
constexpr char32_t DecodeUtf8(std::string_view text, std::size_t& i) {
    char32_t cp = 0;
    std::size_t length = DecodeStrictUtf8(text, i, cp);
    if (length == 0) {
        ++i;
        return U'\uFFFD';
    }
    i += length;
    return cp;
}

constexpr bool IsStrictUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        std::size_t length = DecodeStrictUtf8(text, i, cp);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

constexpr std::size_t CountCodePoints(std::string_view utf8) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < utf8.size(); ++n) DecodeUtf8(utf8, i);
    return n;
}

// A string literal held as a template argument, so its conversion happens at compile time.
template <std::size_t N>
struct Utf8Literal {
    char text[N]{};
    constexpr Utf8Literal(const char (&s)[N]) {
        for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
    }
    constexpr std::string_view view() const { return {text, N - 1}; }
};

template <Utf8Literal S>
struct Converted {
    static constexpr std::size_t size = CountCodePoints(S.view());
    static constexpr std::array<char, size + 1> bytes = [] {
        std::array<char, size + 1> out{};
        std::size_t i = 0, o = 0;
        while (i < S.view().size()) out[o++] = static_cast<char>(FromUnicode(DecodeUtf8(S.view(), i)));
        return out;
    }();
};

// Runtime conversions, for text that arrives at run time (help prose, tests).
std::string FromUtf8(std::string_view utf8);
std::string ToUtf8(std::string_view cp437Bytes);

}  // namespace cp437

// "Kein Fehler, Test läuft"_cp437: the code-page-437 bytes of the literal, NUL-terminated
// in static storage, as a string_view without the NUL.
template <cp437::Utf8Literal S>
constexpr std::string_view operator""_cp437() {
    return {cp437::Converted<S>::bytes.data(), cp437::Converted<S>::size};
}
