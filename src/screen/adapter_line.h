// The adapter's line: how the link stands and what the adapter's counters did since the
// start, on the bottom line of the board window under the speed bar (and in its place on
// the background until the first speed bar makes the window), left of the lamp window.
#pragma once

void ShowAdapterLine();
