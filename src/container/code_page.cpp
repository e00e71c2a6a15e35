#include "container/code_page.h"

#include <cwchar>

CodePage single_byte_code_page() {
  return CodePage{};
}

CodePage lead_byte_code_page(const unsigned char* ranges, std::size_t count) {
  CodePage code_page;
  code_page.kind = CodePage::Kind::lead_bytes;
  for (std::size_t i = 0; i + 1 < count; i += 2) {
    if (ranges[i] == 0 || ranges[i + 1] == 0) break;
    for (unsigned byte = ranges[i]; byte <= ranges[i + 1]; ++byte) code_page.lead[byte] = true;
  }
  return code_page;
}

std::size_t char_length(const CodePage& code_page, const unsigned char* text,
                        std::size_t available) {
  switch (code_page.kind) {
    case CodePage::Kind::single_byte:
      return 1;
    case CodePage::Kind::lead_bytes:
      if (!code_page.lead[*text]) return 1;
      return available >= 2 ? 2 : 0;
    case CodePage::Kind::locale: {
      std::mbstate_t state{};
      const std::size_t length =
          std::mbrlen(reinterpret_cast<const char*>(text), available, &state);
      // A POSIX file name is bytes: a byte that starts no complete character
      // (invalid, or incomplete at the end of the path) is a character of its
      // own, so that no byte of the name is ever dropped.
      if (length == static_cast<std::size_t>(-1) || length == static_cast<std::size_t>(-2) ||
          length == 0) {
        return 1;
      }
      return length;
    }
  }
  return 1;
}
