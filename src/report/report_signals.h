// keldo-report's signals, and the files it makes for a moment: the clock probe in the
// test directory and each output before it is renamed into place. SIGINT, SIGTERM and
// SIGHUP end a report; each such file is noted here while it exists, in fixed buffers,
// so that a signal's end removes it before the process goes.
#pragma once

#include <signal.h>

// One report: a signal removes the noted files, then ends the process by that signal,
// so that its parent sees how it ended.
void CatchSignalsOfOneReport();
// The watch: a first signal asks it to stop once the round under way is written; a
// second one ends it at once, as for one report.
void CatchSignalsOfWatch();
bool StopRequested();

// While one lives, the stop signals wait. A noted file is made, renamed or removed
// under one, so that no signal falls between the file and its note.
class StopSignalsHeld {
public:
    StopSignalsHeld();
    ~StopSignalsHeld();
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

private:
    sigset_t before_;
};

// `name` in the open folder `folder` (AT_FDCWD: a path), open as `fd` (-1: closed); the
// number of its note, or -1 when the name is too long or every note is taken.
int NoteTemporaryFile(int folder, const char* name, int fd);
// Its descriptor is about to be closed by its owner.
void ForgetTemporaryDescriptor(int note);
// It was renamed or removed. A note of -1 is none.
void ForgetTemporaryFile(int note);
