#include "loose_names.h"

#include "container/name_rules.h"
#include "platform/files.h"

bool same_name_loosely(const std::string& a, const std::string& b) {
  switch (match_names_as_system(a, b)) {
    case SystemNameMatch::same:
      return true;
    case SystemNameMatch::differ:
      return false;
    case SystemNameMatch::not_offered:
      break;
  }
  return a == b || folded_name(a) == folded_name(b);
}

int piece_number_loosely(const PathParts& parts, const std::string& name) {
  // The base name ends at one of the name's underscores: the one whose
  // digits after it, and the rest after them, make a piece name.
  PathParts digits_alone;
  for (std::size_t at = name.find('_'); at != std::string::npos; at = name.find('_', at + 1)) {
    std::size_t end = at + 1;
    while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
    const int number = piece_number_of(digits_alone, name.substr(at, end - at));
    if (number > 0 && same_name_loosely(name.substr(0, at), parts.base_name) &&
        same_name_loosely(name.substr(end), parts.extension))
      return number;
  }
  return 0;
}
