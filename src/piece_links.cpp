/*
 * Chooses by link counts between replacing a name and moving to the earlier one, and keeps piece
 * numbers by file identity in a linearly probed hash table, held at most half full so that a probe
 * always ends at an empty slot.
 */
#include "piece_links.h"

#include "platform/files.h"

Sharing sharing_of(int earlier_links, int later_links) {
  if (earlier_links <= 0) return Sharing::replace_name;
  // A chain that passes through the other name is the longer one.
  return later_links <= 0 || earlier_links > later_links ? Sharing::move_to_earlier
                                                         : Sharing::replace_name;
}

void RunFiles::reserve(std::size_t count) {
  std::size_t size = 16;
  while (size < 2 * count + 16) size *= 2;
  if (size <= slots_.size()) return;
  const std::vector<Slot> old = std::move(slots_);
  slots_.assign(size, Slot{});
  taken_ = 0;
  // Forgotten slots are dropped here, so `taken_` counts only live entries again.
  for (const Slot& slot : old) {
    if (slot.number > 0) note(slot.number, slot.id);
  }
}

std::size_t RunFiles::slot_of(const FileId& id) const {
  std::uint64_t hash = id.index ^ (id.volume * 0x9E3779B97F4A7C15u);
  hash ^= hash >> 29;
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = static_cast<std::size_t>(hash) & mask;
  while (slots_[at].number != 0 && !(slots_[at].number > 0 && same_file(slots_[at].id, id)))
    at = (at + 1) & mask;
  return at;
}

int RunFiles::piece_in(const FileId& id) const {
  if (!id.known || slots_.empty()) return 0;
  return slots_[slot_of(id)].number;
}

void RunFiles::note(int number, const FileId& id) {
  if (!id.known) return;
  // With 32 slots, a 17th entry (34 > 32) calls reserve(17), which needs 50 and makes 64.
  if (2 * (taken_ + 1) > slots_.size()) reserve(taken_ + 1);
  Slot& slot = slots_[slot_of(id)];
  if (slot.number == 0) ++taken_;
  slot = Slot{id, number};
}

void RunFiles::forget(const FileId& id) {
  if (!id.known || slots_.empty()) return;
  Slot& slot = slots_[slot_of(id)];
  // Marked, not emptied: a zero here would end the probe before entries placed past this slot.
  if (slot.number > 0) slot.number = -1;
}

FileId file_id_at(const char* path) {
  const PathLook look = look_at_path(path);
  return look.kind == PathKind::regular ? look.id : FileId{};
}
