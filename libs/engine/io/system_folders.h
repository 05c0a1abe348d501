#pragma once
// The system's own folders, which the file read and the safe write both
// keep away from: under /proc, /sys and /dev lie the process's environment
// and memory maps, the kernel's settings and the devices, no documents.

#include <string>

namespace quarn_engine::io::detail {

// Whether the path, its links followed, lies in /proc, /sys or /dev. A path
// whose last component does not exist yet is judged by its folder, so a
// file about to be created there counts too; a path whose folder does not
// resolve either is left to the system call that follows.
bool in_system_folder(const std::string& path);

// Whether the open file is one of the kernel's process or system views,
// wherever they are mounted.
bool on_system_view(int fd);

// Whether the file a descriptor holds lies in those folders, by the path the
// system gives it: links are followed, so one changed between the check of
// a path and its open still can't lead there.
bool opened_in_system_folder(int fd);

}  // namespace quarn_engine::io::detail
