/*
 * Recognises system folders from a path, with its links resolved, or from an open descriptor, by
 * the name or file system type the kernel reports for it.
 */
#include "engine/io/system_folders.h"

#include <linux/magic.h>
#include <sys/vfs.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <string_view>

#include <unistd.h>

#include <fmt/format.h>

namespace quarn_engine::io::detail {

namespace {

constexpr std::array<std::string_view, 3> kSystemFolders = {"/proc", "/sys", "/dev"};

bool under_system_folder(std::string_view full) {
  return std::ranges::any_of(kSystemFolders, [&](std::string_view folder) {
    // The prefix must end at a whole component: "/dev/shm" matches, "/device" does not.
    return full.starts_with(folder) && (full.size() == folder.size() || full[folder.size()] == '/');
  });
}

}  // namespace

bool in_system_folder(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) != nullptr) return under_system_folder(resolved);
  // realpath fails for a file yet to be created, so its folder is resolved instead: "/a" gives
  // "/", a bare "a" gives ".".
  const auto slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (::realpath(folder.c_str(), resolved) == nullptr) return false;
  return under_system_folder(resolved);
}

bool opened_in_system_folder(int fd) {
  const std::string own = fmt::format("/proc/self/fd/{}", fd);
  char target[PATH_MAX];
  const ssize_t n = ::readlink(own.c_str(), target, sizeof target);
  // readlink truncates silently, so a filled buffer may hold a partial path and counts as no
  // match.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return false;
  return under_system_folder(std::string_view(target, static_cast<std::size_t>(n)));
}

bool on_system_view(int fd) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return false;
  // The type identifies these file systems even when mounted outside the listed folders.
  return fs.f_type == PROC_SUPER_MAGIC || fs.f_type == SYSFS_MAGIC;
}

}  // namespace quarn_engine::io::detail
