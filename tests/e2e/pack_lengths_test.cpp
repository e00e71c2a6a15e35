// Name lengths at their edges, through all three tools: the longest
// container names whose pieces still fit a file name (255 bytes; on Windows
// 255 UTF-16 units), also where the temporary file's name must be shortened
// to fit, and the first lengths refused, told in the system's words; paths
// the piece namer would take shortened (a part over 255 bytes, a path over
// 260), refused by piecepack in both forms as piecesplit refuses them.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/windows_text.h"

namespace {

using Names = std::vector<std::string>;

struct NameLengthCase {
  std::string label;
  std::string base;  // the container's name is base + extension
  std::string extension;
  int pieces = 2;
  int first_too_long = 0;  // the first piece whose name is too long, 0 for none
};

std::string piece_name(const NameLengthCase& c, int number) {
  const std::string digits = std::to_string(number);
  return c.base + "_" + std::string(digits.size() < 2 ? 1 : 0, '0') + digits + c.extension;
}

std::string too_long() {
  return reason_text("File name too long", win32_filename_exced_range);
}

class EveryToolNameLengths : public ToolCase<NameLengthCase> {};

// Each case: listed, split, packed over the old container from its own
// pieces, packed anew, and packed from named files; the listing and the
// split agree, and no temporary file is left.
TEST_P(EveryToolNameLengths, FitOrAreRefusedAlike) {
  const NameLengthCase& c = GetParam();
  const std::string name = c.base + c.extension;
  std::string data;
  for (int number = 1; number <= c.pieces; ++number) data += static_cast<char>('a' + number % 26);
  const std::string container =
      container_bytes(std::vector<std::uint16_t>(static_cast<std::size_t>(c.pieces), 1), data);
  write_file(name, container);

  std::string refused;  // the lines for the pieces that cannot be created
  Names split_files = {name};
  for (int number = 1; number <= c.pieces; ++number) {
    if (c.first_too_long != 0 && number >= c.first_too_long) {
      refused += "'" + piece_name(c, number) + "': cannot create piece: " + too_long() + "\n";
    } else {
      split_files.push_back(piece_name(c, number));
    }
  }
  std::sort(split_files.begin(), split_files.end());
  const int status = c.first_too_long != 0 ? 2 : 0;
  const auto each_line = [&](const std::string& tool) {
    std::string lines;
    for (std::size_t at = 0; at < refused.size();) {
      const std::size_t end = refused.find('\n', at) + 1;
      lines += tool + ": " + refused.substr(at, end - at);
      at = end;
    }
    return lines;
  };
  RunResult result = run_list({name});
  EXPECT_EQ(result.status, status);
  EXPECT_EQ(result.err, each_line("piecelist"));
  result = run({name});
  EXPECT_EQ(result.status, status);
  EXPECT_EQ(result.err, each_line("piecesplit"));
  EXPECT_EQ(listing(), split_files);

  // Over the old container, whose temporary file's name is shortened: its
  // first form refuses what no piece name fits, and a container whose last
  // pieces have no file.
  std::string own_refusal;
  if (c.first_too_long == 1) {
    own_refusal = "path too long for piece names ('" + piece_name(c, 1) + "': " + too_long() + ")";
  } else if (c.first_too_long > 1) {
    own_refusal = "it holds " + std::to_string(c.pieces) + " pieces, but '" +
                  piece_name(c, c.first_too_long) + "' is missing (to pack fewer, name the pieces)";
  }
  result = run_pack({name});
  EXPECT_EQ(result.status, own_refusal.empty() ? 0 : 2);
  EXPECT_EQ(result.err,
            own_refusal.empty() ? "" : "piecepack: '" + name + "': " + own_refusal + "\n");
  EXPECT_EQ(read_file(name), container);
  EXPECT_EQ(listing(), split_files);
  if (own_refusal.empty()) {
    std::filesystem::remove(path(name));
    result = run_pack({name});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(name), container);
  }

  write_file("a", "a");
  Names named = {name};
  named.insert(named.end(), static_cast<std::size_t>(c.pieces), "a");
  result = run_pack(named);
  if (c.first_too_long == 0) {
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(name),
              container_bytes(std::vector<std::uint16_t>(static_cast<std::size_t>(c.pieces), 1),
                              std::string(static_cast<std::size_t>(c.pieces), 'a')));
  } else {
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "piecepack: '" + name + "': path too long for piece names ('" +
                              piece_name(c, c.pieces) + "': " + too_long() + ")\n");
    EXPECT_EQ(read_file(name), container);
  }
  split_files.insert(std::lower_bound(split_files.begin(), split_files.end(), "a"), "a");
  EXPECT_EQ(listing(), split_files);
}

std::vector<NameLengthCase> name_length_cases() {
  const std::string n248(248, 'n');
  const std::string n249(249, 'n');
  std::vector<NameLengthCase> cases = {
      {"pieces_of_255_bytes", n248, ".bin"},
      {"pieces_of_256_bytes", n249, ".bin", 2, 1},
      {"a_name_of_248_bytes_without_extension", n248, ""},
      {"a_name_of_252_bytes_without_extension", std::string(252, 'n'), ""},
      {"a_name_of_253_bytes_without_extension", std::string(253, 'n'), "", 2, 1},
      {"a_name_of_255_bytes_without_extension", std::string(255, 'n'), "", 2, 1},
      // Piece 100 has a digit more: the run before it still fits, and no
      // file can be at piece 100's name.
      {"99_pieces_whose_next_name_would_not_fit", n248, ".bin", 99},
      {"100_pieces_the_last_too_long", n248, ".bin", 100, 100},
  };
  return cases;
}

INSTANTIATE_TEST_SUITE_P(, EveryToolNameLengths, ::testing::ValuesIn(name_length_cases()),
                         case_name<NameLengthCase>);

class PiecePackNameLengths : public ToolRun {};

// Where the piece namer would take the path shortened (a directory or a
// name over 255 bytes, a path over 260), piecesplit refuses it, and so does
// piecepack, in both forms, before anything is made.
TEST_F(PiecePackNameLengths, APathThePieceNamerWouldShortenIsRefusedInBothForms) {
  // A directory part of 256 bytes in a path of 257: cut to 255 bytes it
  // would name pieces elsewhere ("d/aaa.../bbb...bc_01").
  const std::string directory = "d/" + std::string(200, 'a') + "/" + std::string(52, 'b') + "/";
  ASSERT_EQ(directory.size(), 256u);
  std::filesystem::create_directories(path(directory));
  std::string over_260;
  for (int i = 0; i < 130; ++i) over_260 += "./";
  const struct {
    std::string label;
    std::string container;
  } cases[] = {
      {"a directory part over 255 bytes", directory + "c"},
      {"a name over 255 bytes", std::string(256, 'n') + ".bin"},
      {"a path over 260 bytes", over_260 + "c.bin"},
  };
  write_file("a", "a");
  const Names before = listing();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string refusal = "'" + c.container +
                                "': path too long for piece names (over 260 bytes, or a part "
                                "over 255)\n";
    for (const Names& args : {Names{c.container}, Names{c.container, "a"}}) {
      SCOPED_TRACE(args.size());
      const RunResult result = run_pack(args);
      EXPECT_EQ(result.status, 2);
      EXPECT_EQ(result.err, "piecepack: " + refusal);
      EXPECT_EQ(listing(), before);
      EXPECT_EQ(listing(directory), Names{});
    }
    if (c.label != "a name over 255 bytes") {  // no file can have that name
      write_file(c.container, container_bytes({1}, "x"));
      const RunResult result = run({c.container});
      EXPECT_EQ(result.status, 2);
      EXPECT_EQ(result.err, "piecesplit: " + refusal);
      std::filesystem::remove(path(c.container));
    }
  }
}

}  // namespace
