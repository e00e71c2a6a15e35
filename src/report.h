// Messages on standard error, shared by the tools: one line per fault, of
// the form "PROGRAM: 'PATH': reason". Messages are best effort: a standard
// error nobody reads loses them, never a piece.
#pragma once

#include <string>

#include "platform/printf_format.h"

// The name every message starts with ("piecesplit"), set once by main.
void set_program_name(const char* name);

// A path as a message (and piecelist's path column) shows it, reversibly,
// by the system's rule (platform/system_text.h):
// - POSIX: a backslash as \\, a quote as \', control bytes (below 0x20, and
//   0x7F) as C writes them (\n, \t, \033, ...), and each byte of a character
//   the locale cannot print (a C1 control such as U+009B, a character that
//   shows nothing such as U+202E or U+3164, a byte that forms no character)
//   as \ooo;
// - Windows: the name the file really has (a last component's trailing dots
//   and spaces dropped, as Windows drops them), its separators as they are,
//   a quote doubled (''), and a character that cannot be shown (a control,
//   U+009B, U+202E, U+3164) as <U+XXXX>, a byte that forms no character as <0xFF>:
//   no Windows name holds a < or a >.
// So one fault stays one line, a name in quotes ends where its quotes end,
// no name can act on the terminal, and the bytes can be read back. Every
// printable character (é, 表) passes unchanged.
std::string escape_for_message(const char* text);

// One line: "PROGRAM: 'PATH': reason", the reason made printf-style.
void report(const char* path, const char* format, ...) PIECESPLIT_PRINTF_FORMAT(2, 3);

// A warning: an outcome that is done but worth a word, one line
// "PROGRAM: warning: text", the text made printf-style. It leaves the exit
// status as it is.
void warn(const char* format, ...) PIECESPLIT_PRINTF_FORMAT(1, 2);

// The line a refused memory request gives, on a line of its own (after a
// line break where a line written before may have been left unfinished);
// returns the exit status for it.
int refuse_memory();

// From here on, a C++ runtime that gives up (std::terminate: memory for the
// exception of a refused request was refused too) ends the process as
// refused memory does, status 3 and its line, after calling `clean_up` (if
// not null; it must be safe to call at any moment).
void end_as_refused_memory_on_terminate(void (*clean_up)());

struct Argument;

// Refuses a name typed with characters the system's code page lacks:
// "PROGRAM: 'NAME': the name cannot be written in code page N". Returns the
// exit status for it.
int refuse_name(const Argument& name, unsigned code_page);
