// A local wall-clock time in the MS-DOS date and time format: two-second
// resolution, 1980-01-01 00:00:00 to 2107-12-31 23:59:58.
//
//   dos_time: bits 0-4 seconds / 2, bits 5-10 minutes, bits 11-15 hours
//   dos_date: bits 0-4 day, bits 5-8 month, bits 9-15 years since 1980
#pragma once

#include <cstdint>

struct DosStamp {
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0;
};

// A local time read as if it were universal time: seconds since
// 1970-01-01 00:00:00 on the local wall clock.
using LocalSeconds = std::int64_t;

// Packs a local time, rounding an odd second down to the even one below.
// Returns false, leaving stamp as it was, outside 1980 to 2107.
bool pack_dos_stamp(LocalSeconds local, DosStamp& stamp);

// Unpacks a stamp. Returns false for words that name no valid time
// (month 13, February 30, hour 24, ...).
bool unpack_dos_stamp(const DosStamp& stamp, LocalSeconds& local);
