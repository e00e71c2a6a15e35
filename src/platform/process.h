// What a tool gets from the system at its start: its arguments as paths in
// the system's code page, and a process set up so that every failure of a
// write reaches the code as an error instead of ending the process.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

struct Argument {
  std::string path;   // the argument's bytes in the system's code page ('?' where it lacks one)
  bool exact = true;  // false: the name as typed has characters the code page lacks
};

// How the system reads the bytes of a path.
struct CharacterSet {
  enum class Kind {
    single_byte,  // every byte is a character
    lead_bytes,   // double-byte: a lead byte (in `lead_ranges`) and the byte after it
    locale,       // the C library's multibyte characters (mbrlen) in the current locale
  };
  Kind kind = Kind::single_byte;
  unsigned char lead_ranges[12] = {};  // pairs of first and last lead byte, ended by a zero pair
  unsigned code_page = 0;              // Windows' ANSI code page, for a message; else 0
};

struct CommandLine {
  std::vector<Argument> arguments;  // after the program's own name
  CharacterSet characters;          // how paths are read
  bool slash_options = false;       // the system's programs take options as /X (Windows)
};

// The character that starts at `text` (`available` bytes left) in the
// system's character set (POSIX: the locale, set at start; Windows: the ANSI
// code page): its length in bytes, at least 1, whether the system calls it
// printable, and its Unicode code point where it has one. A byte that starts
// no character is a character of its own that is not printable.
struct Character {
  std::size_t length = 1;
  bool printable = false;
  bool unicode = false;     // `code_point` is the character's Unicode scalar value
  char32_t code_point = 0;  // (some systems' wide characters are not Unicode)
};
Character character_at(const char* text, std::size_t available);

// Writes text (standard output's or standard error's) to the stream: on a
// Windows console as the characters it holds (WriteConsoleW, which shows
// every name as typed, where the console's own code page would garble it),
// elsewhere as its bytes; on Windows with the system's own writes, so that
// a failure has the system's reason, standard output gathered until
// flush_text, standard error at once, each line ended with CR LF as the C
// runtime's text streams end it. Returns false, with errno, on failure.
bool write_text(std::FILE* stream, const char* text, std::size_t size);

// Writes out what the stream holds. Returns false, with errno, on failure:
// EPIPE when the reader went away, also on Windows (where the C runtime
// would say EINVAL).
bool flush_text(std::FILE* stream);

// Makes sure descriptors 0, 1 and 2 are open (on the null device where one
// was closed), so that no file the tool opens is ever one of them and no
// message can land in it; reads the command line; takes the user's
// character set (POSIX: the locale's) and collation (for strcoll); and
// ignores the signals that a full file-size limit (SIGXFSZ) or a closed
// standard error (SIGPIPE) would send, so that such a write fails with an
// error the run reports, and the run goes on.
CommandLine start_process(int argc, char** argv);
