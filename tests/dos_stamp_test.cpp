/*
 * Checks the conversion between local seconds and the two 16-bit words of a DOS stamp, in both
 * directions. Times are built from day numbers, then tested at the edges of 1980 to 2107, on a
 * leap day, and with words that form no valid date or time.
 */
#include "filetime/dos_stamp.h"

#include <gtest/gtest.h>

namespace {

// Local seconds for a wall-clock time, counted as if the clock were universal.
constexpr LocalSeconds at(LocalSeconds days_since_1970, int hour, int minute, int second) {
  return days_since_1970 * 86400 + hour * 3600 + minute * 60 + second;
}
// Days since 1970-01-01: ten years of 365 days and the leap days of 1972 and 1976 make 3652.
constexpr LocalSeconds day_1980_01_01 = 3652;
constexpr LocalSeconds day_2107_12_31 = 50402;
constexpr LocalSeconds day_2024_02_29 = 19782;

TEST(DosStamp, PacksTheWordsBitByBit) {
  // The date word is year minus 1980, month and day (from bits 9, 5 and 0), the time word hour,
  // minute and half the second (from bits 11, 5 and 0). So 0x0021 is month 1, day 1, and second 58
  // is stored as 29.
  const struct {
    LocalSeconds local;
    std::uint16_t dos_time;
    std::uint16_t dos_date;
  } cases[] = {
      {at(day_1980_01_01, 0, 0, 0), 0x0000, 0x0021},     // first representable second
      {at(day_2107_12_31, 23, 59, 58), 0xBF7D, 0xFF9F},  // last representable second
      {at(day_2024_02_29, 13, 45, 30), 13 << 11 | 45 << 5 | 15, 44 << 9 | 2 << 5 | 29},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.local);
    DosStamp stamp;
    ASSERT_TRUE(pack_dos_stamp(c.local, stamp));
    EXPECT_EQ(stamp.dos_time, c.dos_time);
    EXPECT_EQ(stamp.dos_date, c.dos_date);
    LocalSeconds back = 0;
    ASSERT_TRUE(unpack_dos_stamp(stamp, back));
    EXPECT_EQ(back, c.local);
  }
}

TEST(DosStamp, AnOddSecondGoesDownToTheEvenOne) {
  DosStamp stamp;
  ASSERT_TRUE(pack_dos_stamp(at(day_2107_12_31, 23, 59, 59), stamp));
  LocalSeconds back = 0;
  ASSERT_TRUE(unpack_dos_stamp(stamp, back));
  EXPECT_EQ(back, at(day_2107_12_31, 23, 59, 58));
}

TEST(DosStamp, RefusesTimesOutsideTheRange) {
  // One second before the first valid time, the first second of 2108, then 1970 itself and a
  // negative count.
  for (const LocalSeconds local : {at(day_1980_01_01, 0, 0, 0) - 1, at(day_2107_12_31 + 1, 0, 0, 0),
                                   LocalSeconds{0}, LocalSeconds{-86400 * 400}}) {
    SCOPED_TRACE(local);
    // Recognisable values, so that a refused call that still wrote to the stamp would show.
    DosStamp stamp{0x1234, 0x5678};
    EXPECT_FALSE(pack_dos_stamp(local, stamp));
    EXPECT_EQ(stamp.dos_time, 0x1234);  // left as it was
    EXPECT_EQ(stamp.dos_date, 0x5678);
  }
}

TEST(DosStamp, RefusesWordsThatNameNoTime) {
  // Each time row keeps the valid date 0x0021, so only the time word can cause the refusal.
  const DosStamp invalid[] = {
      {0, 0x0000},                 // month 0, day 0
      {0, 13 << 5 | 1},            // month 13
      {0, 44 << 9 | 2 << 5 | 30},  // 2024-02-30
      {0, 45 << 9 | 2 << 5 | 29},  // 2025-02-29
      {24 << 11, 0x0021},          // hour 24
      {60 << 5, 0x0021},           // minute 60
      {30, 0x0021},                // second 60
  };
  for (const DosStamp& stamp : invalid) {
    SCOPED_TRACE(stamp.dos_date);
    LocalSeconds local = 0;
    EXPECT_FALSE(unpack_dos_stamp(stamp, local));
  }
}

}  // namespace
