// The toolbox's cell model: the background, the window table, the stack of shown
// windows and the screen composed from them. Each window keeps its own cells (frame
// included), so a window that comes to the front or back from hiding shows its current
// contents whole; the screen is the background, then each shown window from back to
// front with its shadow. Direct screen writes go to whatever lies on top at a cell: a
// window's cell, a shadow cell (which then keeps what was written, as video memory
// would), or the background. Nothing here knows how the screen reaches a terminal; the
// video mode that shadows and new windows follow is handed in once, when a terminal is
// installed, so composing a screen asks nobody.
#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "ground/cp437.h"
#include "toolbox/screen_model.h"
#include "toolbox/toolbox.h"

namespace {

constexpr int kWindowSlots = 64;  // handles 1-63; 0 is no window
constexpr std::uint8_t kBlank = ' ';
constexpr std::uint8_t kShadowAttribute = 0x08;
constexpr std::uint8_t kMonoShadowCharacter = 0xB0;  // ░
constexpr std::uint8_t kMonoAttribute = 0x07;
constexpr int kMaxTitleAlignment = 5;
constexpr int kMaxFrameStyle = 15;

// A window starts as Created, and its first activation draws the frame and blanks the interior.
// From then on it moves between Shown and Hidden and keeps its cells. No path leads back to
// Created except closing the window, which resets the whole record.
enum class WindowState { Created, Shown, Hidden };

struct Window {
    bool inUse = false;
    int x = 0, y = 0, w = 0, h = 0;
    std::string title;
    int alignment = 1;
    int frameStyle = 0;
    std::uint8_t titleAttribute = 0x71;
    std::uint8_t frameAttribute = 0x71;
    std::uint8_t interiorAttribute = 0x70;
    bool shadow = false;
    WindowState state = WindowState::Created;
    // Changes made while the window was not active wait for its next activation.
    bool frameStale = false;
    bool interiorStale = false;
    // Counted from the first interior cell, so the cursor at (0, 0) stands on cell (1, 1) of the
    // window.
    int cursorColumn = 0, cursorRow = 0;
    std::vector<Cell> cells;  // w * h, frame included
    // Shadow cells that a direct write has made opaque, over the box (x, y, w + 2, h + 1).
    std::vector<Cell> shadowCells;
    // One flag for each entry of shadowCells. While a flag is false, the shadow there is worked
    // out afresh from whatever lies beneath, and the stored cell is not used.
    std::vector<bool> shadowWritten;

    // Zero for a window two columns wide. InInterior then refuses every position, which keeps text
    // off the frame.
    int InteriorWidth() const { return w - 2; }
    int InteriorHeight() const { return h - 2; }
    // Row by row and without a bounds check: in a window 10 wide, column 3 of row 2 is cell 23.
    // Callers must pass positions inside the window, frame included.
    Cell& At(int column, int row) { return cells[static_cast<std::size_t>(row * w + column)]; }
};

std::array<Window, kWindowSlots> windows;
// Where WinCreate begins its search for a free slot; it stays within 1 to 63.
int nextSlot = 1;
// Shown windows from back (index 0) to front.
std::array<WindowHandle, kMaxShownWindows> stack{};
// Entries of the stack at this index and beyond are leftovers and must not be read.
int shownCount = 0;

ScreenCells background;
// Derived from the background and the shown windows. Code that changes a visible cell must also
// update this copy, either through ComposeScreen or cell by cell.
ScreenCells screen;
// Raised by calls that may alter the screen, even when they turn out to change nothing, so an
// equal count means no redraw is needed but a higher one does not prove a difference.
std::uint64_t changeCount = 0;
// Colour until a terminal is installed and says otherwise.
int videoMode = kColourMode;

bool Monochrome() { return videoMode == kMonochromeMode; }

std::size_t Index(int column, int row) { return static_cast<std::size_t>(row * kScreenColumns + column); }

bool OnScreen(int column, int row) {
    return column >= 0 && column < kScreenColumns && row >= 0 && row < kScreenRows;
}

// The range is tested before the array is indexed, so negative, zero and too large handles all
// give nullptr, as does a slot that has been closed.
Window* Find(WindowHandle handle) {
    if (handle <= kNoWindow || handle >= kWindowSlots || !windows[handle].inUse) return nullptr;
    return &windows[handle];
}

// Points into the fixed array, so callers can compare addresses to ask whether a window is the
// front one.
Window* ActiveWindow() { return shownCount > 0 ? &windows[stack[shownCount - 1]] : nullptr; }

bool Covers(const Window& win, int column, int row) {
    return column >= win.x && column < win.x + win.w && row >= win.y && row < win.y + win.h;
}

// Two columns right of the window from its second row down to the row below it, and the
// row below it from its third column on.
bool ShadowCovers(const Window& win, int column, int row) {
    if (!win.shadow) return false;
    // For a window at x 10, y 5, 20 wide and 4 high, this part is columns 30 and 31 in rows 6 to
    // 9. The bottom row is row 9, columns 12 to 31, and the two parts share the corner.
    const bool rightColumns = column >= win.x + win.w && column < win.x + win.w + 2 && row > win.y &&
                              row <= win.y + win.h;
    const bool bottomRow = row == win.y + win.h && column >= win.x + 2 && column < win.x + win.w + 2;
    return rightColumns || bottomRow;
}

std::size_t ShadowIndex(const Window& win, int column, int row) {
    // The box is two columns wider than the window. With x 10, y 5 and w 20, the shadow cell at
    // column 30, row 6 has index 1 * 22 + 20 = 42. The result is meaningful only where
    // ShadowCovers holds.
    return static_cast<std::size_t>((row - win.y) * (win.w + 2) + (column - win.x));
}

Cell Darkened(Cell under) {
    // A monochrome shadow replaces the character, while a colour one lets the character beneath
    // show through in the shadow's attribute.
    if (Monochrome()) return {kMonoShadowCharacter, kMonoAttribute};
    return {under.character, kShadowAttribute};
}

// The cell as the background and the shown windows below stack position `below` make it.
Cell ComposeCell(int column, int row, int below) {
    // Works from back to front: a window replaces what has been gathered so far, and its shadow
    // darkens it. A shadow cell that was written to hides everything behind it, yet windows
    // further forward can still cover or darken it.
    Cell cell = background[Index(column, row)];
    for (int i = 0; i < below; ++i) {
        Window& win = windows[stack[i]];
        if (Covers(win, column, row)) {
            cell = win.At(column - win.x, row - win.y);
        } else if (ShadowCovers(win, column, row)) {
            std::size_t s = ShadowIndex(win, column, row);
            cell = win.shadowWritten[s] ? win.shadowCells[s] : Darkened(cell);
        }
    }
    return cell;
}

// Recomputes every cell, which is what changes of stacking or decoration need because they can
// uncover cells anywhere. Writes to single cells avoid this cost and raise the count themselves.
void ComposeScreen() {
    for (int row = 0; row < kScreenRows; ++row)
        for (int column = 0; column < kScreenColumns; ++column)
            screen[Index(column, row)] = ComposeCell(column, row, shownCount);
    ++changeCount;
}

// The cell that shows at an absolute position, so that a direct write lands there.
Cell& TopCell(int column, int row) {
    // Searches from front to back with the same tests as ComposeCell, so the first hit owns the
    // visible cell.
    for (int i = shownCount - 1; i >= 0; --i) {
        Window& win = windows[stack[i]];
        if (Covers(win, column, row)) return win.At(column - win.x, row - win.y);
        if (ShadowCovers(win, column, row)) {
            std::size_t s = ShadowIndex(win, column, row);
            if (!win.shadowWritten[s]) {
                // The cell is frozen as it looks now, this shadow included, so a write that
                // changes just the character keeps the darkened attribute. Windows in front were
                // already ruled out by the loop, hence i + 1. The flag must be set afterwards,
                // since otherwise ComposeCell would return the stored cell before it has been
                // filled.
                win.shadowCells[s] = ComposeCell(column, row, i + 1);
                win.shadowWritten[s] = true;
            }
            return win.shadowCells[s];
        }
    }
    return background[Index(column, row)];
}

template <typename Change>
void ChangeScreenCell(int column, int row, Change change) {
    // The changed cell is by definition the one that shows, so it can be copied to the screen
    // without composing. Callers must pass a position on the screen and raise changeCount.
    Cell& cell = TopCell(column, row);
    change(cell);
    screen[Index(column, row)] = cell;
}

// Writes a cell of a window; the screen follows when the window is shown.
void SetWindowCell(Window& win, int column, int row, Cell cell) {
    // The position counts from the window's corner, frame included. A window that is not shown
    // takes the change into its own cells and displays it at its next activation.
    win.At(column, row) = cell;
    if (win.state != WindowState::Shown) return;
    const int sx = win.x + column;
    const int sy = win.y + row;
    // Nothing lies over the front window, so its cell goes straight to the screen. Further back,
    // another window or shadow may cover the spot, so the cell is composed.
    if (&win == ActiveWindow())
        screen[Index(sx, sy)] = cell;
    else
        screen[Index(sx, sy)] = ComposeCell(sx, sy, shownCount);
}

void DrawFrame(Window& win) {
    const auto chars = FrameCharacters(win.frameStyle);
    const std::uint8_t a = win.frameAttribute;
    // The eight characters are used in this order: corners top left, top right, bottom left,
    // bottom right, then the top, bottom, left and right edges.
    for (int column = 1; column < win.w - 1; ++column) {
        win.At(column, 0) = {chars[4], a};
        win.At(column, win.h - 1) = {chars[5], a};
    }
    for (int row = 1; row < win.h - 1; ++row) {
        win.At(0, row) = {chars[6], a};
        win.At(win.w - 1, row) = {chars[7], a};
    }
    win.At(0, 0) = {chars[0], a};
    win.At(win.w - 1, 0) = {chars[1], a};
    win.At(0, win.h - 1) = {chars[2], a};
    win.At(win.w - 1, win.h - 1) = {chars[3], a};

    // The title is written after the edges. Redrawing the frame therefore wipes an older, longer
    // title, and an empty title leaves a plain edge.
    if (win.title.empty()) return;
    const int length = static_cast<int>(win.title.size());
    // 0, 1 and 2 put the title left, centred and right on the top edge, and 3 to 5 do the same on
    // the bottom edge. In a window 20 wide, a title of 6 starts at column 2, 7 or 12.
    // WinSetTitle's limit of w - 4 keeps two cells free at either end.
    const int placement = win.alignment % 3;
    const int row = win.alignment >= 3 ? win.h - 1 : 0;
    int start = 2;
    if (placement == 1) start = (win.w - length) / 2;
    if (placement == 2) start = win.w - 2 - length;
    for (int i = 0; i < length; ++i)
        win.At(start + i, row) = {static_cast<std::uint8_t>(win.title[static_cast<std::size_t>(i)]),
                                  win.titleAttribute};
}

void BlankInterior(Window& win) {
    for (int row = 1; row < win.h - 1; ++row)
        for (int column = 1; column < win.w - 1; ++column) win.At(column, row) = {kBlank, win.interiorAttribute};
}

// Every interior cell takes the new attribute, so colours given to single cells by WinPutChar or
// WinPutTextAttr are lost, while the characters stay.
void RecolourInterior(Window& win) {
    for (int row = 1; row < win.h - 1; ++row)
        for (int column = 1; column < win.w - 1; ++column) win.At(column, row).attribute = win.interiorAttribute;
}

// Title, frame and colour changes show on the active window at once, on others when
// they next become active.
void ApplyStaleChanges(Window& win) {
    if (win.frameStale) DrawFrame(win);
    if (win.interiorStale) RecolourInterior(win);
    win.frameStale = win.interiorStale = false;
}

void ChangeDecoration(Window& win, bool frame, bool interior) {
    // Flags add up, so several changes to a window further back are drawn together when it comes
    // to the front. The first activation draws from the current fields anyway and clears the
    // flags.
    win.frameStale = win.frameStale || frame;
    win.interiorStale = win.interiorStale || interior;
    if (&win == ActiveWindow()) {
        ApplyStaleChanges(win);
        ComposeScreen();
    }
}

void RemoveFromStack(WindowHandle handle) {
    auto end = stack.begin() + shownCount;
    auto it = std::find(stack.begin(), end, handle);
    if (it == end) return;
    // Closes the gap and keeps the order of the others: removing 5 from 3, 5, 7 gives 3, 7, 5, and
    // the lower count then drops the 5. The caller has to compose the screen afterwards.
    std::rotate(it, it + 1, end);
    --shownCount;
}

void ScrollUp(Window& win) {
    // Each row takes the one below it, characters and attributes alike, and the top row is lost.
    // With a single interior row this loop does nothing and the row is just blanked.
    for (int row = 1; row < win.h - 2; ++row)
        for (int column = 1; column < win.w - 1; ++column) win.At(column, row) = win.At(column, row + 1);
    for (int column = 1; column < win.w - 1; ++column) win.At(column, win.h - 2) = {kBlank, win.interiorAttribute};
    if (win.state != WindowState::Shown) return;
    // Copies the interior without asking what lies above it, so a shown window must be the front
    // one when it scrolls. The print functions pass the active window.
    for (int row = 1; row < win.h - 1; ++row)
        for (int column = 1; column < win.w - 1; ++column)
            screen[Index(win.x + column, win.y + row)] = win.At(column, row);
}

void NextRow(Window& win) {
    win.cursorColumn = 0;
    // On the last row the contents move instead of the cursor, which stays inside the interior.
    if (win.cursorRow + 1 < win.InteriorHeight())
        ++win.cursorRow;
    else
        ScrollUp(win);
}

bool InInterior(const Window& win, int column, int row) {
    return column >= 0 && column < win.InteriorWidth() && row >= 0 && row < win.InteriorHeight();
}

void PutInteriorText(int column, int row, std::string_view text, const std::uint8_t* attribute) {
    Window* win = ActiveWindow();
    ++changeCount;
    if (win == nullptr || !InInterior(*win, column, row)) return;
    for (char c : text) {
        // Starting from the existing cell keeps its attribute when the caller gives none.
        Cell cell = win->At(column + 1, row + 1);
        cell.character = static_cast<std::uint8_t>(c);
        if (attribute != nullptr) cell.attribute = *attribute;
        SetWindowCell(*win, column + 1, row + 1, cell);
        // Text goes on at the left edge of the interior, not at the starting column: with an
        // interior 10 wide, "abcd" from column 8 puts "cd" at columns 0 and 1 of the next row.
        // After the last row the rest is dropped without scrolling, and the window's cursor is not
        // moved.
        if (++column == win->InteriorWidth()) {
            column = 0;
            if (++row == win->InteriorHeight()) return;
        }
    }
}

// The cursor must be inside the interior on entry, which the callers check, and each step leaves
// it there.
void PrintText(Window& win, std::string_view text) {
    for (char c : text) {
        if (c == '\n') {
            NextRow(win);
        } else if (c == '\r') {
            win.cursorColumn = 0;
        } else {
            Cell cell = win.At(win.cursorColumn + 1, win.cursorRow + 1);
            cell.character = static_cast<std::uint8_t>(c);
            SetWindowCell(win, win.cursorColumn + 1, win.cursorRow + 1, cell);
            // The row changes as soon as it is full, not at the next character. In an interior 10
            // wide, ten characters followed by a newline thus move two rows down, and filling the
            // last cell scrolls at once.
            if (++win.cursorColumn == win.InteriorWidth()) NextRow(win);
        }
    }
}

}  // namespace

WindowHandle WinCreate(int x, int y, int w, int h) {
    // The window must lie wholly on the screen, because SetWindowCell and ScrollUp turn window
    // positions into screen indices without clipping. Two by two is the least that holds the four
    // corners.
    if (x < 0 || y < 0 || w < 2 || h < 2 || x + w > kScreenColumns || y + h > kScreenRows) return kNoWindow;
    int slot = kNoWindow;
    // Freed slots are taken last, so a dead handle does not name a new window at once.
    for (int tries = 0; tries < kWindowSlots - 1 && slot == kNoWindow; ++tries) {
        // Runs through 1 to 63 and wraps past 0: from nextSlot 63, the first try is 63 and the
        // second is 1.
        int candidate = 1 + (nextSlot - 1 + tries) % (kWindowSlots - 1);
        if (!windows[candidate].inUse) slot = candidate;
    }
    if (slot == kNoWindow) return kNoWindow;
    nextSlot = 1 + slot % (kWindowSlots - 1);

    Window& win = windows[slot];
    // Clears whatever an earlier window left in the slot before the new values go in.
    win = Window{};
    win.inUse = true;
    win.x = x;
    win.y = y;
    win.w = w;
    win.h = h;
    // Attributes are fixed here from the current mode, and a later mode change does not touch
    // them. This must come before the cells are filled with the interior attribute.
    if (Monochrome()) win.titleAttribute = win.frameAttribute = win.interiorAttribute = kMonoAttribute;
    win.cells.assign(static_cast<std::size_t>(w * h), Cell{kBlank, win.interiorAttribute});
    // Reserved even without a shadow, so WinSetShadow has nothing to do but set its flag.
    win.shadowCells.assign(static_cast<std::size_t>((w + 2) * (h + 1)), Cell{});
    win.shadowWritten.assign(win.shadowCells.size(), false);
    return slot;
}

void WinSetTitle(WindowHandle handle, std::string_view title, int alignment) {
    Window* win = Find(handle);
    if (win == nullptr || alignment < 0 || alignment > kMaxTitleAlignment) return;
    // A title that is too long is refused whole, and the old title and alignment stay. Below a
    // width of 4 the limit is negative, so even an empty title is refused.
    if (static_cast<int>(title.size()) > win->w - 4) return;
    win->title.assign(title);
    win->alignment = alignment;
    ChangeDecoration(*win, true, false);
}

void WinSetFrame(WindowHandle handle, int style) {
    Window* win = Find(handle);
    if (win == nullptr || style < 0 || style > kMaxFrameStyle) return;
    win->frameStyle = style;
    ChangeDecoration(*win, true, false);
}

void WinSetColours(WindowHandle handle, int titleAttribute, int frameAttribute, int interiorAttribute) {
    Window* win = Find(handle);
    if (win == nullptr) return;
    // Zero or a value outside one byte means that this colour stays as it is. Passing 0x1F, 0, 0
    // changes the title alone, although the whole frame is redrawn because DrawFrame paints both.
    auto valid = [](int a) { return a > 0 && a <= 0xFF; };
    bool frame = false;
    bool interior = false;
    if (valid(titleAttribute)) {
        win->titleAttribute = static_cast<std::uint8_t>(titleAttribute);
        frame = true;
    }
    if (valid(frameAttribute)) {
        win->frameAttribute = static_cast<std::uint8_t>(frameAttribute);
        frame = true;
    }
    if (valid(interiorAttribute)) {
        win->interiorAttribute = static_cast<std::uint8_t>(interiorAttribute);
        interior = true;
    }
    if (frame || interior) ChangeDecoration(*win, frame, interior);
}

void WinSetShadow(WindowHandle handle) {
    Window* win = Find(handle);
    if (win == nullptr || win->state != WindowState::Created) return;
    // The shadow reaches column x + w + 1 and row y + h. If either is off the screen, the window
    // silently stays without a shadow.
    if (win->x + win->w + 1 < kScreenColumns && win->y + win->h < kScreenRows) win->shadow = true;
}

void WinAktivieren(WindowHandle handle) {
    Window* win = Find(handle);
    if (win == nullptr || win == ActiveWindow()) return;
    if (win->state == WindowState::Shown) {
        // Taken out and pushed again below, so a shown window can come to the front even when the
        // stack is full.
        RemoveFromStack(handle);
    } else {
        // With the stack full the window stays as it was and the caller is not told; WinIsActive
        // shows whether it came to the front.
        if (shownCount == kMaxShownWindows) return;
        // Drawing is left to the first activation so that title, frame and colours set after
        // WinCreate are included. A hidden window skips this and returns with its contents and
        // cursor.
        if (win->state == WindowState::Created) {
            DrawFrame(*win);
            BlankInterior(*win);
            win->cursorColumn = win->cursorRow = 0;
            win->frameStale = win->interiorStale = false;
        }
        win->state = WindowState::Shown;
    }
    // The stack must be complete before ComposeScreen runs, and pending changes must already be in
    // the cells.
    stack[shownCount++] = handle;
    ApplyStaleChanges(*win);
    ComposeScreen();
}

void WinHide(WindowHandle handle) {
    Window* win = Find(handle);
    if (win == nullptr || win->state != WindowState::Shown) return;
    RemoveFromStack(handle);
    win->state = WindowState::Hidden;
    // What was written onto the shadow belonged to the screen of that moment.
    std::fill(win->shadowWritten.begin(), win->shadowWritten.end(), false);
    // The window now in front may have changes waiting from its time further back. It has to be
    // off the stack first, or ActiveWindow could still return the one being hidden.
    if (Window* front = ActiveWindow()) ApplyStaleChanges(*front);
    ComposeScreen();
}

void WinClose(WindowHandle handle) {
    Window* win = Find(handle);
    if (win == nullptr) return;
    // Hiding comes first because the stack refers to windows by handle, and a cleared slot must
    // not remain listed there. For a window that is not shown this does nothing.
    WinHide(handle);
    *win = Window{};
}

bool WinIsActive(WindowHandle handle) { return shownCount > 0 && handle != kNoWindow && stack[shownCount - 1] == handle; }

void WinPrintText(std::string_view text) {
    ++changeCount;
    Window* win = ActiveWindow();
    // The cursor can fail this test in a window without an interior, where there is no cell to
    // print to.
    if (win == nullptr || !InInterior(*win, win->cursorColumn, win->cursorRow)) return;
    PrintText(*win, text);
}

void WinPrint(const char* format, ...) {
    ++changeCount;
    Window* win = ActiveWindow();
    if (win == nullptr || !InInterior(*win, win->cursorColumn, win->cursorRow)) return;
    char small[256];
    va_list arguments;
    va_start(arguments, format);
    int length = std::vsnprintf(small, sizeof small, format, arguments);
    va_end(arguments);
    if (length < 0) return;
    // The returned length leaves out the terminator, so up to 255 characters fit the buffer.
    // Longer text is formatted a second time into a string of the exact size.
    if (static_cast<std::size_t>(length) < sizeof small) {
        PrintText(*win, std::string_view(small, static_cast<std::size_t>(length)));
        return;
    }
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    // The first pass has used up the argument list, so it must be started again.
    va_start(arguments, format);
    std::vsnprintf(text.data(), text.size(), format, arguments);
    va_end(arguments);
    text.resize(static_cast<std::size_t>(length));
    PrintText(*win, text);
}

void WinSetCursor(int column, int row) {
    Window* win = ActiveWindow();
    // A position outside the interior leaves the cursor where it was, which keeps the rule
    // PrintText relies on.
    if (win == nullptr || !InInterior(*win, column, row)) return;
    win->cursorColumn = column;
    win->cursorRow = row;
}

void WinClear() {
    Window* win = ActiveWindow();
    ++changeCount;
    if (win == nullptr) return;
    // The frame stays, and the cells take the window's interior attribute in place of any colours
    // set one by one.
    for (int row = 1; row < win->h - 1; ++row)
        for (int column = 1; column < win->w - 1; ++column)
            SetWindowCell(*win, column, row, {kBlank, win->interiorAttribute});
    win->cursorColumn = win->cursorRow = 0;
}

// The terminal's text cursor is hidden for the whole run (the program only ever hides
// it); the command shell gets the terminal's own cursor back with the terminal.
void WinShowCursor(int) {}

void WinPutChar(int column, int row, std::uint8_t character, std::uint8_t attribute) {
    Window* win = ActiveWindow();
    ++changeCount;
    if (win == nullptr || !InInterior(*win, column, row)) return;
    SetWindowCell(*win, column + 1, row + 1, {character, attribute});
}

void WinPutText(int column, int row, std::string_view text) { PutInteriorText(column, row, text, nullptr); }

void WinPutTextAttr(int column, int row, std::string_view text, std::uint8_t attribute) {
    PutInteriorText(column, row, text, &attribute);
}

void ScreenPutText(int column, int row, std::string_view text) {
    ++changeCount;
    // The start must be on the screen, but the text may run on: past the last column it continues
    // at column 0 of the next row, and it ends at the last cell of the screen.
    if (!OnScreen(column, row)) return;
    std::size_t cell = Index(column, row);
    for (char c : text) {
        if (cell >= screen.size()) return;
        const int x = static_cast<int>(cell % kScreenColumns);
        const int y = static_cast<int>(cell / kScreenColumns);
        ChangeScreenCell(x, y, [c](Cell& target) { target.character = static_cast<std::uint8_t>(c); });
        ++cell;
    }
}

void ScreenFill(std::uint8_t character, std::uint8_t attribute) {
    ++changeCount;
    // Goes through the topmost cell like any direct write, so it overwrites the contents and
    // frames stored in shown windows. Background cells under a window are untouched and reappear
    // when it is hidden.
    for (int row = 0; row < kScreenRows; ++row)
        for (int column = 0; column < kScreenColumns; ++column)
            ChangeScreenCell(column, row, [&](Cell& target) { target = {character, attribute}; });
}

void ScreenSetAttr(int column, int row, int width, int height, std::uint8_t attribute) {
    ++changeCount;
    // A width or height below 1 counts as 1. The loops clip to the screen, so column -2 with width
    // 5 colours columns 0 to 2.
    width = std::max(width, 1);
    height = std::max(height, 1);
    for (int y = std::max(row, 0); y < std::min(row + height, kScreenRows); ++y)
        for (int x = std::max(column, 0); x < std::min(column + width, kScreenColumns); ++x)
            ChangeScreenCell(x, y, [attribute](Cell& target) { target.attribute = attribute; });
}

void ScreenLine(int column, int row, int horizontalLength, int verticalLength, std::uint8_t attribute, int joins,
                int weight) {
    ++changeCount;
    const bool horizontal = verticalLength == 0;
    const int length = horizontal ? horizontalLength : verticalLength;
    // Exactly one of the two lengths may be non-zero. A negative length draws nothing either.
    if (length <= 0 || (!horizontal && horizontalLength != 0)) return;
    for (int i = 0; i < length; ++i) {
        std::uint8_t character = LineCharacter(horizontal, weight);
        if (i == 0) character = LineJunction(horizontal ? LineEnd::Left : LineEnd::Top, joins, weight);
        // Tested after the start, so a line of length 1 gets the right or bottom junction.
        if (i == length - 1) character = LineJunction(horizontal ? LineEnd::Right : LineEnd::Bottom, joins, weight);
        const int x = horizontal ? column + i : column;
        const int y = horizontal ? row : row + i;
        // Clipped cell by cell, so junctions belong to the true ends: a line that begins off the
        // screen shows no starting junction.
        if (OnScreen(x, y)) ChangeScreenCell(x, y, [&](Cell& target) { target = {character, attribute}; });
    }
}

// Returns a reference into the live screen, so its value follows later changes; a position outside
// gives a fixed default cell instead.
const Cell& ScreenCell(int column, int row) {
    static const Cell outside{};
    return OnScreen(column, row) ? screen[Index(column, row)] : outside;
}

std::string ScreenRowText(int row) {
    if (row < 0 || row >= kScreenRows) return {};
    std::string bytes;
    for (int column = 0; column < kScreenColumns; ++column)
        bytes.push_back(static_cast<char>(screen[Index(column, row)].character));
    return cp437::ToUtf8(bytes);
}

std::string ScreenRowAttributes(int row) {
    if (row < 0 || row >= kScreenRows) return {};
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (int column = 0; column < kScreenColumns; ++column) {
        std::uint8_t a = screen[Index(column, row)].attribute;
        // Two digits a cell, high half first: attribute 0x1F becomes "1F", and column c begins at
        // position 2 * c.
        text.push_back(kHex[a >> 4]);
        text.push_back(kHex[a & 0x0F]);
    }
    return text;
}

void ResetToolbox() {
    windows.fill(Window{});
    nextSlot = 1;
    // Old handles remain in the stack array, but a count of zero puts them out of use.
    shownCount = 0;
    background.fill(Cell{});
    screen.fill(Cell{});
    // The count goes on rising instead of returning to zero, so a reader who compares it with an
    // earlier value notices the reset.
    ++changeCount;
    ResetKeyboard();
}

int VideoMode() { return videoMode; }

// Does not compose the screen. Shadows already shown take on the new mode when their cells are
// next composed.
void KeepVideoMode(int mode) { videoMode = mode; }

const ScreenCells& ComposedScreen() { return screen; }
std::uint64_t ScreenChangeCount() { return changeCount; }
