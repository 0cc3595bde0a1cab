// Not built yet: stands in until the real operations land.
#include "not_built/not_built.h"
#include "station/file_service.h"

FileServiceBackend& FileService() { NotBuilt("FileService"); }
void InstallFileService(std::unique_ptr<FileServiceBackend>) { NotBuilt("InstallFileService"); }
std::unique_ptr<FileServiceBackend> MakeRealFileService() { NotBuilt("MakeRealFileService"); }
void InstallCriticalErrorHandler(CriticalErrorHandler) { NotBuilt("InstallCriticalErrorHandler"); }
bool IsDeviceOrNetworkError(int) { NotBuilt("IsDeviceOrNetworkError"); }
