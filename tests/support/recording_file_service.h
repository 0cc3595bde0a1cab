/*
 * Wraps a FakeFileService and passes each call on to it, adding a text entry to one shared log for
 * opens, reads, writes, seeks, closes, deletes and stopwatch readings. Open ties the handle it got
 * to a file name, and the later calls on that handle look the name up for their entries. A handle
 * therefore has to come from Open for its entries to be readable. The remaining calls go through
 * without a trace, and results and errors are those of the inner service.
 */
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_service.h"
#include "support/fake_file_service.h"

// A file service over the fake that records what reaches it in order: opens,
// transfers, seeks, closes and deletes by file name, the light's texts as written,
// every stopwatch reading, and (through the terminal) every look at the keyboard.
class RecordingFileService final : public FileServiceBackend {
public:
    explicit RecordingFileService(std::unique_ptr<FakeFileService> inner) : inner_(std::move(inner)) {}
    FakeFileService& inner() { return *inner_; }
    // Public, so a test can clear it between phases or add entries of its own in sequence with the
    // file calls.
    std::vector<std::string> log;

    FileHandle Open(const std::string& path, unsigned flags, unsigned mode) override {
        // The inner open goes first because the entry tells whether it failed.
        FileHandle file = inner_->Open(path, flags, mode);
        // Keeps what follows the last slash. Without a slash rfind gives npos, and adding 1 wraps
        // that to 0, so the whole path stays.
        std::string name = path.substr(path.rfind('/') + 1);
        // A handle number that is given out again takes the new file's name here, which is why
        // Close can leave the old entry in place.
        if (file != kNoFile) names_[file] = name;
        log.push_back("open " + name + ((flags & kOpenExclusive) ? " new" : "") + ((flags & kOpenDirect) ? " direct" : "") +
                      (file == kNoFile ? " failed" : ""));
        return file;
    }
    long Read(FileHandle file, void* buffer, std::size_t count) override {
        // Logged before the transfer, so a read that fails leaves its entry too.
        log.push_back("read " + names_[file]);
        return inner_->Read(file, buffer, count);
    }
    long Write(FileHandle file, const void* buffer, std::size_t count) override {
        std::string entry = "write " + names_[file];
        // For this one file name the written text joins the entry, so a test can follow the
        // sequence of its contents and not just the number of writes.
        if (names_[file] == "ampel") entry += " " + std::string(static_cast<const char*>(buffer));
        log.push_back(entry);
        return inner_->Write(file, buffer, count);
    }
    bool Seek(FileHandle file, long offset) override {
        log.push_back("seek " + names_[file] + " " + std::to_string(offset));
        return inner_->Seek(file, offset);
    }
    long Length(FileHandle file) override { return inner_->Length(file); }
    bool Sync(FileHandle file) override { return inner_->Sync(file); }
    bool Truncate(FileHandle file, long length) override { return inner_->Truncate(file, length); }
    bool Close(FileHandle file) override {
        log.push_back("close " + names_[file]);
        return inner_->Close(file);
    }
    void CloseAll() override { inner_->CloseAll(); }
    bool Delete(const std::string& path) override {
        // The path goes in as given, folders included, unlike the shortened name that Open logs.
        log.push_back("delete " + path);
        return inner_->Delete(path);
    }
    bool Rename(const std::string& from, const std::string& to) override { return inner_->Rename(from, to); }
    bool MakeDirectory(const std::string& path) override { return inner_->MakeDirectory(path); }
    bool Exists(const std::string& path) override { return inner_->Exists(path); }
    bool NameFacts(const std::string& path, FileFacts& facts) override { return inner_->NameFacts(path, facts); }
    bool CurrentDirectory(std::string& directory) override { return inner_->CurrentDirectory(directory); }
    bool Facts(FileHandle file, FileFacts& facts) override { return inner_->Facts(file, facts); }
    bool SetPermissions(FileHandle file, unsigned permissions) override { return inner_->SetPermissions(file, permissions); }
    bool SyncData(FileHandle file) override { return inner_->SyncData(file); }
    FileHandle OpenAt(FileHandle folder, const std::string& name, unsigned flags, unsigned mode) override {
        // Opens relative to a folder are neither logged nor entered in names_, so they do not
        // disturb a log that a test compares entry by entry.
        return inner_->OpenAt(folder, name, flags, mode);
    }
    bool FactsAt(FileHandle folder, const std::string& name, FileFacts& facts) override {
        return inner_->FactsAt(folder, name, facts);
    }
    bool DeleteAt(FileHandle folder, const std::string& name) override { return inner_->DeleteAt(folder, name); }
    bool RenameAt(FileHandle folder, const std::string& from, const std::string& to) override {
        return inner_->RenameAt(folder, from, to);
    }
    bool LinkAt(FileHandle folder, const std::string& from, const std::string& to) override {
        return inner_->LinkAt(folder, from, to);
    }
    bool MakeDirectoryAt(FileHandle folder, const std::string& name, unsigned mode) override {
        return inner_->MakeDirectoryAt(folder, name, mode);
    }
    bool RemoveDirectoryAt(FileHandle folder, const std::string& name) override {
        return inner_->RemoveDirectoryAt(folder, name);
    }
    int LastError() override { return inner_->LastError(); }
    std::int32_t StationSeconds() override { return inner_->StationSeconds(); }
    ClockSecondsMs StopwatchClock() override {
        log.push_back("stopwatch");
        return inner_->StopwatchClock();
    }
    int ProcessId() override { return inner_->ProcessId(); }

private:
    std::unique_ptr<FakeFileService> inner_;
    std::map<FileHandle, std::string> names_;
};
