// The watch over the adapter under test: which adapter it is, read once at start-up,
// and its link and error counters, read at start-up and after every complete endurance
// cycle. What changed since the start shows on the screen and goes into the adapter file
// on the server. Nothing it finds ends a run: it is evidence beside the verdict.
#pragma once

#include <string>

// At start-up, once the screen is built: names the adapter, takes the first reading,
// shows it and writes the adapter file.
void StartAdapterWatch();
// After every complete endurance cycle: a new reading, shown, and written when it
// changed or a minute has passed.
void WatchAdapter();
