// The report's signal handlers and the notes of its temporary files. Only
// async-signal-safe calls run in a handler; the notes are plain buffers, written only
// while the stop signals wait (StopSignalsHeld), so a handler never sees half of one.
#include "report/report_signals.h"

#include <fcntl.h>
#include <limits.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "platform/fuse_removal.h"

namespace {

// The probe and at most four outputs at once; the rest is room.
constexpr int kMostTemporaryFiles = 8;

struct TemporaryFile {
    bool used = false;
    int folder = AT_FDCWD;
    int fd = -1;
    char name[PATH_MAX] = {};
};

std::array<TemporaryFile, kMostTemporaryFiles> temporaryFiles;
volatile sig_atomic_t stopRequested = 0;

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t StopSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signalNumber : kStopSignals) sigaddset(&set, signalNumber);
    return set;
}

void RemoveTemporaryFiles() {
    bool closed = false;
    for (TemporaryFile& file : temporaryFiles) {
        if (!file.used || file.fd < 0) continue;
        ::close(file.fd);
        closed = true;
    }
    // A FUSE client that still counts a removed file open keeps it as a hidden copy.
    if (closed) {
        timespec settle{0, static_cast<long>(kCloseSettleNanoseconds)};
        ::nanosleep(&settle, nullptr);
    }
    for (TemporaryFile& file : temporaryFiles)
        if (file.used) ::unlinkat(file.folder, file.name, 0);
}

void EndBySignal(int signalNumber) {
    RemoveTemporaryFiles();
    struct sigaction original {};
    original.sa_handler = SIG_DFL;
    sigemptyset(&original.sa_mask);
    for (int stopSignal : kStopSignals) ::sigaction(stopSignal, &original, nullptr);
    // Held while the handler runs, it ends the process as soon as the handler returns.
    ::raise(signalNumber);
}

void NoteStopOrEnd(int signalNumber) {
    if (stopRequested) EndBySignal(signalNumber);
    stopRequested = 1;
}

void Catch(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = StopSignalSet();
    // A first signal to the watch must fail no file operation of its round; its waits
    // (nanosleep) end at a signal all the same.
    action.sa_flags = SA_RESTART;
    for (int signalNumber : kStopSignals) ::sigaction(signalNumber, &action, nullptr);
}

}  // namespace

void CatchSignalsOfOneReport() { Catch(EndBySignal); }

void CatchSignalsOfWatch() { Catch(NoteStopOrEnd); }

bool StopRequested() { return stopRequested != 0; }

StopSignalsHeld::StopSignalsHeld() {
    sigset_t stop = StopSignalSet();
    ::sigprocmask(SIG_BLOCK, &stop, &before_);
}

StopSignalsHeld::~StopSignalsHeld() { ::sigprocmask(SIG_SETMASK, &before_, nullptr); }

int NoteTemporaryFile(int folder, const char* name, int fd) {
    std::size_t length = std::strlen(name);
    if (length >= sizeof TemporaryFile::name) return -1;
    for (int note = 0; note < kMostTemporaryFiles; ++note) {
        TemporaryFile& file = temporaryFiles[note];
        if (file.used) continue;
        file.folder = folder;
        file.fd = fd;
        std::memcpy(file.name, name, length + 1);
        file.used = true;
        return note;
    }
    return -1;
}

void ForgetTemporaryDescriptor(int note) {
    if (note >= 0) temporaryFiles[note].fd = -1;
}

void ForgetTemporaryFile(int note) {
    if (note >= 0) temporaryFiles[note] = TemporaryFile{};
}
