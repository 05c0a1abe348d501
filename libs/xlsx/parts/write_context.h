#pragma once
// The writer state of one XLSX save: the parts in the order they are made,
// their content types, the shared strings and the other tables the part
// writers share, the relationships of each source part, and the zip the
// package finally becomes.
//
//   write::Out out;
//   write::Rels rels;
//   out.part("xl/styles.xml", kStylesType, styles_xml);
//   rels.add("styles", "styles.xml");                       // rId1
//   auto bytes = write::assemble(out);                      // IoError::Zip

#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "model/cell.h"
#include "model/style/style.h"
#include "model/workbook.h"
#include "xlsx/container/package.h"
#include "xlsx/parts/kept_out.h"
#include "xlsx/container/pieces.h"
#include "xlsx/report.h"
#include "xlsx/container/sniff.h"

namespace quarn_xlsx::write {

inline constexpr std::string_view kXmlDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
inline constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr std::string_view kX14Ns = "http://schemas.microsoft.com/office/spreadsheetml/2009/9/main";
inline constexpr std::string_view kX15Ns = "http://schemas.microsoft.com/office/spreadsheetml/2010/11/main";
inline constexpr std::string_view kOfficeRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view kPackageRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr std::string_view kContentTypesNs = "http://schemas.openxmlformats.org/package/2006/content-types";
inline constexpr std::string_view kVbaProjectRel = "http://schemas.microsoft.com/office/2006/relationships/vbaProject";
inline constexpr std::string_view kCorePropertiesRel =
    "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties";

// The shared-string table of one save: each distinct text once, in order of
// first use (texts compared byte for byte); a text with formatting runs is
// an item of its own for each record of runs.
class Sst {
 public:
  Sst() = default;
  Sst(const Sst&) = delete;
  Sst& operator=(const Sst&) = delete;
  Sst(Sst&&) = default;
  Sst& operator=(Sst&&) = default;

  // The text's position, appending it when new; counts `uses` uses of it.
  std::uint32_t index(std::string_view text, std::uint64_t uses = 1);
  // index for a text whose characters stay in place for the whole save (a
  // cell's value): one met again at the same place, as a text shared by
  // many cells is, is not hashed again.
  std::uint32_t index_kept(std::string_view text);
  // The same for a text written with its runs.
  std::uint32_t index(const quarn_model::RichText& rich, std::uint64_t uses = 1);
  const std::deque<std::string>& strings() const { return strings_; }
  // The runs of the item at that position; null for a plain one.
  const quarn_model::RichText* runs(std::size_t position) const {
    const auto it = runs_.find(static_cast<std::uint32_t>(position));
    return it == runs_.end() ? nullptr : it->second;
  }
  std::uint64_t count() const { return count_; }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  // The keys view the texts held in strings_, which never move.
  std::deque<std::string> strings_;
  std::unordered_map<std::string_view, std::uint32_t, Hash, std::equal_to<>> index_;
  // The last text index_kept was given: where it lies, its size, its position.
  const char* kept_at_ = nullptr;
  std::size_t kept_size_ = 0;
  std::uint32_t kept_pos_ = 0;
  std::unordered_map<const quarn_model::RichText*, std::uint32_t> rich_index_;
  std::unordered_map<std::uint32_t, const quarn_model::RichText*> runs_;
  std::uint64_t count_ = 0;
};

// The relationships of one source part; ids are rId1, rId2, ... by position.
class Rels {
 public:
  struct Entry {
    std::string id;
    std::string type;  // the full type URI
    std::string target;
    bool external = false;
  };

  // "vbaProject" and "core-properties" get their own type URIs; any other
  // kind is a type of the officeDocument relationships namespace.
  std::string add(std::string_view kind, std::string_view target);
  std::string add_external(std::string_view kind, std::string_view target);
  // A type URI outside the officeDocument namespace, used as given.
  std::string add_uri(std::string_view uri, std::string_view target);
  // A kept relationship written back: the type escaped, a new id.
  std::string add_raw(std::string_view uri, std::string_view target, bool external);
  // The relationships part.
  std::string xml() const;
  const std::vector<Entry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

 private:
  std::string push(std::string type, std::string_view target, bool external);
  std::vector<Entry> entries_;
};

// "{00000000-0000-4000-8002-" + the low 48 bits in 12 upper-case hex digits + "}".
std::string person_guid(std::uint64_t index);

// The pictures placed in cells that one save met, numbered from 1 in order
// of first use; one shared picture object is one number however many cells
// show it.
// Names given in one save, by folded form, and per folded base the next
// number to try after it (sheet_write::unique_name).
struct NameSet {
  std::unordered_set<std::string> seen;
  std::unordered_map<std::string, std::uint64_t> next;
};

class PicturesOut {
 public:
  using PictureRef = quarn_model::cell::PictureRef;
  std::uint32_t index(const PictureRef& picture);
  const std::vector<PictureRef>& list() const { return list_; }
  bool empty() const { return list_.empty(); }
  // The list, leaving this one empty.
  std::vector<PictureRef> take();

 private:
  std::vector<PictureRef> list_;
  std::unordered_map<const quarn_model::cell::CellPicture*, std::uint32_t> index_;
};

struct Out {
  // (part name without "/", bytes) in order of addition.
  std::vector<std::pair<std::string, Pieces>> parts;
  // ("/" + part name, content type) in order of addition.
  std::vector<std::pair<std::string, std::string>> overrides;
  // Extension to content type, written in ascending order of the extension.
  std::map<std::string, std::string> defaults;
  std::uint32_t image_count = 0;
  // The most bytes one worksheet part may take: what the reader opens again
  // (tests lower it).
  std::uint64_t part_cap = package::kPartCap;

  Sst sst;
  // Differential formats registered by styles::dxf_id, by dxfId.
  std::vector<quarn_model::style::Style> dxfs;
  // The workbook's own file name, for chart references.
  std::string file_name;
  // Extended-chart data formulas, written as hidden defined names.
  std::vector<std::string> chart_formulas;
  // Threaded-comment person names in order of first use.
  std::vector<std::string> persons;
  // The code of Python cells by script number.
  std::vector<std::string> python_scripts;
  PicturesOut pictures;
  // The kept rich values written, each once: value-metadata block k + 1
  // names entry k, the pictures' blocks follow them. Per sheet, the cells
  // that name one, with their block number; set before any sheet is
  // written.
  std::vector<std::shared_ptr<const quarn_model::sheet::RichValue>> rich_values;
  std::vector<std::map<quarn_core::CellRef, std::uint32_t>> rich_cells;
  // Table names given so far, ASCII-lower-cased: a name is one table's in
  // the whole package, as readers require.
  NameSet table_names;
  // Slicer and slicer-cache names given so far, ASCII-lower-cased (the
  // workbook's defined names among them), and the numbers of the cache
  // parts (xl/slicerCaches/slicerCache{}.xml) with their names, for the
  // workbook to list.
  NameSet slicer_names;
  std::vector<std::pair<std::uint32_t, std::string>> slicer_caches;
  passthrough::KeptOut kept;

  // Part counters across the package; each is incremented before use, so
  // the first number given is 1.
  std::uint32_t charts = 0;
  std::uint32_t drawings = 0;
  std::uint32_t tables = 0;
  std::uint32_t comments = 0;
  std::uint32_t table_ids = 0;
  std::uint32_t slicers = 0;
  std::uint32_t slicer_cache_parts = 0;

  bool dynamic_arrays = false;     // a cell with dynamic-array metadata was written
  bool full_calc_on_load = false;  // the workbook must be fully recalculated on load

  // The threads that write long worksheets and deflate the parts; 0: one
  // per core. The bytes are the same for any number.
  std::size_t threads = 0;

  // Each name is given once; an override is added when a type is given.
  void part(std::string name, std::optional<std::string_view> content_type, std::string bytes);
  void part(std::string name, std::optional<std::string_view> content_type, Pieces bytes);
  // The first registration of an extension wins.
  void default_type(std::string_view extension, std::string_view content_type);
  // Stores an image once per extension and content; its file name in
  // xl/media/ ("image1.png"), to be referred to as "../media/" + name.
  std::string image_part(std::string_view extension, std::string bytes);
  // The content-types part.
  std::string content_types_xml() const;
};

// Where a part goes in the zip: package relationships, workbook
// relationships, workbook part, everything else, then docProps/.
int entry_rank(std::string_view name);
// The package's bytes: "[Content_Types].xml" first, then the parts by rank
// in order of addition. The parts are taken out of `out`.
std::expected<std::string, IoError> assemble(Out& out);

// The read guards a package must pass to open again: entries, the size of
// each part and of all parts together.
struct PackageLimits {
  std::uint64_t entries;
  std::uint64_t part;
  std::uint64_t total;
};
// IoError::TooLarge, in the reader's words, for a package past the limits.
std::optional<IoError> over_limits(const Out& out, const PackageLimits& limits);

// A range as absolute A1 text: $1:$5 for whole rows, $A:$C for whole
// columns, $A$1 for one cell, else $A$1:$C$5 (the whole sheet included).
std::string abs_range(const quarn_core::RangeRef& range);

}  // namespace quarn_xlsx::write
