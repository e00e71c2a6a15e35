// Pieces carry the container's last-write time at two-second precision, in
// every time zone.
#include <fcntl.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

class PieceSplitStamps : public ToolRun {
 protected:
  void set_times(const std::string& name, timespec modified, timespec accessed) const {
    const timespec times[2] = {accessed, modified};
    ASSERT_EQ(utimensat(AT_FDCWD, path(name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
  }
  struct stat file_times(const std::string& name) const {
    struct stat status {};
    EXPECT_EQ(stat(path(name).c_str(), &status), 0) << name;
    return status;
  }
  // Writes a container with an empty piece, one small enough to stay in a
  // stream's buffer and one larger than any, last written at `modified`.
  void write_container(timespec modified) {
    write_file("t.bin", container_bytes({0, 100, 32767}, pattern(100, 1) + pattern(32767, 2)));
    set_times("t.bin", modified, {1'000'000'000, 0});
  }
  void expect_pieces_at(std::time_t seconds) const {
    for (const char* piece : {"t_01.bin", "t_02.bin", "t_03.bin"}) {
      SCOPED_TRACE(piece);
      const timespec modified = modified_time(file_times(piece));
      EXPECT_EQ(modified.tv_sec, seconds);
      EXPECT_EQ(modified.tv_nsec, 0);
    }
  }
};

constexpr std::time_t utc(int year, int month, int day, int hour, int minute, int second) {
  // Days from 1970-01-01, for the Gregorian dates the tests use.
  const int y = year - (month <= 2);
  const int era = y / 400;
  const int year_of_era = y - era * 400;
  const int day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  const std::time_t days = era * 146097 + day_of_era - 719468;
  return days * 86400 + hour * 3600 + minute * 60 + second;
}

// Zones as POSIX rules, so no time-zone database is needed.
const char* const zones[] = {
    "TZ=UTC0",
    "TZ=CET-1CEST,M3.5.0,M10.5.0/3",  // daylight saving, Central Europe
    "TZ=IST-5:30",                    // half-hour offset
    "TZ=NST3:30NDT,M3.2.0,M11.1.0",   // half-hour offset and daylight saving
};

TEST_F(PieceSplitStamps, PiecesGetTheContainersTimeInEveryZone) {
  const std::time_t moments[] = {
      utc(2024, 7, 15, 12, 34, 56),  // summer
      utc(2024, 1, 15, 3, 4, 6),     // winter
      // 02:30 local, twice, in Central Europe: the hour the change to winter time repeats.
      utc(2024, 10, 27, 0, 30, 0),
      utc(2024, 10, 27, 1, 30, 0),
  };
  for (const char* zone : zones) {
    for (const std::time_t moment : moments) {
      SCOPED_TRACE(std::string(zone) + " at " + std::to_string(moment));
      write_container({moment, 0});
      ASSERT_EQ(run({"t.bin"}, {zone}).status, 0);
      expect_pieces_at(moment);
    }
  }
}

TEST_F(PieceSplitStamps, AnOddSecondOrAFractionGoesDownToTheEvenSecond) {
  for (const char* zone : zones) {
    SCOPED_TRACE(zone);
    write_container({utc(2030, 3, 9, 8, 7, 5), 999'999'999});
    ASSERT_EQ(run({"t.bin"}, {zone}).status, 0);
    expect_pieces_at(utc(2030, 3, 9, 8, 7, 4));
  }
}

TEST_F(PieceSplitStamps, AnExistingPieceIsStampedAndNoOtherTimeIsSet) {
  const std::time_t moment = utc(2019, 5, 4, 3, 2, 0);
  const timespec old_access = {utc(2002, 2, 2, 2, 2, 2), 0};
  write_container({moment, 0});
  write_file("t_02.bin", "old content");
  set_times("t_02.bin", {utc(2001, 1, 1, 1, 1, 1), 0}, old_access);
  const struct stat container_before = file_times("t.bin");

  ASSERT_EQ(run({"t.bin"}, {zones[1]}).status, 0);
  expect_pieces_at(moment);
  // The access time is not set (looked at before reading the piece updates
  // it), and the container's times are not set. Wine itself reads a file
  // it opens, which refreshes an old access time.
  for (const char* piece : {"t_01.bin", "t_02.bin", "t_03.bin"}) {
    EXPECT_NE(accessed_time(file_times(piece)).tv_sec, moment) << piece;
  }
  if (!target().windows) EXPECT_EQ(accessed_time(file_times("t_02.bin")).tv_sec, old_access.tv_sec);
  EXPECT_EQ(modified_time(file_times("t.bin")).tv_sec, modified_time(container_before).tv_sec);
  EXPECT_EQ(modified_time(file_times("t.bin")).tv_nsec, modified_time(container_before).tv_nsec);
  EXPECT_EQ(read_file("t_02.bin"), pattern(100, 1));
}

// Past 2038 a 32-bit time_t overflows; the DOS format runs to 2107.
TEST_F(PieceSplitStamps, TimesPast2038AreCarriedExactly) {
  for (const std::time_t moment : {utc(2040, 2, 29, 6, 30, 10), utc(2107, 12, 31, 23, 59, 58)}) {
    SCOPED_TRACE(moment);
    write_container({moment, 0});
    const RunResult result = run({"t.bin"}, {zones[0]});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    expect_pieces_at(moment);
  }
}

TEST_F(PieceSplitStamps, OutOfRangeTimesLeaveThePiecesTheirWriteTime) {
  const std::time_t out_of_range[] = {
      utc(1979, 12, 31, 12, 0, 0),
      utc(2108, 1, 1, 12, 0, 0),
  };
  for (const std::time_t moment : out_of_range) {
    SCOPED_TRACE(moment);
    write_container({moment, 0});
    const std::time_t before = std::time(nullptr);
    const RunResult result = run({"t.bin"}, {zones[0]});
    const std::time_t after = std::time(nullptr);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    for (const char* piece : {"t_01.bin", "t_02.bin", "t_03.bin"}) {
      const std::time_t written = modified_time(file_times(piece)).tv_sec;
      EXPECT_GE(written, before - 1) << piece;
      EXPECT_LE(written, after + 1) << piece;
    }
  }
}

// The DOS range, 1980-01-01 00:00:00 to 2107-12-31 23:59:58, is one of
// local time: its edges fall elsewhere in universal time in every other zone.
TEST_F(PieceSplitStamps, TheRangeEdgesAreLocalTime) {
  const struct {
    const char* zone;
    std::time_t moment;
    bool carried;
  } cases[] = {
      {"TZ=CET-1", utc(1979, 12, 31, 23, 0, 0), true},  // 1980-01-01 00:00:00 local
      {"TZ=CET-1", utc(1979, 12, 31, 22, 59, 58), false},
      {"TZ=CET-1", utc(2107, 12, 31, 22, 59, 58), true},  // 2107-12-31 23:59:58 local
      {"TZ=CET-1", utc(2107, 12, 31, 23, 0, 0), false},
      {"TZ=EST5", utc(1980, 1, 1, 5, 0, 0), true},
      {"TZ=EST5", utc(1980, 1, 1, 4, 59, 58), false},
      {"TZ=EST5", utc(2108, 1, 1, 4, 59, 58), true},
      {"TZ=EST5", utc(2108, 1, 1, 5, 0, 0), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.moment));
    write_container({c.moment, 0});
    const std::time_t before = std::time(nullptr);
    const RunResult result = run({"t.bin"}, {c.zone});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    if (c.carried) {
      expect_pieces_at(c.moment);
    } else {
      EXPECT_GE(modified_time(file_times("t_02.bin")).tv_sec, before - 1);
    }
  }
}

// The cases that can run only on POSIX targets (tests/CMakeLists.txt).
class PieceSplitStampsPosix : public PieceSplitStamps {};

// exFAT through its FUSE driver keeps no last-write time set alone: the
// pieces and a packed container get their times all the same. On a loop
// device made here; skipped where the machine has none, or no FUSE.
TEST_F(PieceSplitStampsPosix, TimesAreKeptOnExfatThroughFuse) {
  if (target().windows)
    GTEST_SKIP() << "Windows' own exFAT keeps the time; Wine's calls are Linux's";
  NEEDS(installed_program("/usr/sbin/mkfs.exfat", "exfatprogs"));
  NEEDS(installed_program("/usr/sbin/mount.exfat-fuse", "exfat-fuse"));
  NEEDS(installed_program("/usr/sbin/losetup", "mount"));
  NEEDS(root_privileges());
  NEEDS(need(access("/dev/fuse", R_OK | W_OK) == 0 && access("/dev/loop-control", R_OK | W_OK) == 0,
             "/dev/fuse and loop devices"));
  const std::string image = path("exfat.img");
  ASSERT_EQ(truncate((write_file("exfat.img", ""), image).c_str(), 16 << 20), 0);
  ASSERT_EQ(std::system(("/usr/sbin/mkfs.exfat " + image + " >/dev/null 2>&1").c_str()), 0);
  std::filesystem::create_directory(path("mnt"));
  const std::string device_file = path("device");
  NEEDS(need(
      std::system(
          ("/usr/sbin/losetup -f --show " + image + " >" + device_file + " 2>/dev/null").c_str()) ==
          0,
      "a free loop device"));
  std::string device = read_file("device");
  device.erase(device.find_last_not_of("\n") + 1);
  struct Unmount {
    std::string mount;
    std::string device;
    ~Unmount() {
      const int unmounted = std::system(("umount " + mount + " 2>/dev/null").c_str());
      const int detached = std::system(("/usr/sbin/losetup -d " + device + " 2>/dev/null").c_str());
      (void)unmounted;
      (void)detached;
    }
  } unmount{path("mnt"), device};
  ASSERT_EQ(
      std::system(("/usr/sbin/mount.exfat-fuse " + device + " " + path("mnt") + " >/dev/null 2>&1")
                      .c_str()),
      0);

  write_file("mnt/t.bin", container_bytes({1, 2}, "abc"));
  const std::time_t moment = utc(2020, 6, 1, 12, 0, 0);
  set_times("mnt/t.bin", {moment, 0}, {moment, 0});
  RunResult result = run({"mnt/t.bin"}, {zones[0]});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  for (const char* piece : {"mnt/t_01.bin", "mnt/t_02.bin"}) {
    EXPECT_EQ(modified_time(file_times(piece)).tv_sec, moment) << piece;
  }
  std::remove(path("mnt/t.bin").c_str());
  result = run_pack({"mnt/t.bin"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file("mnt/t.bin"), container_bytes({1, 2}, "abc"));
  EXPECT_EQ(modified_time(file_times("mnt/t.bin")).tv_sec, moment);

  // A piece reached through a link into the exFAT mount, from a container
  // on another file system, is looked at on its own file system.
  write_file("u.bin", container_bytes({1, 2}, "abc"));
  set_times("u.bin", {moment, 0}, {moment, 0});
  write_file("mnt/u_02.bin", "old");
  std::filesystem::create_symlink(path("mnt/u_02.bin"), path("u_02.bin"));
  result = run({"u.bin"}, {zones[0]});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file("mnt/u_02.bin"), "bc");
  for (const char* piece : {"u_01.bin", "mnt/u_02.bin"}) {
    EXPECT_EQ(modified_time(file_times(piece)).tv_sec, moment) << piece;
  }
}

}  // namespace
