// The corruption report: when a block read back differs from what was written, one
// plain-text file in verify/ beside status/ tells where, which bits and which way, so a
// technician can tell a bad write path from a bad read path or an unstable adapter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file_service.h"

struct VerifyEvidence {
    const char* test = "";       // "endurance" or "performance"
    FileHandle file = kNoFile;   // still open, for the second read of the block
    const std::uint8_t* expected = nullptr;
    const std::uint8_t* received = nullptr;  // what the first read brought
    std::size_t blockSize = 0;
    long cycle = -1;             // endurance cycle of the run, counted from 1; -1: none
    long pass = -1;              // pass within the cycle or read loop, from 0
};

// Reads the block once more, compares again and writes the report. Whatever fails here
// is dropped: the failure path that follows stays exactly as it would be without it.
void ReportVerifyFailure(const VerifyEvidence& evidence);

// The report's text and file name, apart from the file work (for tests).
enum class SecondReadVerdict { SameWrongData, CorrectOnSecondRead, DifferentWrongData, SecondReadFailed };
std::string VerifyReportText(const VerifyEvidence& evidence, const std::uint8_t* secondRead, long secondReadBytes);
std::string VerifyReportName(int attempt);
