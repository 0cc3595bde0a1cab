// A small file in a shared folder on the server whose content is replaced whole or not
// at all, also on a full server disk: a reader, or a station that dies mid-write, finds
// the old content or the new one. Only the last way round a full disk, the rewrite in
// place, could leave the new content's start over the old one's rest, when the server
// fails inside it; never an empty or a shorter file.
//
// How: the new content is written to a hidden file beside the target, synced to the
// server, and renamed over the target. The hidden file is the target's spare when there
// is one (made ahead while the disk had room and filled, so that writing into it needs
// no new block); otherwise a new hidden file. When the server refuses both (a full disk,
// no rights) but still answers, the target itself is rewritten in place from its start
// and cut to the content's length only after the whole content is there, so it is never
// shorter than the content. The ways round a failure are tried without the
// critical-error dialog; only a server that does not answer is a question for the user,
// asked at its first silence (Enter tries the whole write again).
//
// Hidden names (the folder's own, never a target's): ".spare-NAME" and
// ".new-NAME-PID". Every end of the program removes the spares this process made.
//
//   ReserveNeverTornRoom("adapter", "0a1b2c");               // at start-up
//   if (!WriteNeverTornFile("adapter", "0a1b2c", text)) ...  // the old content stands
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The spare's size unless asked for more: larger than a status line, and one block on
// any disk. A content longer than the spare still works while the disk has room.
inline constexpr std::size_t kNeverTornSpareBytes = 256;

// A name that can be a target: not empty, no leading dot (the hidden names), no "/" and
// no control character, so a target never leads outside its folder.
bool IsNeverTornFileName(std::string_view name);

// Makes the target's spare (at least `bytes` long) while the disk has room; a stale one
// of an ended run is replaced. Quiet: a failure only leaves no spare.
void ReserveNeverTornRoom(const std::string& folder, const std::string& name,
                          std::size_t bytes = kNeverTornSpareBytes);

// Replaces the content of folder/name with `content`; true once it is on the server
// whole. False leaves the old content (or, after an in-place rewrite that failed part
// way, at least as many bytes as either content had). A target that does not yet exist
// is created, except on a disk that has no room for it. Without `keepSpare` no spare is
// made for the next write: for a file too large to keep twice.
bool WriteNeverTornFile(const std::string& folder, const std::string& name, std::string_view content,
                        bool keepSpare = true);
