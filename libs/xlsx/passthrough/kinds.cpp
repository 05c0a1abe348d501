/*
 * Sorts relationships by the last segment of their type URI, so that one name covers URIs that
 * differ only in what comes before it. The import uses these tests to choose which relationships
 * to follow and which kinds to refuse.
 */
#include "xlsx/passthrough/kinds.h"

#include <array>

#include <fmt/format.h>

#include "core/unicode.h"
#include "xlsx/container/package.h"

namespace quarn_xlsx::passthrough {

namespace {

namespace uc = quarn_core::unicode;

// Kinds of content the program reads into the model and writes itself,
// regenerates, or does not carry over.
constexpr std::array<std::string_view, 40> kRewritten = {
    "officedocument",
    "core-properties",
    "extended-properties",
    "worksheet",
    "chartsheet",
    "dialogsheet",
    "xlmacrosheet",
    "drawing",
    "chart",
    "chartex",
    "chartstyle",
    "chartcolorstyle",
    "chartusershapes",
    "table",
    "pivottable",
    "pivotcachedefinition",
    "pivotcacherecords",
    "comments",
    "vmldrawing",
    "threadedcomment",
    "person",
    "sharedstrings",
    "styles",
    "theme",
    "sheetmetadata",
    "calcchain",
    "vbaproject",
    "rdrichvalue",
    "rdrichvaluestructure",
    "rdrichvaluetypes",
    "rdrichvaluewebimage",
    "rdarray",
    "rdsupportingpropertybag",
    "rdsupportingpropertybagstructure",
    "richvaluerel",
    "slicer",
    "slicercache",
    "timeline",
    "timelinecache",
    "powerpivotdata",
};

}  // namespace

std::string_view kind(std::string_view rel_type) {
  const std::size_t slash = rel_type.rfind('/');
  return slash == std::string_view::npos ? rel_type : rel_type.substr(slash + 1);
}

bool is_kind(std::string_view rel_type, std::initializer_list<std::string_view> names) {
  const std::string_view k = kind(rel_type);
  for (std::string_view n : names)
    if (uc::eq_ignore_ascii_case(k, n)) return true;
  return false;
}

bool is_kind(const PreservedRel& rel, std::initializer_list<std::string_view> names) {
  return is_kind(rel.rel_type, names);
}

// May be given a full type URI or a bare kind, since kind() returns text without a slash
// unchanged.
bool macro_sheet_kind(std::string_view kind) { return is_kind(kind, {"xlMacrosheet", "xlIntlMacrosheet"}); }

bool kept_sheet_kind(std::string_view kind) { return is_kind(kind, {"chartsheet"}) || macro_sheet_kind(kind); }

bool rewritten(const PreservedRel& rel) {
  // An external target has no part in the package that a save could make anew.
  if (rel.external) return false;
  // The list holds lower-case names and is compared exactly, so "calcChain" has to become
  // "calcchain" first, and a new entry must be in lower case to match.
  const std::string k = uc::ascii_lower(kind(rel.rel_type));
  for (std::string_view n : kRewritten)
    if (k == n) return true;
  return false;
}

// Ids are compared with their case. The pointer reaches into the span given and lives no longer
// than its elements.
const PreservedRel* find_rel(std::span<const PreservedRel> rels, std::string_view id) {
  for (const PreservedRel& r : rels)
    if (r.id == id) return &r;
  return nullptr;
}

}  // namespace quarn_xlsx::passthrough
