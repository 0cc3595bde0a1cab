// The watch over the adapter under test: which adapter it is and what its driver says
// of itself (with the driver's online self-test when /s=y asks for it), read once at
// start-up, and its link, error counters, the driver's own counters and the PCI Express
// error totals, read at start-up and after every complete endurance cycle. What changed since the start shows on the screen and goes into the adapter file
// on the server. Nothing it finds ends a run: it is evidence beside the verdict.
#pragma once

#include <string>

// At start-up, once the screen is built: names the adapter, runs the self-test when asked
// (before the first reading, so that what the test counts is no growth), takes the
// first reading, shows it and writes the adapter file.
void StartAdapterWatch();
// After every complete endurance cycle: a new reading, shown, and written when it
// changed or a minute has passed.
void WatchAdapter();
