#include <clocale>
#include <cstdlib>

#include "container/code_page.h"

CodePage system_code_page() {
  // Without the user's locale the C locale stays: every byte a character.
  (void)std::setlocale(LC_CTYPE, "");
  CodePage code_page;
  if (MB_CUR_MAX > 1) code_page.kind = CodePage::Kind::locale;
  return code_page;
}
