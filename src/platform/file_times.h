// A file's times through its open stream: the last-write time read and set,
// and the system's conversion between universal and local time.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/file_id.h"

// A moment as seconds and nanoseconds since 1970-01-01 00:00:00: universal
// time, or (from local_time_of) the local wall clock read as if universal.
struct FileTime {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
};

inline bool is_later(const FileTime& a, const FileTime& b) {
  return a.seconds != b.seconds ? a.seconds > b.seconds : a.nanoseconds > b.nanoseconds;
}

// The last-write time of the stream's file. Returns false on failure, with
// errno; with errno 0 where the stream has no file that holds a time (a
// stream in memory; on Windows a pipe or a device).
bool last_write_time(std::FILE* stream, FileTime& time);

// Writes out what the stream holds, then sets its file's last-write time,
// leaving the access time as it was (and the creation time, on Windows). A
// file system that answers success and keeps nothing (exFAT and FAT through
// FUSE) is found out at the first call on each file system and given both
// times from then on; where it keeps neither, the call fails with ENOTSUP.
// `file` is the file's identity where known (its volume tells the file
// system); files of unknown identity are taken as all on one file system.
// A time the system cannot hold fails with EOVERFLOW. Returns false on
// failure, with errno.
bool set_last_write_time(std::FILE* stream, const FileTime& time, const FileId& file = FileId{});

// Universal time to the local wall clock and back, with the time zone's
// offset in effect when the run started (as Windows converts file times with
// the current bias), so that a time converted there and back is the very
// time it was, in any zone and across a daylight-saving change. Returns
// false when the offset cannot be known.
bool local_time_of(const FileTime& universal, FileTime& local);
bool universal_time_of(const FileTime& local, FileTime& universal);
