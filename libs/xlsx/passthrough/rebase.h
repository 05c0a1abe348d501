#pragma once
// Links to other workbooks kept from a package, pointed at a new folder when
// the workbook is saved somewhere else, so that relative links still reach
// the same files. Every save starts again from the folder the workbook was
// read from; the kept parts in memory are never rewritten.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/workbook.h"

namespace quarn_xlsx::rebase {

using quarn_model::workbook::Workbook;

// An absolute folder split for comparison. Windows paths ("C:\a\b",
// "\\server\share\a") have their prefix and a backslash as `root`; a POSIX
// path has the root "/".
struct Folder {
  std::string root;
  std::vector<std::string> parts;

  // None for a path that is not absolute. "." is skipped, ".." drops the
  // last name (nothing above the root).
  static std::optional<Folder> of(std::string_view path);
  friend bool operator==(const Folder&, const Folder&) = default;
};

// One folder name for a relative link: ASCII other than letters, digits and
// ! $ & ' ( ) + , - . ; = @ _ ~ as "%XX"; other characters unchanged.
std::string encode_name(std::string_view name);

// The target of an external-link path as seen from `to` when it was written
// relative to `from`; none when it stays as it is (empty, rooted, with a
// scheme or drive, or climbing above its root).
std::optional<std::string> rebase_target(std::string_view target, const Folder& from, const Folder& to);

// None when the workbook has no source folder or no kept link needs a
// change; otherwise a copy whose kept links with relative paths are
// rewritten from the source folder to `target_dir`. The workbook given is
// never changed.
std::optional<Workbook> rebase_links(const Workbook& workbook, std::string_view target_dir);

}  // namespace quarn_xlsx::rebase
