// The speed bar in the board window.
#pragma once

#include <string>

void ShowSpeedBar();

// The board window's title: the board the probes found; when they found nothing, the
// adapter as the kernel names it; when nothing names it either, the unknown board.
std::string AdapterTitle(int boardCode);
