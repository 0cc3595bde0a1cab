// The adapter file under its folder, written through the never-torn file write.
#include "results/adapter_file.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/file_service.h"
#include "results/never_torn_file.h"
#include "state/run_state.h"

namespace {

constexpr std::string_view kAdapterFolder = "adapter";
constexpr std::string_view kStatusFolder = "status/";
// The least room made: what a record without the driver's lines never exceeds.
constexpr std::size_t kLongestFirstAdapterRecord = 2048;

// The status file's own name, as the status line's writer forms it.
std::string AdapterFileName() {
    const std::string& status = runState.statusPath;
    if (status.compare(0, kStatusFolder.size(), kStatusFolder) != 0) return "";
    return status.substr(kStatusFolder.size());
}

}  // namespace

void ReserveAdapterFileRoom(std::size_t bytes) {
    std::string name = AdapterFileName();
    if (!IsNeverTornFileName(name)) return;
    FileService().MakeDirectory(std::string(kAdapterFolder));
    ReserveNeverTornRoom(std::string(kAdapterFolder), name, std::max(bytes, kLongestFirstAdapterRecord));
}

bool WriteAdapterFile(const AdapterRecord& record) {
    std::string content = FormatAdapterRecord(record);
    return !content.empty() && WriteNeverTornFile(std::string(kAdapterFolder), AdapterFileName(), content);
}
