// Text from outside the program (a name in a shared folder) made safe to show: on a
// terminal, in a table, in a page. The one rule for it, shared by whoever shows such text.
#pragma once

#include <string>
#include <string_view>

// Characters that move, hide or reorder text on a terminal or in a page.
bool IsControlOrFormatting(char32_t cp);
// A name from the folder as text that is safe on a terminal and in a table: control and
// formatting characters and bytes that are not UTF-8 become \xNN or \u{NNNN}.
std::string EscapeFileName(std::string_view name);
