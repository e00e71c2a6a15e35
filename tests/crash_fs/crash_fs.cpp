// A test-only FUSE file system that forgets what was not made durable, for
// the crash cases: it keeps, for every file, the live state that readers
// see and the durable state a disk would hold after a crash, and crashes
// at one request on request.
//
//   crash_fs SEED OUT MOUNTPOINT [--crash-at N] [--no-rename-flags]
//            [--no-links] [--rename-sets-time]
//
// It starts as a copy of the tree SEED, all of it durable, mounted at
// MOUNTPOINT, and prints "ready" once mounted. Every request that changes
// something gets a number from 1; told to crash at N, it lets request N
// never happen, and fails it and every later request (of any kind) with
// EIO. Once unmounted it writes to OUT:
//   count      the number of changing requests that came
//   requests   one line per changing request: its number and what it was
//   strict/    the durable state: what a disk that keeps only what was
//              synced holds after the crash
//   data/      every directory as durable, every file as live (a kernel
//              that wrote back all data but no directory)
//   entries/   every directory as live, every file as durable (the
//              directories written back, the data not: a renamed file
//              that comes back empty)
//   zeros/     every directory and file as live, but the bytes written
//              since the file's last sync as zeros
//   all/       everything as live
// A state the same as one before it in this list is a symbolic link to it.
// Durable at a file's fsync: its data, size, mode, owner, times and
// extended attributes (fdatasync: data and size); at a directory's fsync:
// its entries (create, link, unlink, rename). A new file's durable state
// is the one it was made with.
//
// Options: --no-rename-flags refuses a rename with flags (RENAME_NOREPLACE)
// with EINVAL, as a file system without renameat2; --no-links refuses
// hard links with EPERM, as FAT; --rename-sets-time gives a renamed file
// the moment of the rename as its last-write time, as fusefat does, and
// keeps that time where FAT keeps it, in the directory's entry: the
// directory's fsync makes it durable, as it does the time of every file
// renamed into it since that file's own last fsync. The log tells the
// moment, in seconds and nanoseconds ("rename 'a' to 'b', time set to
// 1700000000.5": 5 ns).
//
// It is served by one thread, without the kernel's writeback cache and with
// entry and attribute timeouts of 0, so that every request reaches it in
// the order the program made it.
#define FUSE_USE_VERSION 34
#include <fuse_lowlevel.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Attributes {
  mode_t mode = 0;  // with the file's type
  uid_t uid = 0;
  gid_t gid = 0;
  timespec atime{};
  timespec mtime{};
  timespec ctime{};
  std::map<std::string, std::string> xattrs;
};

using Entries = std::map<std::string, fuse_ino_t>;

struct Node {
  Attributes attributes;
  std::string data;            // a file's bytes, a symbolic link's target
  std::vector<bool> unsynced;  // per byte of data: written since the last sync
  Entries entries;             // a directory's
  Attributes durable_attributes;
  std::string durable_data;
  Entries durable_entries;
  nlink_t links = 0;
  std::string name;  // the name it was last given, for the log
  // Renamed, with the rename's time, since its last fsync: its time is
  // its directory's to make durable (--rename-sets-time).
  bool time_in_entry = false;
};

struct CrashFs {
  std::deque<Node> nodes;  // by inode number; 0 is unused, 1 the root
  long long requests = 0;
  long long crash_at = 0;  // 0: never
  bool crashed = false;
  bool rename_flags = true;
  bool links = true;
  bool rename_sets_time = false;
  std::string log;
  std::map<std::uint64_t, std::vector<std::pair<std::string, fuse_ino_t>>> listings;
  std::uint64_t next_listing = 1;
};

CrashFs& fs_of(fuse_req_t req) {
  return *static_cast<CrashFs*>(fuse_req_userdata(req));
}

timespec now() {
  timespec time{};
  (void)clock_gettime(CLOCK_REALTIME, &time);
  return time;
}

bool is_directory(const Node& node) {
  return S_ISDIR(node.attributes.mode);
}

// Numbers a changing request. False, once it has answered EIO, for the
// request that crashes and every one after it.
bool change(fuse_req_t req, const std::string& what) {
  CrashFs& fs = fs_of(req);
  if (fs.crashed) {
    fuse_reply_err(req, EIO);
    return false;
  }
  ++fs.requests;
  fs.log += std::to_string(fs.requests) + " " + what + "\n";
  if (fs.requests != fs.crash_at) return true;
  fs.crashed = true;
  fuse_reply_err(req, EIO);
  return false;
}

// A request that changes nothing: refused after the crash all the same.
bool alive(fuse_req_t req) {
  if (!fs_of(req).crashed) return true;
  fuse_reply_err(req, EIO);
  return false;
}

std::string in_quotes(const std::string& name) {
  return "'" + name + "'";
}

struct stat stat_of(const CrashFs& fs, fuse_ino_t ino) {
  const Node& node = fs.nodes[ino];
  struct stat status {};
  status.st_ino = ino;
  status.st_mode = node.attributes.mode;
  status.st_nlink = is_directory(node) ? 2 : node.links;
  status.st_uid = node.attributes.uid;
  status.st_gid = node.attributes.gid;
  status.st_size = static_cast<off_t>(node.data.size());
  status.st_blksize = 4096;
  status.st_blocks = static_cast<blkcnt_t>((node.data.size() + 511) / 512);
  status.st_atim = node.attributes.atime;
  status.st_mtim = node.attributes.mtime;
  status.st_ctim = node.attributes.ctime;
  return status;
}

void reply_entry(fuse_req_t req, fuse_ino_t ino) {
  fuse_entry_param entry{};
  entry.ino = ino;
  entry.attr = stat_of(fs_of(req), ino);
  entry.attr_timeout = 0;
  entry.entry_timeout = 0;
  fuse_reply_entry(req, &entry);
}

// The node `name` names in directory `parent`, 0 for none.
fuse_ino_t child(const CrashFs& fs, fuse_ino_t parent, const char* name) {
  const Entries& entries = fs.nodes[parent].entries;
  const auto found = entries.find(name);
  return found == entries.end() ? 0 : found->second;
}

// A new node, as made (that is its durable state too), named in `parent`.
fuse_ino_t make_node(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode) {
  CrashFs& fs = fs_of(req);
  const fuse_ctx* context = fuse_req_ctx(req);
  Node node;
  node.attributes.mode = mode;
  node.attributes.uid = context->uid;
  node.attributes.gid = context->gid;
  node.attributes.atime = node.attributes.mtime = node.attributes.ctime = now();
  node.durable_attributes = node.attributes;
  node.links = 1;
  node.name = name;
  fs.nodes.push_back(std::move(node));
  const fuse_ino_t ino = fs.nodes.size() - 1;
  fs.nodes[parent].entries[name] = ino;
  fs.nodes[parent].attributes.mtime = fs.nodes[parent].attributes.ctime = now();
  return ino;
}

void fs_init(void* /*userdata*/, fuse_conn_info* conn) {
  // Every write reaches the file system as it is made, an O_TRUNC as a
  // truncation of its own, a cleared set-user-ID bit as a change of mode.
  conn->want &= ~static_cast<unsigned>(
      FUSE_CAP_WRITEBACK_CACHE | FUSE_CAP_ATOMIC_O_TRUNC | FUSE_CAP_HANDLE_KILLPRIV |
      FUSE_CAP_POSIX_ACL | FUSE_CAP_SPLICE_READ | FUSE_CAP_SPLICE_WRITE | FUSE_CAP_SPLICE_MOVE);
}

void fs_lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  if (!alive(req)) return;
  const fuse_ino_t ino = child(fs_of(req), parent, name);
  if (ino == 0) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  reply_entry(req, ino);
}

void fs_getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info* /*fi*/) {
  if (!alive(req)) return;
  const struct stat status = stat_of(fs_of(req), ino);
  fuse_reply_attr(req, &status, 0);
}

// Sets `time` from a setattr: the moment, or the time given.
void set_time(timespec& time, int to_set, int given, int moment, const timespec& value) {
  if ((to_set & moment) != 0)
    time = now();
  else if ((to_set & given) != 0)
    time = value;
}

void resize(Node& node, std::size_t size) {
  node.data.resize(size, '\0');
  node.unsynced.resize(size, true);
}

void fs_setattr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int to_set,
                fuse_file_info* /*fi*/) {
  CrashFs& fs = fs_of(req);
  Node& node = fs.nodes[ino];
  std::string what = "setattr " + in_quotes(node.name);
  if ((to_set & FUSE_SET_ATTR_MODE) != 0) what += " mode";
  if ((to_set & (FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID)) != 0) what += " owner";
  if ((to_set & FUSE_SET_ATTR_SIZE) != 0) what += " size " + std::to_string(attr->st_size);
  if ((to_set & (FUSE_SET_ATTR_MTIME | FUSE_SET_ATTR_MTIME_NOW)) != 0) what += " time";
  if (!change(req, what)) return;
  Attributes& attributes = node.attributes;
  if ((to_set & FUSE_SET_ATTR_MODE) != 0)
    attributes.mode = (attributes.mode & S_IFMT) | (attr->st_mode & 07777);
  if ((to_set & FUSE_SET_ATTR_UID) != 0) attributes.uid = attr->st_uid;
  if ((to_set & FUSE_SET_ATTR_GID) != 0) attributes.gid = attr->st_gid;
  if ((to_set & FUSE_SET_ATTR_SIZE) != 0) resize(node, static_cast<std::size_t>(attr->st_size));
  set_time(attributes.atime, to_set, FUSE_SET_ATTR_ATIME, FUSE_SET_ATTR_ATIME_NOW, attr->st_atim);
  set_time(attributes.mtime, to_set, FUSE_SET_ATTR_MTIME, FUSE_SET_ATTR_MTIME_NOW, attr->st_mtim);
  attributes.ctime = now();
  const struct stat status = stat_of(fs, ino);
  fuse_reply_attr(req, &status, 0);
}

void fs_readlink(fuse_req_t req, fuse_ino_t ino) {
  if (!alive(req)) return;
  fuse_reply_readlink(req, fs_of(req).nodes[ino].data.c_str());
}

// Refuses a name that is taken; true when it is free.
bool name_free(fuse_req_t req, fuse_ino_t parent, const char* name) {
  if (child(fs_of(req), parent, name) == 0) return true;
  fuse_reply_err(req, EEXIST);
  return false;
}

void fs_mknod(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, dev_t /*rdev*/) {
  if (!change(req, "mknod " + in_quotes(name)) || !name_free(req, parent, name)) return;
  if (!S_ISREG(mode)) {
    fuse_reply_err(req, EPERM);
    return;
  }
  reply_entry(req, make_node(req, parent, name, mode));
}

void fs_mkdir(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode) {
  if (!change(req, "mkdir " + in_quotes(name)) || !name_free(req, parent, name)) return;
  reply_entry(req, make_node(req, parent, name, S_IFDIR | (mode & 07777)));
}

void fs_symlink(fuse_req_t req, const char* link, fuse_ino_t parent, const char* name) {
  if (!change(req, "symlink " + in_quotes(name)) || !name_free(req, parent, name)) return;
  const fuse_ino_t ino = make_node(req, parent, name, S_IFLNK | 0777);
  Node& node = fs_of(req).nodes[ino];
  node.data = node.durable_data = link;
  reply_entry(req, ino);
}

// Takes `name` out of `parent`: one link fewer for the node it named.
void drop_entry(CrashFs& fs, fuse_ino_t parent, const std::string& name) {
  Node& directory = fs.nodes[parent];
  const auto found = directory.entries.find(name);
  fs.nodes[found->second].links -= 1;
  fs.nodes[found->second].attributes.ctime = now();
  directory.entries.erase(found);
  directory.attributes.mtime = directory.attributes.ctime = now();
}

void remove_entry(fuse_req_t req, fuse_ino_t parent, const char* name, bool directory) {
  if (!change(req, (directory ? "rmdir " : "unlink ") + in_quotes(name))) return;
  CrashFs& fs = fs_of(req);
  const fuse_ino_t ino = child(fs, parent, name);
  int error = 0;
  if (ino == 0)
    error = ENOENT;
  else if (is_directory(fs.nodes[ino]) != directory)
    error = directory ? ENOTDIR : EISDIR;
  else if (directory && !fs.nodes[ino].entries.empty())
    error = ENOTEMPTY;
  if (error == 0) drop_entry(fs, parent, name);
  fuse_reply_err(req, error);
}

void fs_unlink(fuse_req_t req, fuse_ino_t parent, const char* name) {
  remove_entry(req, parent, name, false);
}

void fs_rmdir(fuse_req_t req, fuse_ino_t parent, const char* name) {
  remove_entry(req, parent, name, true);
}

// Why a rename cannot be made, 0 where it can.
int rename_refusal(const CrashFs& fs, fuse_ino_t from, fuse_ino_t to, unsigned int flags) {
  if (flags != 0 && (!fs.rename_flags || flags != RENAME_NOREPLACE)) return EINVAL;
  if (from == 0) return ENOENT;
  if (to == 0 || to == from) return 0;
  if ((flags & RENAME_NOREPLACE) != 0) return EEXIST;
  if (is_directory(fs.nodes[to]) != is_directory(fs.nodes[from]))
    return is_directory(fs.nodes[to]) ? EISDIR : ENOTDIR;
  return fs.nodes[to].entries.empty() ? 0 : ENOTEMPTY;
}

void fs_rename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t newparent,
               const char* newname, unsigned int flags) {
  CrashFs& fs = fs_of(req);
  const timespec moment = now();
  std::string what = "rename " + in_quotes(name) + " to " + in_quotes(newname);
  if (flags != 0) what += " (flags " + std::to_string(flags) + ")";
  if (fs.rename_sets_time)
    what += ", time set to " + std::to_string(moment.tv_sec) + "." + std::to_string(moment.tv_nsec);
  if (!change(req, what)) return;
  const fuse_ino_t from = child(fs, parent, name);
  const fuse_ino_t to = child(fs, newparent, newname);
  const int refusal = rename_refusal(fs, from, to, flags);
  if (refusal != 0 || to == from) {
    fuse_reply_err(req, refusal);
    return;
  }
  if (to != 0) drop_entry(fs, newparent, newname);
  fs.nodes[parent].entries.erase(name);
  fs.nodes[newparent].entries[newname] = from;
  Node& node = fs.nodes[from];
  node.name = newname;
  node.attributes.ctime = moment;
  if (fs.rename_sets_time) {
    node.attributes.mtime = moment;
    node.time_in_entry = true;
  }
  fs.nodes[parent].attributes.mtime = fs.nodes[newparent].attributes.mtime = moment;
  fuse_reply_err(req, 0);
}

void fs_link(fuse_req_t req, fuse_ino_t ino, fuse_ino_t newparent, const char* newname) {
  CrashFs& fs = fs_of(req);
  if (!change(req, "link " + in_quotes(fs.nodes[ino].name) + " as " + in_quotes(newname))) return;
  if (!fs.links) {
    fuse_reply_err(req, EPERM);
    return;
  }
  if (!name_free(req, newparent, newname)) return;
  fs.nodes[newparent].entries[newname] = ino;
  fs.nodes[ino].links += 1;
  fs.nodes[ino].attributes.ctime = now();
  reply_entry(req, ino);
}

void fs_open(fuse_req_t req, fuse_ino_t /*ino*/, fuse_file_info* fi) {
  if (!alive(req)) return;
  fi->keep_cache = 0;
  fuse_reply_open(req, fi);
}

void fs_read(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info* /*fi*/) {
  if (!alive(req)) return;
  const std::string& data = fs_of(req).nodes[ino].data;
  const auto start = static_cast<std::size_t>(off);
  if (start >= data.size()) {
    fuse_reply_buf(req, nullptr, 0);
    return;
  }
  fuse_reply_buf(req, data.data() + start, std::min(size, data.size() - start));
}

void fs_write(fuse_req_t req, fuse_ino_t ino, const char* buf, size_t size, off_t off,
              fuse_file_info* /*fi*/) {
  Node& node = fs_of(req).nodes[ino];
  if (!change(req, "write " + in_quotes(node.name) + " " + std::to_string(size) + " bytes at " +
                       std::to_string(off)))
    return;
  const auto start = static_cast<std::size_t>(off);
  if (start + size > node.data.size()) resize(node, start + size);
  node.data.replace(start, size, buf, size);
  for (std::size_t at = start; at < start + size; ++at) node.unsynced[at] = true;
  node.attributes.mtime = node.attributes.ctime = now();
  fuse_reply_write(req, size);
}

void fs_flush(fuse_req_t req, fuse_ino_t /*ino*/, fuse_file_info* /*fi*/) {
  fuse_reply_err(req, 0);
}

void fs_release(fuse_req_t req, fuse_ino_t /*ino*/, fuse_file_info* /*fi*/) {
  fuse_reply_err(req, 0);
}

void fs_fsync(fuse_req_t req, fuse_ino_t ino, int datasync, fuse_file_info* /*fi*/) {
  Node& node = fs_of(req).nodes[ino];
  if (!change(req, (datasync != 0 ? "fdatasync " : "fsync ") + in_quotes(node.name))) return;
  node.durable_data = node.data;
  node.unsynced.assign(node.data.size(), false);
  if (datasync == 0) {
    node.durable_attributes = node.attributes;
    node.time_in_entry = false;
  }
  fuse_reply_err(req, 0);
}

void fs_opendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  if (!alive(req)) return;
  CrashFs& fs = fs_of(req);
  std::vector<std::pair<std::string, fuse_ino_t>> listing = {{".", ino}, {"..", ino}};
  const Entries& entries = fs.nodes[ino].entries;
  listing.insert(listing.end(), entries.begin(), entries.end());
  fi->fh = fs.next_listing++;
  fs.listings[fi->fh] = std::move(listing);
  fuse_reply_open(req, fi);
}

void fs_readdir(fuse_req_t req, fuse_ino_t /*ino*/, size_t size, off_t off, fuse_file_info* fi) {
  if (!alive(req)) return;
  CrashFs& fs = fs_of(req);
  const auto& listing = fs.listings[fi->fh];
  std::vector<char> buffer(size);
  std::size_t used = 0;
  for (auto at = static_cast<std::size_t>(off); at < listing.size(); ++at) {
    struct stat status {};
    status.st_ino = listing[at].second;
    status.st_mode = fs.nodes[listing[at].second].attributes.mode;
    const std::size_t needed =
        fuse_add_direntry(req, buffer.data() + used, size - used, listing[at].first.c_str(),
                          &status, static_cast<off_t>(at + 1));
    if (needed > size - used) break;
    used += needed;
  }
  fuse_reply_buf(req, buffer.data(), used);
}

void fs_releasedir(fuse_req_t req, fuse_ino_t /*ino*/, fuse_file_info* fi) {
  fs_of(req).listings.erase(fi->fh);
  fuse_reply_err(req, 0);
}

void fs_fsyncdir(fuse_req_t req, fuse_ino_t ino, int /*datasync*/, fuse_file_info* /*fi*/) {
  CrashFs& fs = fs_of(req);
  Node& node = fs.nodes[ino];
  if (!change(req, "fsync directory " + in_quotes(node.name))) return;
  node.durable_entries = node.entries;
  node.durable_attributes = node.attributes;
  for (const auto& entry : node.entries) {
    Node& inner = fs.nodes[entry.second];
    if (!inner.time_in_entry) continue;
    inner.durable_attributes.mtime = inner.attributes.mtime;
    inner.time_in_entry = false;
  }
  fuse_reply_err(req, 0);
}

void fs_statfs(fuse_req_t req, fuse_ino_t /*ino*/) {
  if (!alive(req)) return;
  struct statvfs status {};
  status.f_bsize = status.f_frsize = 4096;
  status.f_blocks = status.f_bfree = status.f_bavail = 1 << 20;
  status.f_files = status.f_ffree = status.f_favail = 1 << 20;
  status.f_namemax = 255;
  fuse_reply_statfs(req, &status);
}

void fs_setxattr(fuse_req_t req, fuse_ino_t ino, const char* name, const char* value, size_t size,
                 int flags) {
  Node& node = fs_of(req).nodes[ino];
  if (!change(req, "setxattr " + in_quotes(node.name) + " " + name)) return;
  const bool there = node.attributes.xattrs.count(name) != 0;
  if ((flags & XATTR_CREATE) != 0 && there) {
    fuse_reply_err(req, EEXIST);
    return;
  }
  if ((flags & XATTR_REPLACE) != 0 && !there) {
    fuse_reply_err(req, ENODATA);
    return;
  }
  node.attributes.xattrs[name] = std::string(value, size);
  node.attributes.ctime = now();
  fuse_reply_err(req, 0);
}

// Answers a getxattr or listxattr: the size alone when asked for none.
void reply_value(fuse_req_t req, const std::string& value, size_t size) {
  if (size == 0)
    fuse_reply_xattr(req, value.size());
  else if (size < value.size())
    fuse_reply_err(req, ERANGE);
  else
    fuse_reply_buf(req, value.data(), value.size());
}

void fs_getxattr(fuse_req_t req, fuse_ino_t ino, const char* name, size_t size) {
  if (!alive(req)) return;
  const auto& xattrs = fs_of(req).nodes[ino].attributes.xattrs;
  const auto found = xattrs.find(name);
  if (found == xattrs.end()) {
    fuse_reply_err(req, ENODATA);
    return;
  }
  reply_value(req, found->second, size);
}

void fs_listxattr(fuse_req_t req, fuse_ino_t ino, size_t size) {
  if (!alive(req)) return;
  std::string names;
  for (const auto& xattr : fs_of(req).nodes[ino].attributes.xattrs) names += xattr.first + '\0';
  reply_value(req, names, size);
}

void fs_removexattr(fuse_req_t req, fuse_ino_t ino, const char* name) {
  Node& node = fs_of(req).nodes[ino];
  if (!change(req, "removexattr " + in_quotes(node.name) + " " + name)) return;
  const bool removed = node.attributes.xattrs.erase(name) != 0;
  if (removed) node.attributes.ctime = now();
  fuse_reply_err(req, removed ? 0 : ENODATA);
}

void fs_create(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode,
               fuse_file_info* fi) {
  if (!change(req, "create " + in_quotes(name)) || !name_free(req, parent, name)) return;
  fuse_entry_param entry{};
  entry.ino = make_node(req, parent, name, S_IFREG | (mode & 07777));
  entry.attr = stat_of(fs_of(req), entry.ino);
  fi->keep_cache = 0;
  fuse_reply_create(req, &entry, fi);
}

fuse_lowlevel_ops operations() {
  fuse_lowlevel_ops ops{};
  ops.init = fs_init;
  ops.lookup = fs_lookup;
  ops.getattr = fs_getattr;
  ops.setattr = fs_setattr;
  ops.readlink = fs_readlink;
  ops.mknod = fs_mknod;
  ops.mkdir = fs_mkdir;
  ops.unlink = fs_unlink;
  ops.rmdir = fs_rmdir;
  ops.symlink = fs_symlink;
  ops.rename = fs_rename;
  ops.link = fs_link;
  ops.open = fs_open;
  ops.read = fs_read;
  ops.write = fs_write;
  ops.flush = fs_flush;
  ops.release = fs_release;
  ops.fsync = fs_fsync;
  ops.opendir = fs_opendir;
  ops.readdir = fs_readdir;
  ops.releasedir = fs_releasedir;
  ops.fsyncdir = fs_fsyncdir;
  ops.statfs = fs_statfs;
  ops.setxattr = fs_setxattr;
  ops.getxattr = fs_getxattr;
  ops.listxattr = fs_listxattr;
  ops.removexattr = fs_removexattr;
  ops.create = fs_create;
  return ops;
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "crash_fs: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

// ---- the seed, read in ----

std::string read_whole(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) fail("cannot read " + path);
  std::string data;
  char block[65536];
  std::size_t got = 0;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) data.append(block, got);
  const bool failed = std::ferror(file) != 0;
  if (std::fclose(file) != 0 || failed) fail("cannot read " + path);
  return data;
}

std::map<std::string, std::string> read_xattrs(const std::string& path) {
  std::map<std::string, std::string> xattrs;
  std::vector<char> names(65536);
  const ssize_t size = llistxattr(path.c_str(), names.data(), names.size());
  if (size < 0) fail("cannot list the attributes of " + path);
  for (std::size_t at = 0; at < static_cast<std::size_t>(size); at += std::strlen(&names[at]) + 1) {
    std::vector<char> value(65536);
    const ssize_t length = lgetxattr(path.c_str(), &names[at], value.data(), value.size());
    if (length < 0) fail("cannot read an attribute of " + path);
    xattrs[&names[at]] = std::string(value.data(), static_cast<std::size_t>(length));
  }
  return xattrs;
}

std::vector<std::string> names_in(const std::string& path) {
  std::vector<std::string> names;
  std::error_code error;
  const std::filesystem::directory_iterator entries(path, error);
  std::transform(begin(entries), end(entries), std::back_inserter(names),
                 [](const std::filesystem::directory_entry& entry) {
                   return entry.path().filename().string();
                 });
  if (error) {
    errno = error.value();
    fail("cannot list " + path);
  }
  return names;
}

// Reads the tree at `path` into node `ino`, all of it durable; `seen` maps
// the seed's inodes to nodes, so that hard links stay one node.
void load(CrashFs& fs, fuse_ino_t ino, const std::string& path, std::map<ino_t, fuse_ino_t>& seen) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) fail("cannot look at " + path);
  Node& node = fs.nodes[ino];
  node.attributes.mode = status.st_mode;
  node.attributes.uid = status.st_uid;
  node.attributes.gid = status.st_gid;
  node.attributes.atime = status.st_atim;
  node.attributes.mtime = status.st_mtim;
  node.attributes.ctime = status.st_ctim;
  node.attributes.xattrs = read_xattrs(path);
  node.links = 1;
  if (S_ISREG(status.st_mode)) {
    node.data = read_whole(path);
  } else if (S_ISLNK(status.st_mode)) {
    std::vector<char> target(PATH_MAX);
    const ssize_t length = readlink(path.c_str(), target.data(), target.size());
    if (length < 0) fail("cannot read the link " + path);
    node.data.assign(target.data(), static_cast<std::size_t>(length));
  } else if (S_ISDIR(status.st_mode)) {
    for (const std::string& name : names_in(path)) {
      const std::string inner = path + "/" + name;
      struct stat inner_status {};
      if (lstat(inner.c_str(), &inner_status) != 0) fail("cannot look at " + inner);
      const auto known = seen.find(inner_status.st_ino);
      if (known != seen.end() && !S_ISDIR(inner_status.st_mode)) {
        fs.nodes[ino].entries[name] = known->second;
        fs.nodes[known->second].links += 1;
        continue;
      }
      fs.nodes.emplace_back();
      const fuse_ino_t inner_ino = fs.nodes.size() - 1;
      fs.nodes[inner_ino].name = name;
      seen[inner_status.st_ino] = inner_ino;
      fs.nodes[ino].entries[name] = inner_ino;
      load(fs, inner_ino, inner, seen);
    }
  } else {
    errno = EINVAL;
    fail("neither file, directory nor link: " + path);
  }
  Node& loaded = fs.nodes[ino];
  loaded.unsynced.assign(loaded.data.size(), false);
  loaded.durable_data = loaded.data;
  loaded.durable_attributes = loaded.attributes;
  loaded.durable_entries = loaded.entries;
}

// ---- the states, written out ----

// Which of a node's two states a written-out state takes.
enum class Take { durable, live, unsynced_as_zeros };

struct Variant {
  const char* name;
  Take directories;
  Take files;
};

const Variant variants[] = {
    {"strict", Take::durable, Take::durable}, {"data", Take::durable, Take::live},
    {"entries", Take::live, Take::durable},   {"zeros", Take::live, Take::unsynced_as_zeros},
    {"all", Take::live, Take::live},
};

std::string contents(const Node& node, Take take) {
  if (take == Take::durable) return node.durable_data;
  if (take == Take::live) return node.data;
  std::string data = node.data;
  for (std::size_t at = 0; at < data.size(); ++at) {
    if (node.unsynced[at]) data[at] = '\0';
  }
  return data;
}

void write_whole(const std::string& path, const std::string& data) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) fail("cannot make " + path);
  for (std::size_t done = 0; done < data.size();) {
    const ssize_t written = write(fd, data.data() + done, data.size() - done);
    if (written <= 0) fail("cannot write " + path);
    done += static_cast<std::size_t>(written);
  }
  if (close(fd) != 0) fail("cannot write " + path);
}

// Owner, permission bits, attributes and times, in the order that keeps
// each (an owner's change clears set-user-ID).
void set_attributes(const std::string& path, const Attributes& attributes) {
  if (lchown(path.c_str(), attributes.uid, attributes.gid) != 0) fail("cannot chown " + path);
  if (!S_ISLNK(attributes.mode) && chmod(path.c_str(), attributes.mode & 07777) != 0)
    fail("cannot chmod " + path);
  for (const auto& xattr : attributes.xattrs) {
    if (lsetxattr(path.c_str(), xattr.first.c_str(), xattr.second.data(), xattr.second.size(), 0) !=
        0)
      fail("cannot set " + xattr.first + " on " + path);
  }
  const timespec times[2] = {attributes.atime, attributes.mtime};
  if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    fail("cannot set the times of " + path);
}

// Writes directory `ino` as the variant has it to `path`; `written` gives
// the path a file was first written to, for its further hard links.
void write_tree(const CrashFs& fs, fuse_ino_t ino, const std::string& path, const Variant& variant,
                std::map<fuse_ino_t, std::string>& written) {
  const Node& directory = fs.nodes[ino];
  const Entries& entries =
      variant.directories == Take::durable ? directory.durable_entries : directory.entries;
  for (const auto& entry : entries) {
    const std::string inner = path + "/" + entry.first;
    const Node& node = fs.nodes[entry.second];
    const auto first = written.find(entry.second);
    if (first != written.end()) {
      if (link(first->second.c_str(), inner.c_str()) != 0) fail("cannot link " + inner);
      continue;
    }
    written[entry.second] = inner;
    const Attributes& attributes =
        variant.files == Take::durable ? node.durable_attributes : node.attributes;
    if (S_ISDIR(node.attributes.mode)) {
      if (mkdir(inner.c_str(), 0700) != 0) fail("cannot make " + inner);
      write_tree(fs, entry.second, inner, variant, written);
    } else if (S_ISLNK(node.attributes.mode)) {
      if (symlink(node.data.c_str(), inner.c_str()) != 0) fail("cannot make " + inner);
    } else {
      write_whole(inner, contents(node, variant.files));
    }
    set_attributes(inner, attributes);
  }
}

// What directory `ino` holds as the variant has it, in one string: two
// variants that give the same are one state.
std::string summary(const CrashFs& fs, fuse_ino_t ino, const Variant& variant) {
  const Node& directory = fs.nodes[ino];
  std::string text;
  for (const auto& entry :
       variant.directories == Take::durable ? directory.durable_entries : directory.entries) {
    const Node& node = fs.nodes[entry.second];
    const Attributes& attributes =
        variant.files == Take::durable ? node.durable_attributes : node.attributes;
    text += entry.first + '/' + std::to_string(entry.second) + '/' +
            std::to_string(attributes.mode) + '/' + std::to_string(attributes.uid) + '/' +
            std::to_string(attributes.gid) + '/' + std::to_string(attributes.mtime.tv_sec) + '.' +
            std::to_string(attributes.mtime.tv_nsec) + '/';
    for (const auto& xattr : attributes.xattrs) text += xattr.first + '=' + xattr.second + ';';
    if (S_ISDIR(node.attributes.mode))
      text += '{' + summary(fs, entry.second, variant) + '}';
    else
      text += std::to_string(node.data.size()) + ':' + contents(node, variant.files);
    text += '\n';
  }
  return text;
}

// Each variant as a tree of its own, or as a symbolic link to the first
// one that holds the same.
void write_out(const CrashFs& fs, const std::string& out) {
  std::map<std::string, const char*> written_as;
  for (const Variant& variant : variants) {
    const std::string root = out + "/" + variant.name;
    const auto same = written_as.emplace(summary(fs, FUSE_ROOT_ID, variant), variant.name);
    if (!same.second) {
      if (symlink(same.first->second, root.c_str()) != 0) fail("cannot make " + root);
      continue;
    }
    if (mkdir(root.c_str(), 0755) != 0) fail("cannot make " + root);
    std::map<fuse_ino_t, std::string> written;
    write_tree(fs, FUSE_ROOT_ID, root, variant, written);
  }
  write_whole(out + "/count", std::to_string(fs.requests) + "\n");
  write_whole(out + "/requests", fs.log);
}

struct Options {
  std::string seed;
  std::string out;
  std::string mountpoint;
};

Options read_options(int argc, char** argv, CrashFs& fs) {
  Options options;
  std::vector<std::string> places;
  for (int at = 1; at < argc; ++at) {
    const std::string word = argv[at];
    if (word == "--crash-at" && at + 1 < argc) {
      fs.crash_at = std::atoll(argv[++at]);
    } else if (word == "--no-rename-flags") {
      fs.rename_flags = false;
    } else if (word == "--no-links") {
      fs.links = false;
    } else if (word == "--rename-sets-time") {
      fs.rename_sets_time = true;
    } else {
      places.push_back(word);
    }
  }
  if (places.size() != 3) {
    std::fprintf(stderr,
                 "usage: crash_fs SEED OUT MOUNTPOINT [--crash-at N] [--no-rename-flags] "
                 "[--no-links] [--rename-sets-time]\n");
    std::exit(1);
  }
  options.seed = places[0];
  options.out = places[1];
  options.mountpoint = places[2];
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  CrashFs fs;
  const Options options = read_options(argc, argv, fs);
  fs.nodes.resize(2);
  fs.nodes[FUSE_ROOT_ID].name = "/";
  std::map<ino_t, fuse_ino_t> seen;
  load(fs, FUSE_ROOT_ID, options.seed, seen);

  const fuse_lowlevel_ops ops = operations();
  char program[] = "crash_fs";
  char option[] = "-o";
  char names[] = "fsname=crash_fs,subtype=crash_fs";
  char* arguments[] = {program, option, names, nullptr};
  fuse_args args = FUSE_ARGS_INIT(3, arguments);
  fuse_session* session = fuse_session_new(&args, &ops, sizeof ops, &fs);
  if (session == nullptr) fail("cannot start a FUSE session");
  if (fuse_set_signal_handlers(session) != 0) fail("cannot take the signals");
  if (fuse_session_mount(session, options.mountpoint.c_str()) != 0)
    fail("cannot mount " + options.mountpoint);
  std::printf("ready\n");
  (void)std::fflush(stdout);
  const int served = fuse_session_loop(session);
  fuse_session_unmount(session);
  fuse_remove_signal_handlers(session);
  fuse_session_destroy(session);
  fuse_opt_free_args(&args);
  if (served != 0) {
    errno = served < 0 ? -served : EINTR;
    fail("the session ended");
  }
  write_out(fs, options.out);
  return 0;
}
