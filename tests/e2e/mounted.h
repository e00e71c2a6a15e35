// A file system of its own mounted at "mnt" in a test's directory, for the
// cases that need one: tmpfs (remounted read-only), exFAT through FUSE on a
// loop device, FAT through fusefat, NTFS through ntfs-3g. Mounting needs
// root and the programs.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness.h"

// Runs the command, its messages discarded.
inline bool shell(const std::string& command) {
  return std::system((command + " 2>/dev/null").c_str()) == 0;
}

// A file system mounted at "mnt" in the test's directory for one test.
class MountedRun : public ToolRun {
 protected:
  void TearDown() override {
    unmount();
    ToolRun::TearDown();
  }

  void unmount() {
    if (mounted_) (void)shell("umount " + path("mnt"));
    if (!loop_device_.empty()) (void)shell("/usr/sbin/losetup -d " + loop_device_);
    mounted_ = false;
    loop_device_.clear();
  }

  // What mounting a file system of `kind` needs: its programs, root (for
  // the loop device and the mount) and FUSE.
  static std::vector<Need> needs_to_mount(const std::string& kind) {
    std::vector<Need> needs = {root_privileges()};
    if (kind == "tmpfs") needs.push_back(installed_program("/usr/bin/mount", "mount"));
    if (kind == "exfat") {
      needs.push_back(installed_program("/usr/sbin/mkfs.exfat", "exfatprogs"));
      needs.push_back(installed_program("/usr/sbin/mount.exfat-fuse", "exfat-fuse"));
      needs.push_back(installed_program("/usr/sbin/losetup", "mount"));
    }
    if (kind == "fat") {
      needs.push_back(installed_program("/usr/sbin/mkfs.fat", "dosfstools"));
      needs.push_back(installed_program("/usr/bin/fusefat", "fusefat"));
    }
    if (kind == "ntfs") {
      needs.push_back(installed_program("/usr/sbin/mkntfs", "ntfs-3g"));
      needs.push_back(installed_program("/usr/bin/ntfs-3g", "ntfs-3g"));
    }
    if (kind != "tmpfs") needs.push_back(need(access("/dev/fuse", R_OK | W_OK) == 0, "/dev/fuse"));
    return needs;
  }

  // Mounts a file system of `kind` ("tmpfs", "exfat", "fat", "ntfs") at
  // "mnt", its needs met; returns whether it could. A FUSE one
  // `for_everyone` lets other users in (allow_other), as a desktop's
  // automounter or an fstab line does.
  Need mount(const std::string& kind, bool for_everyone = false) {
    std::filesystem::create_directory(path("mnt"));
    const std::string image = path("image");
    const std::string options = for_everyone ? " -o allow_other" : "";
    std::string reason;
    if (kind == "tmpfs") {
      if (!shell("mount -t tmpfs -o size=4m tmpfs " + path("mnt")))
        reason = "no tmpfs could be mounted";
    } else if (kind == "exfat") {
      reason = make_image("/usr/sbin/mkfs.exfat " + image);
      if (reason.empty() && !shell("/usr/sbin/losetup -f --show " + image + " >" + path("device")))
        reason = "no loop device to be had";
      if (reason.empty()) {
        loop_device_ = read_file("device");
        loop_device_.erase(loop_device_.find_last_not_of('\n') + 1);
        if (!shell("/usr/sbin/mount.exfat-fuse" + options + " " + loop_device_ + " " +
                   path("mnt") + " >/dev/null"))
          reason = "exFAT could not be mounted";
      }
    } else if (kind == "ntfs") {
      reason = make_image("/usr/sbin/mkntfs -F -Q " + image);
      if (reason.empty() &&
          !shell("/usr/bin/ntfs-3g" + options + " " + image + " " + path("mnt") + " >/dev/null"))
        reason = "NTFS could not be mounted";
    } else {
      reason = make_image("/usr/sbin/mkfs.fat " + image);
      if (reason.empty() && !shell("/usr/bin/fusefat -o rw+" + options + " " + image + " " +
                                   path("mnt") + " >/dev/null"))
        reason = "FAT could not be mounted";
    }
    mounted_ = reason.empty();
    return need(mounted_, kind + " mounted here (" + reason + ")");
  }

  std::string make_image(const std::string& make) {
    write_file("image", "");
    if (truncate(path("image").c_str(), 16 << 20) != 0 || !shell(make + " >/dev/null"))
      return "no image made";
    return "";
  }

  void remount(const char* how) {
    ASSERT_TRUE(shell("mount -o remount," + std::string(how) + " " + path("mnt")));
  }

  void empty_mount() {
    for (const std::string& name : listing("mnt")) std::filesystem::remove_all(path("mnt/" + name));
  }

 private:
  bool mounted_ = false;
  std::string loop_device_;
};
