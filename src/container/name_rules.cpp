/*
 * Decides, on text alone, how loosely a file name may match a piece's name. One strict decoder
 * takes UTF-8 apart a character at a time, and where it fails each caller gives the cautious
 * answer: folding falls back to ASCII letters, and the question about folding into ASCII is
 * answered yes. The matching functions need parts whose base name and extension are already in
 * lower case, since they lower only the other side. Nothing is kept between calls, but the listing
 * check depends on the process's current locale.
 */
#include "container/name_rules.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "container/name_fold_table.h"

namespace {

// Characters that no case folding or Unicode normal form turns into ASCII,
// nor into nothing (each keeps a character outside ASCII: É folds into é,
// into e and U+0301): letters of the scripts names are mostly written in.
// Any other character may (U+212A KELVIN SIGN folds into "k", U+00DF into
// "ss", the fullwidth forms, ligatures, letterlike symbols and enclosed
// alphanumerics into ASCII under NFKC, U+200B into nothing).
struct CodePoints {
  char32_t first;
  char32_t last;
};
// The gaps matter as much as the ranges: U+00DF falls between the first two, and U+017F, the long
// s that folds into "s", between 0x017E and 0x0180. Merging neighbouring ranges would let such
// characters pass.
constexpr CodePoints never_ascii[] = {
    {0x00C0, 0x00DE},   {0x00E0, 0x00FF}, {0x0100, 0x012F}, {0x0134, 0x0148}, {0x014A, 0x017E},
    {0x0180, 0x01C3},   {0x01CD, 0x01F0}, {0x01F4, 0x02AF}, {0x0300, 0x036F}, {0x0370, 0x037D},
    {0x037F, 0x11FF},   {0x1E00, 0x1E9D}, {0x1E9F, 0x1FEE}, {0x1FF0, 0x1FFF}, {0x3040, 0x31FF},
    {0x3400, 0x4DBF},   {0x4E00, 0x9FFF}, {0xA000, 0xA4CF}, {0xAC00, 0xD7AF}, {0xF900, 0xFAFF},
    {0x20000, 0x3FFFF},
};

bool never_ascii_character(char32_t c) {
  return std::any_of(std::begin(never_ascii), std::end(never_ascii),
                     [c](const CodePoints& range) { return c >= range.first && c <= range.last; });
}

// The character its class folds to (name_fold_table.h).
char32_t folded_character(char32_t c) {
  if (c > 0xFFFF) return c;
  // The binary search needs name_folds sorted by `from`.
  const auto at =
      std::lower_bound(std::begin(name_folds), std::end(name_folds), c,
                       [](const NameFold& fold, char32_t wanted) { return fold.from < wanted; });
  // The search stops at the first entry not below c, which may belong to a later character, so the
  // entry counts only when its `from` is c itself.
  return at != std::end(name_folds) && at->from == c ? at->to : c;
}

// Does not check c, so it must be a valid code point. U+00E9, for one, gives 0xC0 | 3 and 0x80 |
// 0x29, the bytes C3 A9.
void put_utf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The character of well-formed UTF-8 at `at` (its length in `length`); false
// where the bytes there are none (cut short, overlong, a surrogate, past
// U+10FFFF).
bool utf8_character(std::string_view text, std::size_t at, char32_t& c, std::size_t& length) {
  // Read before any length check, so `at` must lie inside the text; both callers' loops see to
  // that.
  const auto lead = static_cast<unsigned char>(text[at]);
  length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  // A lead of 0x80 to 0xBF was given length 2 above and is refused here. 0xC0 and 0xC1 could only
  // begin overlong forms, and leads above 0xF4 only values past U+10FFFF.
  if ((lead >= 0x80 && lead < 0xC2) || lead > 0xF4 || at + length > text.size()) return false;
  // The shifted mask keeps the lead byte's own bits of the value: 0x1F for two bytes, 0x0F for
  // three, 0x07 for four.
  c = static_cast<char32_t>(length == 1 ? lead : lead & (0x7Fu >> length));
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return false;
    c = c << 6 | (next & 0x3F);
  }
  // Indexed by length: the smallest value that needs that many bytes. E0 80 80 decodes to 0, below
  // 0x800, and is refused as overlong.
  const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  return c >= least[length] && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

}  // namespace

std::string folded_name(std::string_view text) {
  std::string folded;
  folded.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    char32_t c = 0;
    std::size_t length = 0;
    if (!utf8_character(text, at, c, length)) {
      // Drops what was folded so far and starts again from the whole text, so that one name is
      // never folded half by the table and half by ASCII rules.
      folded = text;
      fold_ascii_case(folded);
      return folded;
    }
    put_utf8(folded_character(c), folded);
    at += length;
  }
  return folded;
}

bool plain_names(const PathParts& parts) {
  for (const char* part : {parts.base_name, parts.extension}) {
    for (const char* at = part; *at != '\0'; ++at) {
      // Unsigned, so that bytes from 0x80 up fail the upper bound even where char is signed.
      const auto c = static_cast<unsigned char>(*at);
      if (c < 0x20 || c >= 0x7F || std::strchr("\"*/:<>?\\|", c) != nullptr) return false;
    }
  }
  // Only the extension's end is checked: it ends the piece's name, and without one the name ends
  // in digits. A dot or space ending the base name is followed by "_".
  const std::size_t length = std::strlen(parts.extension);
  return length == 0 || (parts.extension[length - 1] != '.' && parts.extension[length - 1] != ' ');
}

bool may_fold_into_ascii(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    char32_t c = 0;
    std::size_t length = 0;
    if (!utf8_character(text, at, c, length)) return true;
    if (c >= 0x80 && !never_ascii_character(c)) return true;
    at += length;
  }
  return false;
}

bool may_stand_for_piece(const PathParts& folded, std::string_view head, std::string_view tail) {
  const std::string_view base = folded.base_name;
  const std::string_view extension = folded.extension;
  // make_piece_path writes at least two digits, and five are enough for the highest piece number,
  // 32767.
  for (std::size_t digits = 2; digits <= 5; ++digits) {
    const std::size_t length = base.size() + 1 + digits + extension.size();
    // Head and tail may not overlap in the name they are fitted to.
    if (head.size() + tail.size() > length) continue;
    // Whether c can stand at position `at` of such a name. For "pack", ".bin" and two digits, 0 to
    // 3 are the base name, 4 is "_", 5 and 6 take any digit, and 7 to 10 are the extension.
    // Numbers no piece has, such as 00, fit too.
    const auto fits = [&](std::size_t at, char c) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (at < base.size()) return c == base[at];
      if (at == base.size()) return c == '_';
      if (at <= base.size() + digits) return c >= '0' && c <= '9';
      return c == extension[at - base.size() - 1 - digits];
    };
    bool fit = true;
    for (std::size_t i = 0; fit && i < head.size(); ++i) fit = fits(i, head[i]);
    // The tail is aligned to the name's end: "1.bin" in a name of 11 bytes starts at position 6,
    // on a digit.
    for (std::size_t i = 0; fit && i < tail.size(); ++i)
      fit = fits(length - tail.size() + i, tail[i]);
    if (fit) return true;
  }
  return false;
}

int number_in_tail(const PathParts& folded, std::string_view tail) {
  const std::size_t extension = std::strlen(folded.extension);
  if (tail.size() < extension + 3) return 0;
  // Walks back from where the extension would begin to the first digit. In "ck_07.bin" it goes
  // from 5 to 3 and finds "_" at 2. The extension itself is compared later, by piece_number_of.
  std::size_t first = tail.size() - extension;
  while (first > 0 && tail[first - 1] >= '0' && tail[first - 1] <= '9') --first;
  if (first == 0 || tail[first - 1] != '_') return 0;
  // With the base name emptied, piece_number_of expects the text to begin at "_", so "_07.bin"
  // gives 7 while "_007.bin" still gives 0.
  PathParts bare = folded;
  bare.base_name[0] = '\0';
  std::string rest(tail.substr(first - 1));
  fold_ascii_case(rest);
  return piece_number_of(bare, rest);
}

bool sorted_as_a_listing(const std::vector<std::string>& names) {
  // "Pack_01.bin" becomes "pack01bin". Names with equal keys count as in order either way round.
  const auto alphanumeric = [](const std::string& name) {
    std::string kept;
    for (const char c : name) {
      if (c >= '0' && c <= '9') kept += c;
      if (c >= 'a' && c <= 'z') kept += c;
      if (c >= 'A' && c <= 'Z') kept += static_cast<char>(c - 'A' + 'a');
    }
    return kept;
  };
  return std::is_sorted(names.begin(), names.end()) ||
         std::is_sorted(names.begin(), names.end(),
                        [](const std::string& a, const std::string& b) {
                          return std::strcoll(a.c_str(), b.c_str()) < 0;
                        }) ||
         std::is_sorted(names.begin(), names.end(),
                        [&alphanumeric](const std::string& a, const std::string& b) {
                          return alphanumeric(a) < alphanumeric(b);
                        });
}
