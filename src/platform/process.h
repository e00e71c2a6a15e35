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
};

// The character that starts at `text` (`available` bytes left) in the
// system's character set: its length in bytes, at least 1, and whether it is
// printable there. A byte that starts no character is a character of its own
// that is not printable. (POSIX: the locale, set at start; Windows: the ANSI
// code page.)
std::size_t character_at(const char* text, std::size_t available, bool& printable);

// Writes text (standard output's or standard error's) to the stream: on a
// Windows console as the characters it holds (WriteConsoleW, which shows
// every name as typed, where the console's own code page would garble it),
// elsewhere as its bytes. Returns false, with errno, on failure.
bool write_text(std::FILE* stream, const char* text, std::size_t size);

// Writes out what the stream holds. Returns false, with errno, on failure:
// EPIPE when the reader went away, also on Windows (where the C runtime
// would say EINVAL).
bool flush_text(std::FILE* stream);

// Reads the command line, takes the user's character set (POSIX: the
// locale's), and ignores the signals that a full file-size limit (SIGXFSZ)
// or a closed standard error (SIGPIPE) would send, so that such a write
// fails with an error the run reports, and the run goes on.
CommandLine start_process(int argc, char** argv);
