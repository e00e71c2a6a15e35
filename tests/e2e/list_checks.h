// What the piecelist tests share: the listing of a container of one-byte
// pieces, the messages as piecesplit would give them, and the names a run
// put to the system.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "e2e/harness.h"

// The listing's columns, and a piece's row under them as piecelist writes
// it (list.cpp: append_row): its number, offset, size and path, and the
// remark on what is at the path where there is one. Every listing test
// builds its rows here, so that a new column changes this alone.
inline const std::string columns = "piece\toffset\tsize\tpath\n";

inline std::string listing_row(int number, std::uint64_t offset, std::uint64_t size,
                               const std::string& path, const std::string& remark = "") {
  return std::to_string(number) + "\t" + std::to_string(offset) + "\t" + std::to_string(size) +
         "\t" + path + (remark.empty() ? "" : "\t" + remark) + "\n";
}

// The listing of a container of `count` one-byte pieces at `prefix`_NN.bin
// (or another extension),
// with a remark for some of them, and the line that follows the summary.
inline std::string one_byte_listing(const std::string& prefix, int count,
                                    const std::map<int, std::string>& remarks,
                                    const std::string& after = "",
                                    const std::string& extension = ".bin") {
  std::string text = columns;
  for (int number = 1; number <= count; ++number) {
    char name[300];
    std::snprintf(name, sizeof name, "%s_%02d%s", prefix.c_str(), number, extension.c_str());
    const auto remark = remarks.find(number);
    text += listing_row(number, static_cast<std::uint64_t>(2 + 2 * count + number - 1), 1, name,
                        remark != remarks.end() ? remark->second : "");
  }
  return text + std::to_string(count) + " pieces, " + std::to_string(count) + " bytes, " +
         "0 bytes after the last piece\n" + after;
}

inline std::string container_of(int count) {
  return container_bytes(std::vector<std::uint16_t>(static_cast<std::size_t>(count), 1),
                         std::string(static_cast<std::size_t>(count), 'x'));
}

inline std::string as_split(std::string err) {
  for (std::size_t at = err.find("piecelist: "); at != std::string::npos;
       at = err.find("piecelist: ", at)) {
    err.replace(at, 9, "piecesplit");
  }
  return err;
}

// A run under strace that writes every call naming a file to `trace`.
inline RunSetup file_calls_traced(const std::string& trace) {
  return traced({"-e", "trace=%file"}, trace);
}

// The names starting with `prefix` that the calls in the trace named.
inline std::set<std::string> names_in_trace(const std::string& trace, const std::string& prefix) {
  std::set<std::string> names;
  for (const std::string& line : traced_calls(trace)) {
    for (std::size_t at = line.find('"'); at != std::string::npos; at = line.find('"', at + 1)) {
      const std::size_t end = line.find('"', at + 1);
      if (end == std::string::npos) break;
      const std::string quoted = line.substr(at + 1, end - at - 1);
      if (quoted.compare(0, prefix.size(), prefix) == 0) names.insert(quoted);
      at = end;
    }
  }
  return names;
}

// A container of one piece, `dir`/c.bin, with c_01.bin and c_03.bin there:
// a gap past its last piece. The listing, which tells it after the summary,
// and piecepack's refusal of it.
inline std::string listing_with_a_gap_past_the_last_piece(const std::string& dir) {
  return columns + listing_row(1, 4, 1, dir + "/c_01.bin", "replaces an existing file") +
         "1 piece, 1 byte, 0 bytes after the last piece\n" + dir + "/c_02.bin is missing, but " +
         dir + "/c_03.bin after it is there: piecepack would refuse to pack\n";
}
inline std::string refusal_of_a_gap_past_the_last_piece(const std::string& dir) {
  return "piecepack: '" + dir + "/c.bin': '" + dir + "/c_02.bin' is missing, but '" + dir +
         "/c_03.bin' after it is there\n";
}
