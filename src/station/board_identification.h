// Which network adapter board the station has.
#pragma once

#include <string_view>

int IdentifyBoard();
std::string_view BoardTitle(int boardCode);
