#pragma once
// The check tool's own look into OOXML packages held in memory: entry names,
// parts read under a size cap, XML parts as flat element lists; and on top
// of them the validation of a written package, the relationship kinds a
// package really uses and the producer's request for a full recalculation
// on load. It reads the zip archive and scans the XML strictly, apart from
// the workbook reader's forgiving parser, so it judges what the writer
// produced; part names and targets follow the one rule of the package module.
//
//   auto findings = package::validate_package(bytes);   // list, or a failure text
//   bool stale = package::full_calc_on_load(bytes);

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xlsx/container/archive.h"

namespace quarn_cli::check::package {

// Only the first this many entries of an archive are looked at.
inline constexpr std::size_t kMaxEntries = 200'000;
// The most uncompressed bytes read from one part.
inline constexpr std::uint64_t kPartReadCap = 64ull << 20;
// The most bytes the content tests of one relationship summary stream.
inline constexpr std::uint64_t kContentTestBudget = 512ull << 20;

// The system's zip reader, over borrowed bytes (which must outlive it).
using quarn_xlsx::archive::Archive;

using Attrs = std::vector<std::pair<std::string, std::string>>;
struct Element {
  std::string name;  // local name
  Attrs attrs;       // local names and normalised values, in document order
};

// The file entries' names as stored, in archive order; directories and
// unreadable headers left out. Names are compared by their lookup keys
// (quarn_xlsx::package::stored_key), targets resolved by the reader's rule
// (quarn_xlsx::package::resolve), so a package is judged by the names the
// reader would find.
std::vector<std::string> zip_names(const Archive& archive);
// The part after the last ":".
std::string_view local_name(std::string_view name);
// The first attribute of that local name.
std::optional<std::string_view> attr(const Attrs& attrs, std::string_view name);
// The part's bytes, at most kPartReadCap of them; "{name}: {error}".
std::expected<std::string, std::string> read_zip_part(const Archive& archive, std::string_view name);
// Start and empty-element tags in document order; "invalid XML: {error}".
// End tags must match their start tags.
std::expected<std::vector<Element>, std::string> xml_elements(std::string_view bytes);

// Content types and internal relationship targets of a package; the list
// of findings (empty when clean), or one failure text.
std::expected<std::vector<std::string>, std::string> validate_package(std::string_view bytes);
// Kind key (lower-cased) to the kind as first spelled, for every kind whose
// relationships point outside, at a missing part, or at a part with content.
std::expected<std::map<std::string, std::string>, std::string> relationship_kinds(std::string_view bytes);
// The document properties of the core and extended properties parts that
// hold something: local name to its text (an element with children gives
// their names and texts). Nothing for a part that is missing or damaged.
std::expected<std::map<std::string, std::string>, std::string> document_properties(std::string_view bytes);
// "xlsm", "xltx" or "xltm" when the content types give the workbook part
// the type of a macro-enabled workbook or a template, "xlsx" for a plain
// workbook, empty otherwise.
std::string_view flavour(std::string_view bytes);
// Whether the workbook part's calcPr asks for a full recalculation on load.
bool full_calc_on_load(std::string_view bytes);

}  // namespace quarn_cli::check::package
