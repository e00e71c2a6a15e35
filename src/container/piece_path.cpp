/*
 * Splits a container's path into parts, composes numbered piece paths from them, and reads the
 * numbers back out of file names. Splitting first records where each character starts under the
 * code page and then works by character index, so that a byte inside a longer character is not
 * taken for a separator, colon or dot. Writing and reading back are a pair: a change to the digits
 * make_piece_path prints must be matched in piece_number_of. That comparison is exact, so loose
 * matching needs both the parts and the name folded beforehand.
 */
#include "container/piece_path.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::size_t split_limit = 260;  // bytes of the path that are split
constexpr std::size_t part_limit = 255;   // bytes each part holds

struct Char {
  std::size_t start;
  bool single;  // a one-byte character
};

// The path's characters, at most split_limit bytes of them, in whole characters.
struct Chars {
  // One slot beyond the limit, for the sentinel: 260 one-byte characters fill slots 0 to 259.
  Char at[split_limit + 1];
  std::size_t count = 0;
  std::size_t end = 0;  // bytes covered
  bool cut = false;     // whole characters were left out beyond split_limit
};

void scan_chars(const unsigned char* text, const CodePage& code_page, Chars& chars) {
  const std::size_t length = std::strlen(reinterpret_cast<const char*>(text));
  std::size_t position = 0;
  while (position < length) {
    const std::size_t size = char_length(code_page, text + position, length - position);
    if (size == 0) break;  // a lone lead byte ends the path: left out
    // A character that would cross the limit is left out whole: two bytes starting at 259 would
    // end at 261.
    if (position + size > split_limit) {
      chars.cut = true;
      break;
    }
    chars.at[chars.count++] = Char{position, size == 1};
    position += size;
  }
  chars.end = position;
  // Its start lets a range that ends at `count` be measured like any other, and as it is not
  // `single` it matches no byte.
  chars.at[chars.count] = Char{position, false};  // sentinel: the end
}

bool is_byte(const Chars& chars, const unsigned char* text, std::size_t index, char byte) {
  return chars.at[index].single && text[chars.at[index].start] == static_cast<unsigned char>(byte);
}

bool is_separator(const Chars& chars, const unsigned char* text, std::size_t index) {
  return is_byte(chars, text, index, '\\') || is_byte(chars, text, index, '/');
}

// True when characters [first, last) are exactly "." or "..".
bool is_dot_name(const Chars& chars, const unsigned char* text, std::size_t first,
                 std::size_t last) {
  const std::size_t count = last - first;
  if (count < 1 || count > 2) return false;
  for (std::size_t i = first; i < last; ++i) {
    if (!is_byte(chars, text, i, '.')) return false;
  }
  return true;
}

// Copies characters [first, last) into a part of part_limit bytes, in whole
// characters. Returns false when some had to be left out.
bool copy_part(const Chars& chars, const unsigned char* text, std::size_t first, std::size_t last,
               char* part) {
  const std::size_t begin = chars.at[first].start;
  // Steps back by characters until the bytes fit, so none is split. It stops at `first` at the
  // latest, where the size is 0; 255 bytes and the terminator just fill the part.
  std::size_t end_index = last;
  while (chars.at[end_index].start - begin > part_limit) --end_index;
  const std::size_t size = chars.at[end_index].start - begin;
  std::memcpy(part, text + begin, size);
  part[size] = '\0';
  return end_index == last;
}

}  // namespace

PathParts split_path(const char* path, const CodePage& code_page) {
  const auto* text = reinterpret_cast<const unsigned char*>(path);
  Chars chars;
  scan_chars(text, code_page, chars);
  const std::size_t count = chars.count;

  PathParts parts;
  std::size_t drive_end = 0;
  // Any one-byte character before the colon counts as a drive, letter or not.
  if (count >= 2 && chars.at[0].single && is_byte(chars, text, 1, ':')) {
    drive_end = 2;
    std::memcpy(parts.drive, text, 2);
  }

  // Without a separator the component starts right after the drive, so "c:pack.bin" has an empty
  // directory. Otherwise it starts after the last separator, which stays with the directory.
  std::size_t component = drive_end;  // first character of the final component
  for (std::size_t i = count; i > drive_end; --i) {
    if (is_separator(chars, text, i - 1)) {
      component = i;
      break;
    }
  }

  std::size_t directory_end = component;
  std::size_t base_end = count;
  // A final "." or ".." belongs to the directory, leaving base name and extension empty: "a/.."
  // gives pieces like "a/.._01".
  if (is_dot_name(chars, text, component, count)) {
    directory_end = count;
  } else {
    // The last dot starts the extension: "pack.tar.gz" splits into "pack.tar" and ".gz", and
    // ".bin" is all extension.
    for (std::size_t i = count; i > component; --i) {
      if (is_byte(chars, text, i - 1, '.')) {
        base_end = i - 1;
        break;
      }
    }
    // In "..bin" the last dot leaves "." as the base name; it moves to the directory and the base
    // name becomes empty.
    if (is_dot_name(chars, text, component, base_end)) directory_end = base_end;
  }

  // The three ranges meet end to end, so the parts spell the path unless something was cut. With
  // &= each copy runs even after an earlier one was shortened; && would skip it and leave parts
  // empty.
  bool whole = !chars.cut;
  whole &= copy_part(chars, text, drive_end, directory_end, parts.directory);
  whole &= copy_part(chars, text, directory_end, base_end, parts.base_name);
  whole &= copy_part(chars, text, base_end, count, parts.extension);
  parts.shortened = !whole;
  return parts;
}

bool make_piece_path(const PathParts& parts, int number, char (&path)[piece_path_size]) {
  const int length = std::snprintf(path, sizeof path, "%s%s%s_%02d%s", parts.drive, parts.directory,
                                   parts.base_name, number, parts.extension);
  // snprintf returns the length the whole text needs without its terminator, so 260 is already too
  // long. The cut text is cleared, as it could name some other file.
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof path) {
    path[0] = '\0';
    return false;
  }
  return true;
}

int piece_number_of(const PathParts& parts, const std::string& name) {
  const std::size_t prefix = std::strlen(parts.base_name);
  const std::size_t suffix = std::strlen(parts.extension);
  // The length check comes first: it keeps base name and extension from overlapping, and the index
  // and subtraction after it in range. For "pack" and ".bin" the least is 4 + 1 + 2 + 4 = 11
  // bytes.
  if (name.size() < prefix + 1 + 2 + suffix || name.compare(0, prefix, parts.base_name) != 0 ||
      name[prefix] != '_' || name.compare(name.size() - suffix, suffix, parts.extension) != 0) {
    return 0;
  }
  const char* first = name.data() + prefix + 1;
  const char* last = name.data() + name.size() - suffix;
  int number = 0;
  const auto [end, error] = std::from_chars(first, last, number);
  // Refuses numbers too large for an int, anything left after the digits, zero, and the minus sign
  // that from_chars accepts.
  if (error != std::errc() || end != last || number < 1) return 0;
  // Written back, the number must be these very digits.
  char written[12];
  const auto digits = static_cast<std::size_t>(
      std::to_chars(written, written + sizeof written, number).ptr - written);
  // "07" is two characters, the larger of 1 and 2, and gives 7; "007" is three and gives 0.
  return static_cast<std::size_t>(last - first) == std::max<std::size_t>(digits, 2) ? number : 0;
}

void fold_ascii_case(std::string& text) {
  // Compares with A to Z directly instead of calling tolower, so the result does not change with
  // the locale.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
}

PathParts folded_ascii_case(const PathParts& parts) {
  PathParts folded = parts;
  for (char* part : {folded.base_name, folded.extension}) {
    for (char* at = part; *at != '\0'; ++at) {
      if (*at >= 'A' && *at <= 'Z') *at = static_cast<char>(*at - 'A' + 'a');
    }
  }
  return folded;
}

PieceNumbers piece_numbers_in(const PathParts& parts, const std::vector<std::string>& names,
                              int highest) {
  // Slot 0 stays unused so that the index is the piece number. Names that give the same number set
  // the same slot, which is why it is listed once.
  std::vector<bool> present(static_cast<std::size_t>(highest) + 1, false);
  for (const std::string& name : names) {
    const int number = piece_number_of(parts, name);
    if (number >= 1 && number <= highest) present[static_cast<std::size_t>(number)] = true;
  }
  return piece_numbers_of(present);
}

PieceNumbers piece_numbers_of(const std::vector<bool>& present) {
  // An empty table has not even slot 0, and gives no run and no numbers.
  const int highest = present.empty() ? 0 : static_cast<int>(present.size()) - 1;
  PieceNumbers numbers;
  while (numbers.run < highest && present[static_cast<std::size_t>(numbers.run) + 1]) ++numbers.run;
  for (int number = 1; number <= highest; ++number) {
    if (!present[static_cast<std::size_t>(number)]) continue;
    numbers.numbers.push_back(number);
    // Needs the run counted beforehand. Numbers go upward, so the first hit is the lowest: with 1,
    // 2, 4 and 6 there, run is 2 and this is 4.
    if (number > numbers.run + 1 && numbers.next_after_gap == 0) numbers.next_after_gap = number;
  }
  return numbers;
}
