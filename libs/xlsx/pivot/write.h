#pragma once
// Saving pivot tables: at every save each PivotTable gets a cache rebuilt
// from its source cells as they stand (fields, statistics, date groups,
// shared items, records), a cache definition and records part, and a pivot
// table part that refers to the cache fields by position. A cache read
// from a file is reused only for a PivotTable whose source is missing: its
// parts go back as read.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/addr.h"
#include "core/value.h"
#include "model/features/pivot.h"
#include "model/workbook.h"
#include "xlsx/pivot/common.h"
#include "xlsx/parts/write_context.h"

namespace quarn_xlsx::pivot {

using write::Out;
using write::Rels;

struct Stats {
  double min = 0;
  double max = 0;
  bool blank = false;
  bool text = false;
  bool number = false;
  bool fraction = false;
  bool boolean = false;
  bool error = false;
  bool long_text = false;

  void add(const Value& value);
};

struct Group {
  std::optional<std::uint32_t> par;
  std::vector<std::string> items;
  std::uint32_t base = 0;
  double start = 0;
  double end = 0;
  quarn_model::PivotDateGroup by = quarn_model::PivotDateGroup::Days;
};

struct CField {
  std::optional<Group> group;
  std::string name;
  std::vector<Value> items;
  std::optional<std::string> formula;
  std::optional<std::string> caption;  // the caption its file gave it
  std::optional<std::uint32_t> column;
  Stats stats;
  std::unordered_map<Key, std::uint32_t, KeyHash> index;
  // The shared item of a text value by its characters, found before its
  // key is built (the source cells keep the values alive for the save).
  std::unordered_map<const char*, std::uint32_t> by_text;
  // The labels the pivot engine gives the shared items, where some differ
  // from their General text: numbers in the column's number format. Filters
  // and collapsed items name items so.
  std::vector<std::string> shown;
  bool shared = false;

  // The shared item of a value; none beyond the shared item limit.
  std::optional<std::uint32_t> item_of(const Value& value);
};

struct Cache {
  std::vector<CField> fields;
  std::vector<std::optional<std::uint32_t>> field_map;  // row fields, then column fields
  std::string source_xml;
  std::optional<std::pair<std::uint64_t, std::string>> records;
  std::size_t sheet = 0;
  std::size_t table = 0;
  std::uint32_t cache_id = 0;
  // Set for a cache written back as read: its fields are the kept
  // definition's, and its parts are the kept ones.
  std::shared_ptr<const quarn_model::PivotCacheKept> kept;
};

struct ResolvedSource {
  quarn_core::RangeRef range;
  std::size_t sheet = 0;
  std::string source_xml;
};

std::optional<ResolvedSource> resolve_source(const quarn_model::Workbook& workbook, std::string_view text,
                                             std::size_t sheet, int depth = 0);
std::string range_source_xml(std::string_view sheet_name, const quarn_core::RangeRef& range);
std::vector<std::string> group_items(DateSystem ds, quarn_model::PivotDateGroup level, double start, double end);
std::string item_xml(const Value& value, DateSystem ds, bool as_date);

class PivotWriter {
 public:
  // Builds the cache of every PivotTable of the workbook beforehand, one
  // job each on up to `threads` threads (sources are only read), so that
  // add_sheet writes what was built here.
  void prepare(const quarn_model::Workbook& workbook, std::size_t threads);
  // Builds and writes the caches of the sheet's pivot tables; the pivot
  // table relationships go into the sheet's list. Gives the relationship id
  // of each of the sheet's PivotTables, by position (empty for one not
  // written).
  std::vector<std::string> add_sheet(const quarn_model::Workbook& workbook, std::size_t sheet, Out& out, Rels& sheet_rels);
  // The workbook's pivotCaches element; empty without caches.
  std::string workbook_xml(Rels& workbook_rels) const;
  // The value fields' number-format codes, each once.
  std::vector<std::string> number_formats(const quarn_model::Workbook& workbook) const;
  using FormatLookup = std::function<std::optional<std::uint32_t>(std::string_view)>;
  void finish(const quarn_model::Workbook& workbook, Out& out, const FormatLookup& lookup);

 private:
  struct Pending {
    std::string part;
    Cache cache;
  };
  std::vector<std::vector<std::optional<Cache>>> prepared_;  // per sheet, per PivotTable
  std::vector<std::pair<std::uint32_t, std::string>> caches_;
  std::vector<Pending> pending_;
  std::uint32_t tables_ = 0;
};

std::string table_xml(const quarn_model::PivotTable& pivot, const Cache& cache,
                      const PivotWriter::FormatLookup& lookup);

}  // namespace quarn_xlsx::pivot
