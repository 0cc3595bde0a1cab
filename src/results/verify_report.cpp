// The corruption report. The second read goes through the same open file at offset 0,
// as the failed read did; the report is created new (never over an earlier one) and
// synced, and nothing of it can delay or replace the failure that follows.
#include "results/verify_report.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "state/run_state.h"

namespace {

constexpr const char* kReportDirectory = "verify";
// Two rows of HexDump, which prints 16 bytes a row.
constexpr std::size_t kDumpBytes = 32;
constexpr int kMaxNameAttempts = 100;

// Apart from the caller's buffers, so the second read leaves the expected and first received bytes
// intact for the comparison. Its size is the largest block ReportVerifyFailure accepts.
alignas(4096) std::array<std::uint8_t, kEnduranceBlockBytes> secondReadBlock;

std::string Format(const char* format, auto... values) {
    char text[160];
    int length = std::snprintf(text, sizeof text, format, values...);
    return std::string(text, length < 0 ? 0 : static_cast<std::size_t>(length));
}

// The length is checked first: after a short or failed read the buffer's rest is not from this
// read and must not be compared. Expected and received already differ when this is called, so at
// most one of the two comparisons can match.
SecondReadVerdict JudgeSecondRead(const VerifyEvidence& e, const std::uint8_t* second, long bytes) {
    if (bytes != static_cast<long>(e.blockSize)) return SecondReadVerdict::SecondReadFailed;
    if (std::memcmp(second, e.expected, e.blockSize) == 0) return SecondReadVerdict::CorrectOnSecondRead;
    if (std::memcmp(second, e.received, e.blockSize) == 0) return SecondReadVerdict::SameWrongData;
    return SecondReadVerdict::DifferentWrongData;
}

const char* VerdictText(SecondReadVerdict verdict) {
    switch (verdict) {
    case SecondReadVerdict::SameWrongData:
        return "same wrong data again (the server holds bad data: the write path)";
    case SecondReadVerdict::CorrectOnSecondRead:
        return "correct on second read (the data came back wrong: the read path)";
    case SecondReadVerdict::DifferentWrongData:
        return "different wrong data (unstable)";
    case SecondReadVerdict::SecondReadFailed:
        break;
    }
    return "the second read failed or came back short";
}

// `to` is exclusive and may cut the last row short. Row labels are offsets in the block, in hex,
// so `from` should be a multiple of 16.
std::string HexDump(const std::uint8_t* block, std::size_t from, std::size_t to) {
    std::string text;
    for (std::size_t row = from; row < to; row += 16) {
        text += Format("  %06zx ", row);
        for (std::size_t i = row; i < row + 16 && i < to; ++i) text += Format(" %02x", block[i]);
        text += "\n";
    }
    return text;
}

}  // namespace

// Attempt 0 gives the plain name, attempt 1 ends in "-2", attempt 2 in "-3".
std::string VerifyReportName(int attempt) {
    const ServerDateTime& t = runState.serverNow;
    // The clock's year has two digits: 79 becomes 2079, 80 becomes 1980.
    int year = t.year < 80 ? 2000 + t.year : 1900 + t.year;
    std::string name = Format("%s/%s-%04d%02d%02d-%02d%02d%02d", kReportDirectory, runState.BOARDNR.c_str(), year,
                              t.month, t.day, t.hour, t.minute, t.second);
    if (attempt > 0) name += Format("-%d", attempt + 1);
    return name + ".txt";
}

std::string VerifyReportText(const VerifyEvidence& e, const std::uint8_t* second, long secondBytes) {
    // The block size is no valid offset, so it stands for "no difference yet".
    std::size_t first = e.blockSize;
    std::size_t differing = 0;
    unsigned bits = 0;
    for (std::size_t i = 0; i < e.blockSize; ++i) {
        unsigned difference = e.expected[i] ^ e.received[i];
        if (difference == 0) continue;
        if (first == e.blockSize) first = i;
        ++differing;
        // Gathers each bit position that was wrong anywhere: 0x41 read as 0x43 and 0x10 read as
        // 0x90 give 0x82. A single bit here points to one stuck line.
        bits |= difference;
    }
    const ServerDateTime& t = runState.serverNow;
    std::uint32_t total = runState.totalBytes;
    std::string text = "KELDO verify failure report\n\n";
    text += Format("station:           %s (connection %u)\n", runState.BOARDNR.c_str(), runState.connectionNumber);
    text += Format("server time:       %02d.%02d.%02d %02d:%02d:%02d\n", t.day, t.month, t.year, t.hour, t.minute,
                   t.second);
    text += Format("test:              %s", e.test);
    if (e.cycle >= 0) text += Format(", cycle %ld", e.cycle);
    if (e.pass >= 0) text += Format(", pass %ld", e.pass);
    text += "\n";
    text += Format("block size:        %zu bytes, at offset 0 of the file\n", e.blockSize);
    // Groups of three digits: 12345678 prints as 12.345.678. The millions are not split again, so
    // the 32-bit maximum prints as 4294.967.295.
    text += Format("bytes counted:     %lu.%03lu.%03lu\n", static_cast<unsigned long>(total / 1000000u),
                   static_cast<unsigned long>(total % 1000000u / 1000u), static_cast<unsigned long>(total % 1000u));
    if (differing == 0) {
        text += "no difference found in the block handed over\n";
        return text;
    }
    text += Format("first difference:  offset %zu (0x%zx)\n", first, first);
    text += Format("differing bytes:   %zu\n", differing);
    text += Format("differing bits:    0x%02x (OR of expected XOR received over the block)\n", bits);
    // Starts about half a dump before the first difference, rounded down to a full row: offset 100
    // gives 84, then 80, so bytes 80 to 111 are shown. Rounding loses at most 15 bytes, so the
    // difference stays inside the window.
    std::size_t from = first >= kDumpBytes / 2 ? (first - kDumpBytes / 2) & ~std::size_t{15} : 0;
    std::size_t to = from + kDumpBytes < e.blockSize ? from + kDumpBytes : e.blockSize;
    text += "expected:\n" + HexDump(e.expected, from, to);
    text += "received:\n" + HexDump(e.received, from, to);
    text += Format("second read:       %s\n", VerdictText(JudgeSecondRead(e, second, secondBytes)));
    return text;
}

void ReportVerifyFailure(const VerifyEvidence& e) {
    if (e.blockSize == 0 || e.blockSize > secondReadBlock.size()) return;
    // Stays -1 when the seek fails, which JudgeSecondRead reports as a failed second read.
    long secondBytes = -1;
    if (FileSeek(e.file, 0)) secondBytes = FileRead(e.file, secondReadBlock.data(), e.blockSize);
    std::string text = VerifyReportText(e, secondReadBlock.data(), secondBytes);

    // The result is not checked: if the directory cannot be used, the open below fails and ends
    // the report.
    FileService().MakeDirectory(kReportDirectory);
    FileHandle report = kNoFile;
    for (int attempt = 0; attempt < kMaxNameAttempts && report == kNoFile; ++attempt) {
        report = FileOpen(VerifyReportName(attempt), kOpenWrite | kOpenCreate | kOpenExclusive, 0644);
        // Just a name already taken is worth another attempt; any other error would meet the next
        // name too.
        if (report == kNoFile && FileService().LastError() != EEXIST) return;
    }
    if (report == kNoFile) return;
    FileWrite(report, text.data(), text.size());
    FileService().Sync(report);
    FileClose(report);
}
