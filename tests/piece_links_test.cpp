// The run's table of files: every piece found again by its file's identity
// past many pieces and growth, a forgotten file no longer any piece's (and
// the pieces after it on the same probe still found), and how a later piece
// gets a file of its own from the links of the two names.
#include "piece_links.h"

#include <gtest/gtest.h>

namespace {

FileId id(std::uint64_t volume, std::uint64_t index) {
  return FileId{true, volume, index};
}

TEST(RunFiles, FindsEveryPieceByItsFileAfterGrowingAndForgetting) {
  RunFiles files;
  // Indexes that differ only in high bits and volumes, as inodes of a few
  // devices do, without a reserve: the table grows as it goes.
  for (int number = 1; number <= 5000; ++number) {
    files.note(number, id(static_cast<std::uint64_t>(number % 3),
                          static_cast<std::uint64_t>(number) << 20));
  }
  files.forget(id(1, std::uint64_t{1} << 20));
  EXPECT_EQ(files.piece_in(id(1, std::uint64_t{1} << 20)), 0);
  for (int number = 2; number <= 5000; ++number) {
    ASSERT_EQ(files.piece_in(id(static_cast<std::uint64_t>(number % 3),
                                static_cast<std::uint64_t>(number) << 20)),
              number);
  }
  EXPECT_EQ(files.piece_in(id(0, 1)), 0);
  EXPECT_EQ(files.piece_in(FileId{}), 0);
  files.note(7, id(1, std::uint64_t{1} << 20));  // the identity of a file forgotten, again
  EXPECT_EQ(files.piece_in(id(1, std::uint64_t{1} << 20)), 7);
}

TEST(SharingOf, TheEarlierNameKeepsTheFileUnlessItsLinksMayPassThroughTheLater) {
  const struct {
    int earlier_links;
    int later_links;
    Sharing sharing;
  } cases[] = {
      {0, 0, Sharing::replace_name},     // hard links
      {0, 1, Sharing::replace_name},     // the later name a link to the earlier
      {1, 0, Sharing::move_to_earlier},  // the earlier name a link to the later
      {2, 1, Sharing::move_to_earlier},  // a chain through the later name
      {1, 1, Sharing::replace_name},     // two links to one file
      {1, 2, Sharing::replace_name},     // a chain through the earlier name
      {-1, 0, Sharing::replace_name},    // cannot be told: the earlier name is kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.earlier_links) + " " + std::to_string(c.later_links));
    EXPECT_EQ(sharing_of(c.earlier_links, c.later_links), c.sharing);
  }
}

}  // namespace
