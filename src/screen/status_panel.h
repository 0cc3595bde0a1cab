// The status panel in the header window.
#pragma once

void ShowStatusPanel();
