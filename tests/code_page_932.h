// Code page 932 (Shift-JIS) as Windows describes it, for the tests and the
// fuzz target on any system: lead bytes 0x81-0x9F and 0xE0-0xFC.
#pragma once

#include "container/code_page.h"

inline CodePage code_page_932() {
  static const unsigned char ranges[] = {0x81, 0x9F, 0xE0, 0xFC, 0, 0};
  return lead_byte_code_page(ranges, sizeof ranges);
}
