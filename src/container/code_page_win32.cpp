/*
 * Builds the CodePage from the ANSI code page, or a single-byte one when the query fails.
 */
#include <windows.h>

#include "container/code_page.h"

CodePage system_code_page() {
  CPINFO info{};
  if (!GetCPInfo(GetACP(), &info) || info.MaxCharSize <= 1) return single_byte_code_page();
  return lead_byte_code_page(info.LeadByte, MAX_LEADBYTES);
}
