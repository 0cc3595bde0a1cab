// Which file-service backend is in use, and the critical-error question: whether an
// operation that failed with an error of the device or network kind is tried again.
#include "platform/file_service.h"

#include <time.h>

#include <cerrno>
#include <csignal>
#include <utility>

#include "platform/system_file_calls.h"

namespace {

// Null means the real backend is in use; FileService looks here on each call, so an installation
// takes effect at the next operation.
std::unique_ptr<FileServiceBackend> installedBackend;
CriticalErrorHandler criticalErrorHandler = nullptr;
// Of this type so that a signal handler can read it while the main code is storing a new second.
volatile std::sig_atomic_t operationStartSecond = 0;

// Never destroyed: what other statics give back as the process ends (a connection
// claim) still finds it there.
FileServiceBackend& RealFileService() {
    static FileServiceBackend* const real = MakeRealFileService().release();
    return *real;
}

}  // namespace

FileServiceBackend& FileService() {
    if (installedBackend) return *installedBackend;
    return RealFileService();
}

// The backend installed before is destroyed here, so a reference taken earlier from FileService
// must not be used afterwards.
void InstallFileService(std::unique_ptr<FileServiceBackend> backend) { installedBackend = std::move(backend); }

std::unique_ptr<FileServiceBackend> MakeRealFileService() { return MakeFileServiceOver(OperatingSystemFileCalls()); }

void NoteFileOperationStart() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    operationStartSecond = static_cast<std::sig_atomic_t>(now.tv_sec);
}

int FileOperationStartSecond() { return operationStartSecond; }

void InstallCriticalErrorHandler(CriticalErrorHandler handler) { criticalErrorHandler = handler; }

// The handler is saved and put back by the destructor, so these objects may nest as long as they
// end in reverse order.
WithoutCriticalErrorDialog::WithoutCriticalErrorDialog() : saved_(criticalErrorHandler) { criticalErrorHandler = nullptr; }

WithoutCriticalErrorDialog::~WithoutCriticalErrorDialog() { criticalErrorHandler = saved_; }

bool IsDeviceOrNetworkError(int errorNumber) {
    switch (errorNumber) {
        case EIO:
        case ENXIO:
        case ENODEV:
        case ENOTCONN:
        case ECONNRESET:
        case ECONNABORTED:
        case ETIMEDOUT:
        case EHOSTDOWN:
        case EHOSTUNREACH:
        case ENETDOWN:
        case ENETUNREACH:
        case ESTALE:
        case ENOLINK:
        case EREMOTEIO:
            return true;
        default:
            return false;
    }
}

bool CriticalErrorAsksRetry(int errorNumber) {
    // The kind of error is checked before the handler runs, so the user is not asked about
    // something like ENOENT.
    if (criticalErrorHandler == nullptr || !IsDeviceOrNetworkError(errorNumber)) return false;
    return criticalErrorHandler(errorNumber);
}

bool FileWriteWhole(FileHandle file, std::string_view bytes) {
    while (!bytes.empty()) {
        long written = FileWrite(file, bytes.data(), bytes.size());
        // A count of 0 is a failure too, since without progress the loop would never end. A short
        // count goes on with the rest: 4 of 10 bytes written leaves 6 for the next call.
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}
