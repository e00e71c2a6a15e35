#include "container/container_header.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using Outcome = HeaderOutcome;

ContainerHeader read(const std::vector<unsigned char>& bytes, const char* path = "c.bin",
                     int read_error = 0) {
  const PathParts parts = split_path(path, single_byte_code_page());
  return read_header(bytes.data(), bytes.size(), read_error, parts);
}

TEST(ReadHeader, ReadsSizesPathsAndTheLargestSize) {
  const ContainerHeader header = read({3, 0, 5, 0, 0, 0, 2, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g'});
  ASSERT_EQ(header.outcome, Outcome::whole);
  ASSERT_EQ(header.table.count, 3);
  EXPECT_EQ(header.table.records[0].size, 5);
  EXPECT_EQ(header.table.records[1].size, 0);
  EXPECT_EQ(header.table.records[2].size, 2);
  EXPECT_STREQ(header.table.records[0].path, "c_01.bin");
  EXPECT_STREQ(header.table.records[2].path, "c_03.bin");
  EXPECT_EQ(header.largest, 5);
}

TEST(ReadHeader, SizesAreLittleEndianAndTheLargestIsAtLeastZero) {
  const ContainerHeader big = read({2, 0, 0x01, 0x7F, 0xFF, 0x7F});
  ASSERT_EQ(big.outcome, Outcome::whole);
  EXPECT_EQ(big.table.records[0].size, 0x7F01);
  EXPECT_EQ(big.largest, 32767);

  const ContainerHeader zeros = read({2, 0, 0, 0, 0, 0});
  ASSERT_EQ(zeros.outcome, Outcome::whole);
  EXPECT_EQ(zeros.largest, 0);

  const ContainerHeader none = read({0, 0});
  ASSERT_EQ(none.outcome, Outcome::whole);
  EXPECT_EQ(none.table.count, 0);
}

TEST(ReadHeader, RefusesDamagedHeaders) {
  const struct {
    std::vector<unsigned char> bytes;
    Outcome outcome;
    int piece;
  } cases[] = {
      {{}, Outcome::count_cut_short, 0},
      {{1}, Outcome::count_cut_short, 0},
      {{2, 0, 1, 0, 7}, Outcome::sizes_cut_short, 2},
      {{2, 0}, Outcome::sizes_cut_short, 1},
      {{2, 0, 1, 0, 0x00, 0x80}, Outcome::negative_size, 2},
      {{1, 0, 0xFF, 0xFF}, Outcome::negative_size, 1},
      {{0x00, 0x80}, Outcome::negative_count, 0},
      {{0xFF, 0xFF}, Outcome::negative_count, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    const ContainerHeader header = read(c.bytes);
    EXPECT_EQ(header.outcome, c.outcome);
    EXPECT_EQ(header.piece, c.piece);
  }
  EXPECT_EQ(read({1}).count_bytes, 1u);
  EXPECT_EQ(read({1, 0, 0x01, 0x80}).bad_size, 0x8001);
  EXPECT_EQ(read({0x5C, 0xC0}).bad_count, 0xC05C);
}

// Bytes that stop short because a read failed: a header they cut is a failed
// read, with its error; a header they hold whole is read (the pieces meet
// the error).
TEST(ReadHeader, AReadThatFailedInsideTheHeaderIsTold) {
  const ContainerHeader cut = read({2, 0, 1}, "c.bin", EIO);
  EXPECT_EQ(cut.outcome, Outcome::read_failed);
  EXPECT_EQ(cut.error, EIO);
  EXPECT_EQ(cut.piece, 1);
  EXPECT_EQ(read({1}, "c.bin", EIO).outcome, Outcome::read_failed);
  EXPECT_EQ(read({1, 0, 1, 0}, "c.bin", EIO).outcome, Outcome::whole);
}

TEST(ReadHeader, RefusesPathsTooLongForPieceNames) {
  // 256 bytes of path fit pieces 1 to 99 only.
  const std::string path = std::string(252, 'p') + ".bin";
  std::vector<unsigned char> bytes = {100, 0};
  bytes.resize(2 + 200, 0);
  const ContainerHeader header = read(bytes, path.c_str());
  EXPECT_EQ(header.outcome, Outcome::path_too_long);
  EXPECT_EQ(header.piece, 100);

  bytes[0] = 99;
  EXPECT_EQ(read(bytes, path.c_str()).outcome, Outcome::whole);

  // A shortened path is refused at the first piece, even where its pieces would fit.
  EXPECT_EQ(read({1, 0, 0, 0}, std::string(300, 'p').c_str()).outcome, Outcome::path_too_long);
  EXPECT_EQ(read({0, 0}, std::string(300, 'p').c_str()).outcome, Outcome::whole);
}

// A file is wholly a container when its header accounts for every byte:
// one byte short or one too many is not one.
TEST(CheckWholeContainer, EveryByteAccountedFor) {
  // Count 2, sizes 3 and 1: 6 bytes of header and 4 of data.
  const std::vector<unsigned char> two = {2, 0, 3, 0, 1, 0, 'a', 'b', 'c', 'd'};
  const struct {
    std::vector<unsigned char> start;
    std::uint64_t file_size;
    Outcome outcome;
    std::uint64_t bytes;
  } cases[] = {
      {two, 10, Outcome::whole, 0},
      {two, 9, Outcome::data_short, 1},
      {two, 11, Outcome::bytes_after, 1},
      {two, 6, Outcome::data_short, 4},
      {{0, 0}, 2, Outcome::whole, 0},
      {{0, 0}, 3, Outcome::bytes_after, 1},
      {{}, 0, Outcome::count_cut_short, 0},
      {{2}, 1, Outcome::count_cut_short, 0},
      {{2, 0, 3}, 3, Outcome::sizes_cut_short, 0},
      {{0xFF, 0xFF}, 2, Outcome::negative_count, 0},
      {{2, 0, 3, 0, 0x00, 0x80}, 6, Outcome::negative_size, 0},
      // The largest data region a header can ask for is counted without overflow.
      {{1, 0, 0xFF, 0x7F}, 4 + 32767, Outcome::whole, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.start) + " in " + std::to_string(c.file_size));
    const HeaderFields check = check_whole_container(c.start.data(), c.start.size(), c.file_size);
    EXPECT_EQ(check.outcome, c.outcome);
    EXPECT_EQ(check.bytes, c.bytes);
  }
  const std::vector<unsigned char> bad = {2, 0, 3, 0, 0x01, 0x80};
  const HeaderFields negative = check_whole_container(bad.data(), bad.size(), 6);
  EXPECT_EQ(negative.piece, 2);
  EXPECT_EQ(negative.bad_size, 0x8001);
  EXPECT_EQ(check_whole_container(two.data(), two.size(), 10).count, 2);
}

// The header as piecepack writes it reads back as the same header.
TEST(PutHeader, WritesWhatTheReaderReads) {
  std::vector<unsigned char> header(header_size(3));
  put_piece_count(header.data(), 3);
  put_piece_size(header.data(), 1, 0x7F01);
  put_piece_size(header.data(), 2, 0);
  put_piece_size(header.data(), 3, 2);
  EXPECT_EQ(header, (std::vector<unsigned char>{3, 0, 0x01, 0x7F, 0, 0, 2, 0}));
  header.resize(header.size() + 0x7F01 + 2);
  const ContainerHeader read_back = read(header);
  ASSERT_EQ(read_back.outcome, Outcome::whole);
  EXPECT_EQ(read_back.table.records[0].size, 0x7F01);
  EXPECT_EQ(read_back.table.records[2].size, 2);
}

}  // namespace
