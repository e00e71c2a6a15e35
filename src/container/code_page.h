// The character set that paths are read in: which bytes start a character
// and how long each character is. Piece names are made by scanning whole
// characters, so that the second byte of a double-byte character is never
// taken for a separator, a colon or a dot.
#pragma once

#include <array>
#include <cstddef>

struct CodePage {
  enum class Kind {
    single_byte,  // every byte is a character
    lead_bytes,   // a lead byte and the byte after it form one character
    locale,       // character lengths from the C library (mbrlen) in the current locale
  };
  Kind kind = Kind::single_byte;
  std::array<bool, 256> lead{};  // lead bytes, for Kind::lead_bytes
};

CodePage single_byte_code_page();

// A double-byte code page from its lead-byte ranges, given as pairs of first
// and last byte; a pair that holds a zero ends the list.
CodePage lead_byte_code_page(const unsigned char* ranges, std::size_t count);

// The length of the character that starts at text, of which `available`
// bytes remain before the end of the path. In a lead-byte code page it
// returns 0 when the bytes left are only a lone lead byte at the end (which
// the split leaves out, as Windows does). In a locale a byte that starts no
// complete character, invalid or incomplete at the end, counts as a
// character of its own: a POSIX name is bytes, and none is dropped.
std::size_t char_length(const CodePage& code_page, const unsigned char* text,
                        std::size_t available);
