#include "piece_links.h"

#include "platform/files.h"

Sharing sharing_of(int earlier_links, int later_links) {
  if (earlier_links <= 0) return Sharing::replace_name;
  // A chain that passes through the other name is the longer one.
  return later_links <= 0 || earlier_links > later_links ? Sharing::move_to_earlier
                                                         : Sharing::replace_name;
}

int RunFiles::piece_in(const FileId& id) const {
  if (!id.known) return 0;
  const auto found = pieces_.find(id);
  return found == pieces_.end() ? 0 : found->second;
}

void RunFiles::note(int number, const FileId& id) {
  if (id.known) pieces_[id] = number;
}

void RunFiles::forget(const FileId& id) {
  if (id.known) pieces_.erase(id);
}

FileId file_id_at(const char* path) {
  const PathLook look = look_at_path(path);
  return look.kind == PathKind::regular ? look.id : FileId{};
}
