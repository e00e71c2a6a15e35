/*
 * Asks the helper exe, started by the launcher through a shell, for an error's text, trims it and
 * keeps it by code, so a repeated code starts no new process.
 */
#include "e2e/windows_text.h"

#include <cstdio>
#include <map>

#include "e2e/harness.h"

namespace {

// Makes one shell word: a quote inside closes the string, is added escaped and opens it again, so
// it's becomes 'it'\''s'.
std::string quoted(const std::string& word) {
  std::string text = "'";
  for (const char c : word) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return text + "'";
}

}  // namespace

std::string windows_error_text(unsigned long code) {
  static std::map<unsigned long, std::string> known;
  const auto found = known.find(code);
  if (found != known.end()) return found->second;
  EXPECT_FALSE(target().helper_exe.empty()) << "run with --helper-exe PATH";
  const std::string command = "WINEDEBUG=-all " + quoted(target().launcher) + " " +
                              quoted(target().helper_exe) + " error-text " + std::to_string(code);
  std::string text;
  if (FILE* out = popen(command.c_str(), "r")) {
    char chunk[256];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, out)) > 0;)
      text.append(chunk, got);
    // A nonzero exit status fails the test without ending it.
    EXPECT_EQ(pclose(out), 0) << command;
  }
  // Line ends and spaces go first, or the period would not be last: "Denied.\r\n" becomes
  // "Denied".
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  EXPECT_FALSE(text.empty()) << "no text for Win32 error " << code;
  return known[code] = text;
}

std::string reason_text(const std::string& posix, unsigned long win32) {
  return target().windows ? windows_error_text(win32) : posix;
}
