// The box-drawing characters of frames and of ScreenLine, in code page 437. A frame
// style's bits choose double lines (1 left, 2 bottom, 4 right, 8 top); each corner is
// the character that joins its two sides in their weights.
#include <array>
#include <cstdint>

#include "toolbox/screen_model.h"

namespace {

constexpr int kLeftDouble = 1;
constexpr int kBottomDouble = 2;
constexpr int kRightDouble = 4;
constexpr int kTopDouble = 8;

// Corner characters indexed by [horizontal side double][vertical side double].
constexpr std::uint8_t kTopLeft[2][2] = {{0xDA, 0xD6}, {0xD5, 0xC9}};      // ┌ ╓ / ╒ ╔
constexpr std::uint8_t kTopRight[2][2] = {{0xBF, 0xB7}, {0xB8, 0xBB}};     // ┐ ╖ / ╕ ╗
constexpr std::uint8_t kBottomLeft[2][2] = {{0xC0, 0xD3}, {0xD4, 0xC8}};   // └ ╙ / ╘ ╚
constexpr std::uint8_t kBottomRight[2][2] = {{0xD9, 0xBD}, {0xBE, 0xBC}};  // ┘ ╜ / ╛ ╝

constexpr std::uint8_t kHorizontal[2] = {0xC4, 0xCD};  // ─ ═
constexpr std::uint8_t kVertical[2] = {0xB3, 0xBA};    // │ ║

}  // namespace

std::array<std::uint8_t, 8> FrameCharacters(int style) {
    const int top = (style & kTopDouble) ? 1 : 0;
    const int bottom = (style & kBottomDouble) ? 1 : 0;
    const int left = (style & kLeftDouble) ? 1 : 0;
    const int right = (style & kRightDouble) ? 1 : 0;
    return {kTopLeft[top][left],       kTopRight[top][right], kBottomLeft[bottom][left],
            kBottomRight[bottom][right], kHorizontal[top],    kHorizontal[bottom],
            kVertical[left],           kVertical[right]};
}

std::uint8_t LineCharacter(bool horizontal, int weight) {
    const int w = weight != 0 ? 1 : 0;
    return horizontal ? kHorizontal[w] : kVertical[w];
}

std::uint8_t LineJunction(LineEnd end, int joins, int weight) {
    // Indexed by [line double][side double].
    static constexpr std::uint8_t kLeftEnd[2][2] = {{0xC3, 0xC7}, {0xC6, 0xCC}};    // ├ ╟ / ╞ ╠
    static constexpr std::uint8_t kRightEnd[2][2] = {{0xB4, 0xB6}, {0xB5, 0xB9}};   // ┤ ╢ / ╡ ╣
    static constexpr std::uint8_t kTopEnd[2][2] = {{0xC2, 0xD1}, {0xD2, 0xCB}};     // ┬ ╤ / ╥ ╦
    static constexpr std::uint8_t kBottomEnd[2][2] = {{0xC1, 0xCF}, {0xD0, 0xCA}};  // ┴ ╧ / ╨ ╩
    const int line = weight != 0 ? 1 : 0;
    switch (end) {
    case LineEnd::Left: return kLeftEnd[line][(joins & kLeftDouble) ? 1 : 0];
    case LineEnd::Right: return kRightEnd[line][(joins & kRightDouble) ? 1 : 0];
    case LineEnd::Top: return kTopEnd[line][(joins & kTopDouble) ? 1 : 0];
    case LineEnd::Bottom: return kBottomEnd[line][(joins & kBottomDouble) ? 1 : 0];
    }
    return LineCharacter(true, weight);
}
