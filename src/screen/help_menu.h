// The help menu over the nine help topics.
#pragma once

enum class HelpMode { Returning, Exiting };
// Exiting mode ends the program (exit code 255) when the menu is left.
void ShowHelpMenu(HelpMode mode);
