// The speed bar in the board window.
#pragma once

void ShowSpeedBar();
