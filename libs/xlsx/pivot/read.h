#pragma once
// The pivot tables of an opened package: each sheet's pivot table parts and
// the cache definitions behind them become PivotTable definitions. The
// cache records are never read (a refresh reads the sheet source), only
// kept as bytes with their definition for a table whose source is missing;
// what the parts say of fields beyond the definition (captions, a field's
// own subtotals, date-group names) is kept to be written back; what the
// model cannot hold is dropped with a warning, and a table that cannot be
// kept at all stays as the plain cells of its report.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/features/pivot.h"
#include "xlsx/container/package.h"
#include "xlsx/parts/read_context.h"
#include "xlsx/report.h"
#include "xlsx/xml/xml.h"

namespace quarn_model::sheet {
class Sheet;
}
namespace quarn_model::workbook {
class Workbook;
}

namespace quarn_xlsx::pivot {

struct FieldGroup {
  std::optional<std::uint32_t> par;
  std::optional<std::uint32_t> base;
  std::optional<quarn_model::PivotDateGroup> by;
  std::vector<std::string> items;
};

struct FieldIn {
  std::optional<FieldGroup> group;
  std::string name;
  std::vector<std::string> shared;
  std::optional<std::string> formula;
  std::optional<std::string> caption;
  bool database = true;

  const std::vector<std::string>& labels() const {
    return group && !group->items.empty() ? group->items : shared;
  }
};

struct CacheIn {
  std::string source;
  std::vector<FieldIn> fields;
};

inline constexpr std::size_t kMaxCacheFields = 16'384;

// The workbook's pivot caches, read once each over the whole import.
struct CachesIn {
  CachesIn() = default;
  CachesIn(const xml::El& workbook, std::span<const Rel> workbook_rels);

  std::map<std::uint32_t, std::string> ids;
  std::map<std::string, std::optional<CacheIn>> parts;
  // The cache part of each PivotTable read, by the table's id.
  std::map<std::uint32_t, std::string> table_caches;
  std::uint32_t next_id = 1;
};

// The fields of a cache definition, at most kMaxCacheFields.
std::vector<FieldIn> cache_fields(const xml::El& definition, bool date1904);

std::string item_label_el(const xml::El& item, bool date1904);
std::optional<std::pair<std::string, quarn_model::PivotDateGroup>> field_ref(ReadReport& report,
                                                                             const std::vector<FieldIn>& fields,
                                                                             std::int64_t index);
std::vector<const xml::El*> items_of(const xml::El& pivot_field);

// `cells` is the sheet as read: a report's translated captions are taken
// from its cells where the definition names none.
std::expected<std::vector<quarn_model::PivotTable>, IoError> read_pivots(read::ImportContext& ctx, CachesIn& caches,
                                                                         std::string_view sheet_part,
                                                                         std::string_view sheet_name,
                                                                         const quarn_model::sheet::Sheet& cells);

// Every PivotTable whose source the workbook read does not hold keeps its
// cache parts as read (PivotKept::cache), so that a save writes them back.
std::expected<void, IoError> keep_detached_caches(read::ImportContext& ctx, const CachesIn& caches,
                                                  quarn_model::workbook::Workbook& workbook);

}  // namespace quarn_xlsx::pivot
