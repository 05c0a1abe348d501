#pragma once
// The package around a binary workbook: its content types and
// relationships, read by a small strict reader of package metadata, the
// content-type check of a part, and the parts themselves under their caps.
//
//   auto types = xlsb::content_types(pkg);                 // list of Entry
//   auto rels = xlsb::relationships(pkg, "");             // the package's own
//   xlsb::check_type(*types, target, "application/vnd.ms-excel.main");
//   auto bytes = xlsb::required(pkg, target);             // "missing part {}"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xlsx/container/package.h"
#include "xlsx/xlsb/records.h"

namespace quarn_xlsx::xlsb {

// One child element of a metadata part's root.
struct Entry {
  std::string name;  // local name
  // Unprefixed attributes in document order, values normalised.
  std::vector<std::pair<std::string, std::string>> attrs;

  // The first attribute of that name.
  const std::string* attr(std::string_view key) const;
};

inline constexpr std::string_view kContentTypesNs = "http://schemas.openxmlformats.org/package/2006/content-types";
inline constexpr std::string_view kRelationshipsNs = "http://schemas.openxmlformats.org/package/2006/relationships";

// The root's direct children in `ns`: the root must be the one element
// `root` in `ns`, with nothing but white space around it.
Result<std::vector<Entry>> metadata(std::string_view bytes, std::string_view root, std::string_view ns);
// "[Content_Types].xml".
Result<std::vector<Entry>> content_types(Package& pkg);
// The relationships of a part ("" for the package itself), targets of
// internal ones resolved against the part's folder.
Result<std::vector<Rel>> relationships(Package& pkg, std::string_view source);
// Whether the part is declared with the expected content type (an Override
// first, else the Default of its extension).
Result<void> check_type(const std::vector<Entry>& types, std::string_view part, std::string_view expected);
// The part's bytes, at most 512 MiB.
Result<std::string> required(Package& pkg, std::string_view part);

}  // namespace quarn_xlsx::xlsb
