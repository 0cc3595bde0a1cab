// The station's adapter file: adapter/<the status file's name> in the start directory,
// beside the status folder and not in it, since other tools read every file there as a
// status line. Replaced whole or not at all, as the status line is, also on a full disk.
#pragma once

#include <cstddef>

#include "formats/adapter_record.h"

// Makes the folder (result ignored: it exists after the first run) and the room that
// lets a later record of up to `bytes` be written on a full server disk.
void ReserveAdapterFileRoom(std::size_t bytes);
// True once the record is on the server whole; false leaves the old one.
bool WriteAdapterFile(const AdapterRecord& record);
