/*
 * Reads the PivotTables of a worksheet into the model, leaving out with a warning those it cannot
 * represent. For each table, read_pivots finds the cache part, reads every cache once and shares
 * the result through CachesIn, then has read_table fill one PivotTable. The steps in read_table
 * depend on their order: the axes need the field list, the captions need the layout and axes, and
 * the filter captions need the report filters to come first. Once all sheets are read,
 * keep_detached_caches uses the recorded table ids to keep the raw cache of tables whose source
 * does not resolve.
 */
#include "xlsx/pivot/read.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/addr.h"
#include "core/date.h"
#include "core/numtext.h"
#include "core/try.h"
#include "core/unicode.h"
#include "xlsx/pivot/common.h"
#include "xlsx/parts/datetime.h"
#include "xlsx/parts/tables.h"
#include "model/sheet.h"
#include "xlsx/parts/write_context.h"
#include "xlsx/pivot/write.h"
#include "model/workbook.h"

namespace quarn_xlsx::pivot {

namespace unicode = quarn_core::unicode;
using quarn_core::RangeRef;
using quarn_model::PivotDateGroup;
using quarn_model::PivotField;
using quarn_model::PivotFilter;
using quarn_model::PivotLayout;
using quarn_model::PivotShowAs;
using quarn_model::PivotSort;
using quarn_model::PivotTable;
using quarn_model::PivotValue;

// Joins the workbook's cache list with its relationships, giving cacheId to part name. An entry
// without both ids, or whose relationship is not found, is skipped.
CachesIn::CachesIn(const xml::El& workbook, std::span<const Rel> workbook_rels) {
  const xml::El* list = workbook.child("pivotCaches");
  if (list == nullptr) return;
  for (const xml::El& entry : list->kids("pivotCache")) {
    const auto id = entry.attr_u32("cacheId");
    const auto rel = entry.attr("id");
    if (!id || !rel) continue;
    for (const Rel& r : workbook_rels) {
      if (r.id == *rel) {
        // emplace keeps the first entry when a cacheId is repeated.
        ids.emplace(*id, r.target);
        break;
      }
    }
  }
}

// The label of a cache item, by element name. Numbers and dates go through number_to_text, so an
// item written "1.0" gets the same label as one written "1".
std::string item_label_el(const xml::El& item, bool date1904) {
  const std::string v(item.attr("v").value_or(""));
  if (item.name == "b") {
    const auto t = unicode::trim(v);
    // Anything but "1" or a lower-case "true" reads as FALSE, a missing value included.
    return t == "1" || t == "true" ? "TRUE" : "FALSE";
  }
  if (item.name == "d") {
    const auto ds = date1904 ? quarn_core::date::DateSystem::D1904 : quarn_core::date::DateSystem::D1900;
    // A date becomes the text of its serial in the workbook's date system; one that does not parse
    // keeps its written text.
    if (const auto serial = sheet_read::parse_iso_datetime(v, ds)) return quarn_core::value::number_to_text(*serial);
    return v;
  }
  // The same word that label gives an empty value.
  if (item.name == "m") return "(blank)";
  if (item.name == "n") {
    const auto x = quarn_core::numtext::parse_decimal(unicode::trim(v));
    // Text that is no number, or a number that is not finite, is kept as written.
    if (x && std::isfinite(*x)) return quarn_core::value::number_to_text(*x);
    return v;
  }
  // Cache texts carry what XML cannot as "_xHHHH_", as stored strings do.
  return item.name == "s" ? xml::decode_xstring(v) : v;
}

// Leaves out the subtotal items, so a position in the result counts data items only, which is how
// item_total_caption looks items up. The pointers belong to pivot_field's tree.
std::vector<const xml::El*> items_of(const xml::El& pivot_field) {
  std::vector<const xml::El*> out;
  const xml::El* items = pivot_field.child("items");
  if (items == nullptr) return out;
  for (const xml::El& item : items->kids("item")) {
    const auto t = item.attr("t");
    if (!t || *t == "data") out.push_back(&item);
  }
  return out;
}

// Resolves a cache field to the source column it stands for and its date unit. For field 3
// "Months", grouped by months with base 0 "Date", the answer is "Date" with Months. An index out
// of range gives none without a warning; callers report it through in_cache.
std::optional<std::pair<std::string, PivotDateGroup>> field_ref(ReadReport& report, const std::vector<FieldIn>& fields,
                                                                std::int64_t index) {
  if (index < 0 || static_cast<std::uint64_t>(index) >= fields.size()) return std::nullopt;
  const FieldIn& f = fields[static_cast<std::size_t>(index)];
  if (f.formula) {
    report.warn(std::string_view("calculated PivotTable fields are not supported"));
    return std::nullopt;
  }
  // A field that is neither in the source data nor linked to a base by a group has no source
  // column to name.
  if (!f.group) {
    if (f.database) return std::pair{f.name, PivotDateGroup::None};
    report.warn(fmt::format("PivotTable field \"{}\" (grouped items) is not supported", f.name));
    return std::nullopt;
  }
  PivotDateGroup by = PivotDateGroup::None;
  if (f.group->by) {
    by = *f.group->by;
  } else {
    // The field is still used, with None as its unit, so its column stays on the axis without the
    // grouping.
    report.warn(fmt::format("PivotTable grouping of \"{}\" is not supported; the field is ungrouped", f.name));
  }
  // A field of the source data answers with its own name even when it is grouped; only a purely
  // derived field is traced to its base.
  if (f.database) return std::pair{f.name, by};
  if (f.group->base && *f.group->base < fields.size()) return std::pair{fields[*f.group->base].name, by};
  return std::nullopt;
}

namespace {

// One label per child element whatever its name, so a position here is the index that an item's x
// refers to.
std::vector<std::string> captions(const xml::El* container, bool date1904) {
  std::vector<std::string> out;
  if (container == nullptr) return out;
  for (const xml::El& c : container->children) out.push_back(item_label_el(c, date1904));
  return out;
}

}  // namespace

std::vector<FieldIn> cache_fields(const xml::El& definition, bool date1904) {
  std::vector<FieldIn> out;
  const xml::El* fields = definition.child("cacheFields");
  if (fields == nullptr) return out;
  for (const xml::El& f : fields->kids("cacheField")) {
    // Fields past the limit are not read, so a table that refers to one gets the warning of
    // in_cache.
    if (out.size() >= kMaxCacheFields) break;
    FieldIn in;
    in.shared = captions(f.child("sharedItems"), date1904);
    if (const xml::El* g = f.child("fieldGroup")) {
      FieldGroup group;
      group.par = g->attr_u32("par");
      group.base = g->attr_u32("base");
      if (const xml::El* range = g->child("rangePr")) {
        // Any other unit leaves by empty, which field_ref later reports as an unsupported
        // grouping.
        const auto by = range->attr("groupBy").value_or("");
        if (by == "years") group.by = PivotDateGroup::Years;
        if (by == "quarters") group.by = PivotDateGroup::Quarters;
        if (by == "months") group.by = PivotDateGroup::Months;
        if (by == "days") group.by = PivotDateGroup::Days;
      }
      group.items = captions(g->child("groupItems"), date1904);
      // Set for any fieldGroup element, even one without a rangePr, so having a group does not
      // imply having a unit.
      in.group = std::move(group);
    }
    in.name = xml::decode_xstring(f.attr("name").value_or(""));
    if (const auto formula = f.attr("formula")) in.formula = std::string(*formula);
    if (const auto caption = f.attr("caption")) in.caption = std::string(*caption);
    // An absent attribute means the field comes from the source data.
    in.database = f.attr_bool("databaseField").value_or(true);
    out.push_back(std::move(in));
  }
  return out;
}

namespace {

// Drops every "$" first, so "$A$1:$C$9" is read as "A1:C9".
std::optional<RangeRef> parse_ref(std::string_view text) {
  std::string plain;
  for (const char c : text) {
    if (c != '$') plain += c;
  }
  return RangeRef::parse(plain);
}

// Reads a cache definition down to its source and fields. Each unsupported case gives none, and
// the caller stores that answer as well, so the part is not read again for the next table.
std::optional<CacheIn> read_cache(read::ImportContext& ctx, const std::string& part, std::string_view sheet_name) {
  auto parsed = ctx.optional_xml(part);
  // A read error and an absent part both end as no cache; neither is passed on from here.
  if (!parsed || !*parsed) return std::nullopt;
  const xml::El& root = **parsed;
  if (root.name != "pivotCacheDefinition") {
    ctx.warn(fmt::format("{} is not a pivot cache definition; its PivotTable was kept as plain cells", part));
    return std::nullopt;
  }
  constexpr std::string_view kNoSource = "a PivotTable's cache has no worksheet source; kept as plain cells";
  const xml::El* source = root.child("cacheSource");
  if (source == nullptr) {
    ctx.warn(kNoSource);
    return std::nullopt;
  }
  // A source without a type is taken to be a worksheet.
  if (const auto type = source->attr("type"); type && *type != "worksheet") {
    ctx.warn(fmt::format("PivotTables with a {} data source are not supported; kept as plain cells", *type));
    return std::nullopt;
  }
  const xml::El* ws = source->child("worksheetSource");
  if (ws == nullptr) {
    ctx.warn(kNoSource);
    return std::nullopt;
  }
  CacheIn cache;
  // A name takes precedence over a reference. One that is blank after trimming counts as absent,
  // and the reference is used.
  if (const auto name = ws->attr("name"); name && !unicode::trim(*name).empty()) {
    cache.source = std::string(unicode::trim(*name));
  } else {
    // This only warns: the sheet and range are still read, as if they were in this workbook.
    if (ws->attr("id")) ctx.warn("a PivotTable's source is in another workbook; its source reference may not resolve");
    const auto ref = ws->attr("ref");
    const auto range = ref ? parse_ref(*ref) : std::nullopt;
    if (!range) {
      ctx.warn("a PivotTable's source reference is missing or invalid; kept as plain cells");
      return std::nullopt;
    }
    const auto sheet = ws->attr("sheet");
    // A reference without a sheet is taken to be on the sheet whose PivotTable is being read.
    const std::string_view on = sheet && !sheet->empty() ? *sheet : sheet_name;
    cache.source = quarn_core::addr::quote_sheet(on) + "!" + write::abs_range(*range);
  }
  cache.fields = cache_fields(root, ctx.date1904);
  if (cache.fields.empty()) {
    ctx.warn("a PivotTable's cache has no fields; kept as plain cells");
    return std::nullopt;
  }
  return cache;
}

// The labels at the `x` of the data items that pass `keep`.
template <class Keep>
std::vector<std::string> item_labels(const std::vector<const xml::El*>& items, const std::vector<std::string>& labels,
                                     Keep keep) {
  std::vector<std::string> out;
  for (const xml::El* item : items) {
    if (!keep(*item)) continue;
    const auto x = item->attr_u32("x");
    // An x past the labels is dropped, so the result can be shorter than the list of items.
    if (x && *x < labels.size()) out.push_back(labels[*x]);
  }
  return out;
}

bool hidden(const xml::El& item) { return item.attr_bool("h").value_or(false); }

// A caption the definition gives, else the text its report shows at `at`
// where that differs from the default: translated reports keep theirs.
std::optional<std::string> caption(const xml::El& root, std::string_view attr, const quarn_model::sheet::Sheet& cells,
                                   std::optional<quarn_core::CellRef> at, std::string_view fallback) {
  if (const auto given = root.attr(attr)) {
    // Giving the default text counts as giving none, and the cell is then not looked at.
    if (*given == fallback) return std::nullopt;
    return std::string(*given);
  }
  if (!at) return std::nullopt;
  // Only a text cell can supply a caption; a number, an empty text or the default itself gives
  // none.
  const auto shown = cells.value(at->row, at->col);
  if (!shown.is_text() || shown.as_text().empty() || shown.as_text() == fallback) return std::nullopt;
  return std::string(shown.as_text());
}

// One table definition read against its cache. The steps share the
// definition's pivot fields and warn through the read's context.
class TableReader {
 public:
  TableReader(read::ImportContext& ctx, const xml::El& root, const CacheIn& cache, PivotTable& p)
      : ctx_(ctx), root_(root), cache_(cache), p_(p) {
    if (const xml::El* pf = root.child("pivotFields")) {
      for (const xml::El& f : pf->kids("pivotField")) pivot_fields_.push_back(&f);
    }
  }

  // The `x` of every field listed in a container (rowFields, colFields).
  std::vector<std::int64_t> indexes(std::string_view container) const {
    std::vector<std::int64_t> out;
    if (const xml::El* c = root_.child(container)) {
      for (const xml::El& f : c->children) {
        // Negative values stay in the list, since -2 marks where the values stand; an entry
        // without x is skipped.
        if (const auto x = f.attr_i64("x")) out.push_back(*x);
      }
    }
    return out;
  }

  void layout(const std::vector<std::int64_t>& row_idx, const std::vector<std::int64_t>& col_idx);
  // The report filters; `page_count` counts every pageField, read or not.
  std::vector<PivotFilter> page_filters(std::size_t& page_count);
  // Row and column fields, where the values sit, and the filters their
  // hidden items make.
  std::vector<PivotFilter> axes(const std::vector<std::int64_t>& row_idx, const std::vector<std::int64_t>& col_idx);
  void value_fields();
  void calculated_fields();
  // What the file says of its fields beyond the definition, kept to be
  // written back (PivotKept).
  void kept_fields(const std::vector<std::int64_t>& row_idx, const std::vector<std::int64_t>& col_idx);
  void captions(const xml::El& location, const RangeRef& loc, const quarn_model::sheet::Sheet& cells);
  void page_captions(const xml::El& location, const RangeRef& loc, const quarn_model::sheet::Sheet& cells,
                     std::size_t page_count, std::size_t pages_read);
  void item_total_caption(const xml::El& location, const RangeRef& loc, const quarn_model::sheet::Sheet& cells,
                          const std::vector<std::int64_t>& row_idx);
  // The row and column lines the definition lists, kept for writing back.
  void report_lines(const std::vector<std::int64_t>& row_idx, const std::vector<std::int64_t>& col_idx);

 private:
  std::optional<quarn_model::PivotAxisLines> axis_lines(std::string_view element,
                                                        const std::vector<std::int64_t>& list,
                                                        const std::vector<PivotField>& defs) const;
  const std::vector<std::string>& labels_of(std::size_t fld) const {
    // A shared empty list, so that a reference can be returned for a field past the cache.
    static const std::vector<std::string> kNone;
    return fld < cache_.fields.size() ? cache_.fields[fld].labels() : kNone;
  }
  std::vector<const xml::El*> data_items(std::size_t fld) const {
    return fld < pivot_fields_.size() ? items_of(*pivot_fields_[fld]) : std::vector<const xml::El*>{};
  }
  // A field index past the cache is named, as is what it leaves out.
  bool in_cache(std::int64_t index, std::string_view kind) const {
    // Callers cast the index to an unsigned position only after this test has passed.
    if (index >= 0 && static_cast<std::uint64_t>(index) < cache_.fields.size()) return true;
    ctx_.warn(fmt::format("PivotTable \"{}\": a {} field names cache field {}, which does not exist; it was left out",
                          p_.name, kind, index));
    return false;
  }
  std::optional<std::size_t> axis(const std::vector<std::int64_t>& list, std::vector<PivotField>& out,
                                  std::string_view kind, std::vector<PivotFilter>& hidden_items) const;
  void value_show_as(const xml::El& d, PivotValue& v) const;

  read::ImportContext& ctx_;
  const xml::El& root_;
  const CacheIn& cache_;
  // Filled in place, step by step; later steps read back what earlier ones stored in it.
  PivotTable& p_;
  // Indexed like the cache fields: entry n describes cache field n. The list can be shorter than
  // the cache, so each use checks its size.
  std::vector<const xml::El*> pivot_fields_;
};

// The layout, subtotals and totals as the first axis field (else the
// definition) gives them.
void TableReader::layout(const std::vector<std::int64_t>& row_idx, const std::vector<std::int64_t>& col_idx) {
  // The first real field on the rows, else on the columns. The values marker is negative and is
  // passed over.
  std::optional<std::int64_t> first_axis;
  for (const auto x : row_idx) {
    if (x >= 0) {
      first_axis = x;
      break;
    }
  }
  if (!first_axis) {
    for (const auto x : col_idx) {
      if (x >= 0) {
        first_axis = x;
        break;
      }
    }
  }
  if (first_axis && static_cast<std::uint64_t>(*first_axis) < pivot_fields_.size()) {
    const xml::El& f = *pivot_fields_[static_cast<std::size_t>(*first_axis)];
    // A missing compact attribute means Compact. When compact is off, a field is Tabular only if
    // outline is explicitly off, and Outline when the attribute is missing.
    if (f.attr_bool("compact").value_or(true)) {
      p_.layout = PivotLayout::Compact;
    } else if (f.attr_bool("outline") == false) {
      p_.layout = PivotLayout::Tabular;
    } else {
      p_.layout = PivotLayout::Outline;
    }
    // Comparing with false makes a missing attribute count as on.
    p_.subtotals = f.attr_bool("defaultSubtotal") != false;
    p_.subtotals_top = f.attr_bool("subtotalTop") != false;
  } else if (root_.attr_bool("compact").value_or(true)) {
    p_.layout = PivotLayout::Compact;
  } else {
    // For the definition itself a missing outline means Tabular, the reverse of the rule for a
    // field above.
    p_.layout = root_.attr_bool("outline") == true ? PivotLayout::Outline : PivotLayout::Tabular;
  }
  // The names cross: the file's rowGrandTotals sets grand_totals_cols, which captions consults for
  // the total line at the foot of the report, and colGrandTotals sets the other.
  p_.grand_totals_rows = root_.attr_bool("colGrandTotals") != false;
  p_.grand_totals_cols = root_.attr_bool("rowGrandTotals") != false;
  p_.show_headers = root_.attr_bool("showHeaders") != false;
  p_.enable_show_details = root_.attr_bool("enableDrill") != false;
  const xml::El* style = root_.child("pivotTableStyleInfo");
  p_.style = style != nullptr ? std::string(style->attr("name").value_or("")) : std::string();
  const xml::El* filters = root_.child("filters");
  // Only a warning: the rest of the table is read as if these were absent.
  if (root_.child("calculatedItems") != nullptr || (filters != nullptr && filters->child("filter") != nullptr)) {
    ctx_.warn(fmt::format("PivotTable \"{}\": calculated items and label/value filters are not supported", p_.name));
  }
}

std::vector<PivotFilter> TableReader::page_filters(std::size_t& page_count) {
  std::vector<PivotFilter> pages;
  const xml::El* pf = root_.child("pageFields");
  if (pf == nullptr) return pages;
  for (const xml::El& page : pf->kids("pageField")) {
    // Counted before any field is skipped, because the count stands for the filter rows above the
    // report, which page_captions and read_table measure by.
    ++page_count;
    const auto fld = page.attr_i64("fld");
    if (!fld || *fld < 0) continue;
    if (!in_cache(*fld, "report filter")) continue;
    const auto ref_field = field_ref(ctx_.report, cache_.fields, *fld);
    if (!ref_field) continue;
    const auto f = static_cast<std::size_t>(*fld);
    PivotFilter filter;
    filter.source_col = ref_field->first;
    if (const auto item = page.attr_u32("item")) {
      if (*item < labels_of(f).size()) filter.selected = std::vector<std::string>{labels_of(f)[*item]};
    } else {
      const auto items = data_items(f);
      // Without a single chosen item, the selection is whatever is not hidden. With nothing
      // hidden, selected stays unset, which means all items.
      if (std::ranges::any_of(items, [](const xml::El* i) { return hidden(*i); })) {
        filter.selected = item_labels(items, labels_of(f), [](const xml::El& i) { return !hidden(i); });
      }
    }
    pages.push_back(std::move(filter));
  }
  return pages;
}

// The fields of one axis into `out`; where the values marker (-2) stands.
std::optional<std::size_t> TableReader::axis(const std::vector<std::int64_t>& list, std::vector<PivotField>& out,
                                             std::string_view kind, std::vector<PivotFilter>& hidden_items) const {
  std::optional<std::size_t> marker;
  for (const auto x : list) {
    if (x == -2) {
      // The marker is recorded as the number of fields read before it: the list 4, -2, 7 gives 1
      // when field 4 could be read.
      marker = out.size();
      continue;
    }
    // Other negative indexes are skipped silently, while one past the cache is reported.
    if (x < 0 || !in_cache(x, kind)) continue;
    const auto ref_field = field_ref(ctx_.report, cache_.fields, x);
    if (!ref_field) continue;
    const auto f = static_cast<std::size_t>(x);
    PivotField field;
    field.source_col = ref_field->first;
    field.date_group = ref_field->second;
    const auto sort = f < pivot_fields_.size() ? pivot_fields_[f]->attr("sortType") : std::nullopt;
    // A missing or unknown sort type counts as None.
    field.sort = sort == "ascending" ? PivotSort::Asc : sort == "descending" ? PivotSort::Desc : PivotSort::None;
    const auto items = data_items(f);
    // The order of items is recorded only for a field without a sort.
    if (field.sort == PivotSort::None) {
      field.item_order = item_labels(items, labels_of(f), [](const xml::El&) { return true; });
    }
    // An item is collapsed only when sd is explicitly off; a missing attribute means expanded.
    field.collapsed_items =
        item_labels(items, labels_of(f), [](const xml::El& i) { return i.attr_bool("sd") == false; });
    // One source column can stand on the axes more than once, for example a date split into years
    // and months, but it gets one filter: that of the first such field with hidden items.
    // hidden_items is shared by both axes for this check.
    if (std::ranges::any_of(items, [](const xml::El* i) { return hidden(*i); }) &&
        std::ranges::none_of(hidden_items,
                             [&](const PivotFilter& h) { return same_field(h.source_col, field.source_col); })) {
      PivotFilter shown;
      shown.source_col = field.source_col;
      shown.selected = item_labels(items, labels_of(f), [](const xml::El& i) { return !hidden(i); });
      hidden_items.push_back(std::move(shown));
    }
    out.push_back(std::move(field));
  }
  return marker;
}

std::vector<PivotFilter> TableReader::axes(const std::vector<std::int64_t>& row_idx,
                                           const std::vector<std::int64_t>& col_idx) {
  std::vector<PivotFilter> hidden_items;
  // Rows go first, so a row field's hidden items win over those of a column field with the same
  // source column.
  const auto row_marker = axis(row_idx, p_.rows, "row", hidden_items);
  const auto col_marker = axis(col_idx, p_.columns, "column", hidden_items);
  if (row_marker) {
    p_.values_on_rows = true;
    // A marker after the last row field is stored as no position. With two row fields, a marker
    // between them gives 1, and one behind both gives none.
    p_.values_position = *row_marker < p_.rows.size() ? std::optional<std::size_t>(*row_marker) : std::nullopt;
  } else if (col_marker) {
    p_.values_on_rows = false;
    p_.values_position.reset();
  } else {
    // Without a marker on either axis, the definition's own attributes decide, and a position past
    // the last row field is ignored as well.
    p_.values_on_rows = root_.attr_bool("dataOnRows") == true;
    const auto pos = root_.attr_u32("dataPosition");
    p_.values_position =
        p_.values_on_rows && pos && *pos < p_.rows.size() ? std::optional<std::size_t>(*pos) : std::nullopt;
  }
  return hidden_items;
}

// A value field's show-values-as mode: the extension's, else the attribute's.
void TableReader::value_show_as(const xml::El& d, PivotValue& v) const {
  std::optional<std::string> ext_mode;
  if (const xml::El* ext_list = d.child("extLst")) {
    for (const xml::El& ext : ext_list->kids("ext")) {
      if (const xml::El* df = ext.child("dataField")) {
        if (const auto mode = df->attr("pivotShowAs")) {
          // The first extension that names a mode is taken.
          ext_mode = std::string(*mode);
          break;
        }
      }
    }
  }
  const auto unsupported = [&](std::string_view mode) {
    ctx_.warn(fmt::format("PivotTable show-values-as {} is not supported", mode));
  };
  // An extension mode wins even when it is unsupported: showDataAs is then not consulted, and
  // show_as keeps its default.
  if (ext_mode) {
    if (*ext_mode == "rankDescending") {
      v.show_as = PivotShowAs::Rank;
    } else {
      unsupported(*ext_mode);
    }
  } else if (const auto as = d.attr("showDataAs"); as && *as != "normal") {
    if (*as == "percentOfTotal") {
      v.show_as = PivotShowAs::PercentOfGrandTotal;
    } else if (*as == "percentOfCol") {
      v.show_as = PivotShowAs::PercentOfColumnTotal;
    } else if (*as == "percentOfRow") {
      v.show_as = PivotShowAs::PercentOfRowTotal;
    } else if (*as == "runTotal") {
      v.show_as = PivotShowAs::RunningTotal;
    } else {
      unsupported(*as);
    }
  }
}

void TableReader::value_fields() {
  const xml::El* data = root_.child("dataFields");
  if (data == nullptr) return;
  for (const xml::El& d : data->kids("dataField")) {
    const auto fld = d.attr_i64("fld");
    // This check also makes the unchecked index into the cache fields further down valid.
    if (!fld || !in_cache(*fld, "value")) continue;
    PivotValue v;
    if (const auto sub = d.attr("subtotal")) {
      // An unknown function leaves v.func at its default.
      if (const auto f = func_from(*sub)) {
        v.func = *f;
      } else {
        ctx_.warn(fmt::format("PivotTable function {} is not supported; using Sum", *sub));
      }
    }
    value_show_as(d, v);
    // Id 0 is the General format and leaves the number format unset. Built-in codes are tried
    // before the workbook's own, and an id found in neither is ignored.
    if (const auto fmt_id = d.attr_u32("numFmtId"); fmt_id && *fmt_id != 0) {
      if (const auto code = tables::builtin_format(*fmt_id)) {
        v.number_format = std::string(*code);
      } else if (const auto it = ctx_.num_fmts.find(*fmt_id); it != ctx_.num_fmts.end()) {
        v.number_format = it->second;
      }
    }
    const FieldIn& field = cache_.fields[static_cast<std::size_t>(*fld)];
    if (const auto n = d.attr("name")) {
      v.name = std::string(*n);
    } else {
      // The default caption uses the cache field's own name, even where the source column below
      // becomes that of its base.
      v.name = default_value_name(v.func, field.name);
    }
    v.source_col = field.name;
    // A grouping field summarises the values of the field it groups.
    if (!field.database && !field.formula && field.group && field.group->base &&
        *field.group->base < cache_.fields.size())
      v.source_col = cache_.fields[*field.group->base].name;
    p_.values.push_back(std::move(v));
  }
}

// Calculated fields are found in the cache, whether or not the report uses them.
void TableReader::calculated_fields() {
  for (const auto& f : cache_.fields) {
    if (!f.formula || unicode::trim(f.name).empty()) continue;
    // Of several fields with the same name, the first is kept.
    if (std::ranges::any_of(p_.calculated_fields, [&](const auto& c) { return same_field(c.name, f.name); })) continue;
    std::string formula(unicode::trim(*f.formula));
    // The model's formulas start with "=", so "Price*Qty" is stored as "=Price*Qty".
    if (!formula.starts_with('=')) formula.insert(formula.begin(), '=');
    quarn_model::PivotCalcField calc;
    calc.name = f.name;
    calc.formula = std::move(formula);
    p_.calculated_fields.push_back(std::move(calc));
  }
}

void TableReader::kept_fields(const std::vector<std::int64_t>& row_idx, const std::vector<std::int64_t>& col_idx) {
  using quarn_model::PivotLineType;
  auto& kept = p_.kept;
  // The table-wide setting that layout derived, so layout must run first. A field's own setting is
  // recorded below only where it differs from this one.
  kept.subtotals = p_.subtotals;
  // A field's subtotals show where it stands on an axis before its last field.
  const auto shows_subtotals = [&](std::size_t j) {
    for (const auto* list : {&row_idx, &col_idx}) {
      std::vector<std::int64_t> fields;
      // The values marker is taken out before the last field is looked for: in the list 4, -2
      // field 4 is the last and shows no subtotals, while in 4, 7 it does.
      std::ranges::copy_if(*list, std::back_inserter(fields), [](std::int64_t x) { return x >= 0; });
      const auto at = std::ranges::find(fields, static_cast<std::int64_t>(j));
      if (at != fields.end() && at + 1 != fields.end()) return true;
    }
    return false;
  };
  // Relies on the summary functions standing together in the enum from Sum to VarP; line types
  // outside that range are no functions.
  const auto is_function = [](PivotLineType t) { return t >= PivotLineType::Sum && t <= PivotLineType::VarP; };
  // The names stand in enum order, so a position in this list is cast to a line type below.
  const auto& types = quarn_model::features::kPivotLineTypeNames;
  for (std::size_t j = 0; j < cache_.fields.size(); ++j) {
    const FieldIn& c = cache_.fields[j];
    quarn_model::PivotFieldKept k;
    k.name = c.name;
    k.cache_caption = c.caption;
    if (j < pivot_fields_.size()) {
      const xml::El& f = *pivot_fields_[j];
      if (const auto n = f.attr("name")) k.caption = std::string(*n);
      if (const auto n = f.attr("subtotalCaption")) k.subtotal_caption = std::string(*n);
      if (const bool own = f.attr_bool("defaultSubtotal") != false; own != p_.subtotals) k.default_subtotal = own;
      const auto add = [&](PivotLineType t) {
        // The same function can appear both as an item and as an attribute of the field, so
        // repeats are dropped.
        if (is_function(t) && std::ranges::find(k.subtotals, t) == k.subtotals.end()) k.subtotals.push_back(t);
      };
      if (const xml::El* items = f.child("items")) {
        for (const xml::El& item : items->kids("item")) {
          const auto at = std::ranges::find(types, item.attr("t").value_or("data"));
          if (at != types.end()) add(static_cast<PivotLineType>(at - types.begin()));
        }
      }
      for (std::size_t t = 0; t < types.size(); ++t) {
        // Builds names such as "sumSubtotal" from the line type names. Names that are no function
        // are tried too, and add ignores them.
        if (f.attr_bool(fmt::format("{}Subtotal", types[t])) == true) add(static_cast<PivotLineType>(t));
      }
      const auto items = data_items(j);
      bool reordered = false;
      for (std::size_t at = 0; at < items.size(); ++at) {
        const auto n = items[at]->attr("n");
        const auto x = items[at]->attr_u32("x");
        if (n && x && *x < labels_of(j).size()) k.item_captions.emplace_back(labels_of(j)[*x], std::string(*n));
        // In cache order the items carry x values 0, 1, 2 and so on. The list 0, 2, 1 counts as
        // reordered, and so does one with a missing x.
        reordered = reordered || !x || *x != at;
      }
      // Recorded for any field with such an order, on an axis or not and sorted or not, unlike the
      // order that axis stores.
      if (reordered) k.item_order = item_labels(items, labels_of(j), [](const xml::El&) { return true; });
      // Extra subtotals on a field where none would show are kept without a warning.
      if ((k.default_subtotal || !k.subtotals.empty()) && shows_subtotals(j)) {
        ctx_.warn(fmt::format("PivotTable \"{}\": field \"{}\" has subtotals of its own, which are kept in the "
                              "file but not computed",
                              p_.name, c.name));
      }
    }
    // A field that has nothing beyond its name leaves no record.
    if (k.caption || k.cache_caption || k.subtotal_caption || k.default_subtotal || !k.subtotals.empty() ||
        !k.item_captions.empty() || !k.item_order.empty()) {
      kept.fields.push_back(std::move(k));
    }
    // Remembers the name of a derived grouping field by its base and unit, for instance "Date" and
    // Months to "Months2".
    if (c.group && !c.database && c.group->by && c.group->base && *c.group->base < cache_.fields.size()) {
      kept.group_names.push_back({cache_.fields[*c.group->base].name, *c.group->by, c.name});
    }
  }
}

// Where the report shows each caption, as the engine lays it out.
void TableReader::captions(const xml::El& location, const RangeRef& loc, const quarn_model::sheet::Sheet& cells) {
  const bool compact = p_.layout == PivotLayout::Compact;
  // Both offsets count from the top-left cell of the location and default to 1.
  const auto data_row = location.attr_u32("firstDataRow").value_or(1);
  const auto data_col = location.attr_u32("firstDataCol").value_or(1);
  const auto cell_at = [&](bool shown, std::uint64_t row, std::uint64_t col) -> std::optional<quarn_core::CellRef> {
    // No cell is offered where the report does not show the caption or where it would lie outside
    // the location, so only the attribute can then supply it.
    if (!shown || row > loc.end.row || col > loc.end.col) return std::nullopt;
    return quarn_core::CellRef{static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(col)};
  };
  const bool row_lines = !p_.rows.empty() || p_.values_on_rows;
  // The row caption stands on the line just above the data: a location starting at row 10 with
  // firstDataRow 2 has it in row 11. The data_row > 0 condition keeps a location without header
  // lines from supplying a caption.
  p_.row_header_caption = caption(root_, "rowHeaderCaption", cells,
                                  cell_at(compact && row_lines && p_.show_headers && data_row > 0,
                                          std::uint64_t{loc.start.row} + data_row - 1, loc.start.col),
                                  "Row Labels");
  p_.col_header_caption =
      caption(root_, "colHeaderCaption", cells,
              cell_at(compact && !p_.columns.empty() && p_.show_headers, loc.start.row, loc.start.col + data_col),
              "Column Labels");
  // The total line is the last row of the location, so its first cell holds the caption. With
  // values on rows this cell is not used.
  p_.grand_total_caption = caption(root_, "grandTotalCaption", cells,
                                   cell_at(!p_.rows.empty() && p_.grand_totals_cols && !p_.values_on_rows,
                                           loc.end.row, loc.start.col),
                                   "Grand Total");
  // No cell is passed here, so only the attribute can set this caption.
  p_.data_caption = caption(root_, "dataCaption", cells, std::nullopt, "Values");
  // Files show the values caption row unless an extension hides it.
  p_.values_row = true;
  if (const xml::El* ext_list = root_.child("extLst")) {
    for (const xml::El& ext : ext_list->kids("ext")) {
      if (const xml::El* def = ext.child("pivotTableDefinition"); def && def->attr_bool("hideValuesRow") == true) {
        p_.values_row = false;
      }
    }
  }
  // caption passes on an empty attribute as it stands; for the data caption, empty means none was
  // given.
  if (p_.data_caption && p_.data_caption->empty()) p_.data_caption.reset();
}

// The texts a translated report shows for filters with no selection and with
// several items: the filter rows stand above the report in one column, each
// naming its field.
void TableReader::page_captions(const xml::El& location, const RangeRef& loc, const quarn_model::sheet::Sheet& cells,
                                std::size_t page_count, std::size_t pages_read) {
  // The rows can be located only when the filters stand in one column with a blank row between
  // them and the report, and when there is room above the report for both.
  if (page_count == 0 || pages_read > page_count || location.attr_u32("colPageCount").value_or(1) > 1 ||
      loc.start.row < page_count + 1)
    return;
  // With a report starting at row 6 and two filters, the first stands in row 3, the second in row
  // 4, and row 5 is blank.
  const auto first = static_cast<std::uint32_t>(loc.start.row - page_count - 1);
  for (std::uint32_t r = first; r < first + page_count; ++r) {
    const auto label = cells.value(r, loc.start.col);
    if (!label.is_text()) continue;
    // Only the first pages_read filters are report filters; those behind them come from hidden
    // axis items and have no row above the report.
    const auto page = std::find_if(p_.filters.begin(), p_.filters.begin() + static_cast<std::ptrdiff_t>(pages_read),
                                   [&](const PivotFilter& f) { return same_field(f.source_col, label.as_text()); });
    if (page == p_.filters.begin() + static_cast<std::ptrdiff_t>(pages_read)) continue;
    // A filter with one selected item shows that item, which is no general caption.
    if (page->selected && page->selected->size() == 1) continue;
    auto& kept = page->selected ? p_.multiple_items_caption : p_.all_caption;
    // The first suitable row sets each caption. The empty attribute name matches nothing, so the
    // text comes from the cell to the right of the field's name.
    if (!kept) kept = caption(root_, "", cells, quarn_core::CellRef{r, loc.start.col + 1},
                              page->selected ? "(Multiple Items)" : "(All)");
  }
}

// The words a translated report puts around an item on its first row
// subtotal line ("a Ergebnis" for "a Total"), found through the row items.
void TableReader::item_total_caption(const xml::El& location, const RangeRef& loc,
                                     const quarn_model::sheet::Sheet& cells, const std::vector<std::int64_t>& row_idx) {
  const xml::El* items = root_.child("rowItems");
  // The search relies on each row item being one sheet row with a field's item on it, so it is not
  // tried with values on rows.
  if (items == nullptr || p_.values_on_rows) return;
  const std::uint64_t first_row = std::uint64_t{loc.start.row} + location.attr_u32("firstDataRow").value_or(1);
  std::uint64_t row = first_row;
  for (const xml::El& i : items->kids("i")) {
    if (row > loc.end.row) return;
    // The row advances before any test, so lines that are skipped still count and the later ones
    // keep their place.
    const std::uint64_t at_row = row++;
    if (i.attr("t") != "default") continue;
    // r counts the items repeated from the line above, so it is the depth of the first item the
    // line writes itself and picks the row field it belongs to.
    const auto depth = i.attr_u32("r").value_or(0);
    const xml::El* x = i.child("x");
    if (depth >= row_idx.size() || row_idx[depth] < 0 || x == nullptr) continue;
    const auto fld = static_cast<std::size_t>(row_idx[depth]);
    // A field with a subtotal caption of its own shows that text, not the general words.
    if (fld < pivot_fields_.size() && pivot_fields_[fld]->attr("subtotalCaption")) continue;
    const auto data = data_items(fld);
    const auto v = x->attr_u32("v").value_or(0);
    // Two steps lead to the label: v picks one of the field's data items, and that item's x picks
    // the label. A missing v is 0.
    const auto item = v < data.size() ? data[v]->attr_u32("x") : std::nullopt;
    if (!item || *item >= labels_of(fld).size()) continue;
    // Compact layout puts all row fields in the first column; the other layouts give each depth a
    // column of its own.
    const std::uint64_t col = std::uint64_t{loc.start.col} + (p_.layout == PivotLayout::Compact ? 0 : depth);
    if (col > loc.end.col) continue;
    const auto shown = cells.value(static_cast<std::uint32_t>(at_row), static_cast<std::uint32_t>(col));
    const std::string& label = labels_of(fld)[*item];
    if (!shown.is_text() || label.empty()) continue;
    const std::string_view text = shown.as_text();
    const auto pos = text.find(label);
    // The result uses "{}" as its placeholder, so a text that already has braces cannot be turned
    // into a pattern. The search ends here instead of trying another line.
    if (pos == std::string_view::npos || text.find_first_of("{}") != std::string_view::npos) return;
    // For item "a" shown as "a Ergebnis" this gives "{} Ergebnis".
    std::string words = fmt::format("{}{{}}{}", text.substr(0, pos), text.substr(pos + label.size()));
    // The default wording, and an item shown with no words around it, are not recorded.
    if (words != "{} Total" && words != "{}") p_.item_total_caption = std::move(words);
    return;
  }
}

void TableReader::report_lines(const std::vector<std::int64_t>& row_idx, const std::vector<std::int64_t>& col_idx) {
  auto rows = axis_lines("rowItems", row_idx, p_.rows);
  auto cols = axis_lines("colItems", col_idx, p_.columns);
  // Both axes or neither: recorded is set only when the lines of rows and columns could both be
  // read.
  if (!rows || !cols) return;
  p_.report_lines.recorded = true;
  p_.report_lines.rows = std::move(*rows);
  p_.report_lines.cols = std::move(*cols);
}

// One axis's lines with its fields' item labels in the order of their
// items; none when the axis lost a field on reading or an item names no
// cache item.
std::optional<quarn_model::PivotAxisLines> TableReader::axis_lines(std::string_view element,
                                                                   const std::vector<std::int64_t>& list,
                                                                   const std::vector<PivotField>& defs) const {
  const xml::El* items = root_.child(element);
  if (items == nullptr) return std::nullopt;
  quarn_model::PivotAxisLines out;
  // Counts the fields of defs matched so far. If axis skipped the middle one of three fields, defs
  // holds two, so the third finds def at the end and the lines are given up.
  std::size_t def = 0;
  for (const auto x : list) {
    if (x == -2) {
      // The lines can describe one marker only.
      if (out.marker) return std::nullopt;
      out.marker = out.fields.size();
      // The marker takes an empty slot in both lists, so the items of a line keep matching their
      // fields by position.
      out.fields.emplace_back();
      out.labels.emplace_back();
      continue;
    }
    if (x < 0 || static_cast<std::uint64_t>(x) >= cache_.fields.size() || def >= defs.size()) return std::nullopt;
    const auto f = static_cast<std::size_t>(x);
    out.fields.push_back(defs[def++].source_col);
    auto& labels = out.labels.emplace_back();
    for (const xml::El* item : data_items(f)) {
      const auto k = item->attr_u32("x");
      // One label that cannot be resolved gives up the whole axis, since dropping it would shift
      // the item numbers the lines use.
      if (!k || *k >= labels_of(f).size()) return std::nullopt;
      labels.push_back(quarn_core::Value::text(labels_of(f)[*k]));
    }
  }
  if (def != defs.size()) return std::nullopt;
  const auto& types = quarn_model::features::kPivotLineTypeNames;
  std::vector<std::uint32_t> own;
  for (const xml::El& i : items->kids("i")) {
    const auto type = std::ranges::find(types, i.attr("t").value_or("data"));
    if (type == types.end()) return std::nullopt;
    own.clear();
    // A missing v means 0, as do a missing r and i below.
    for (const xml::El& x : i.kids("x")) own.push_back(x.attr_u32("v").value_or(0));
    out.add(static_cast<quarn_model::PivotLineType>(type - types.begin()), i.attr_u32("r").value_or(0),
            i.attr_u32("i").value_or(0), own);
  }
  return out;
}

std::optional<PivotTable> read_table(read::ImportContext& ctx, const xml::El& root, const CacheIn& cache, std::uint32_t id,
                                     const quarn_model::sheet::Sheet& cells) {
  PivotTable p = PivotTable::defaults();
  p.source = cache.source;
  const auto name = unicode::trim(root.attr("name").value_or(""));
  // Uses the id this table will get if it can be read, so a nameless first table with id 1 becomes
  // "PivotTable1".
  p.name = name.empty() ? fmt::format("PivotTable{}", id) : std::string(name);
  const xml::El* location = root.child("location");
  const auto ref = location != nullptr ? location->attr("ref") : std::nullopt;
  const auto loc = ref ? parse_ref(*ref) : std::nullopt;
  // Without a location neither the anchor nor the captions can be found, so this is tested before
  // the reader starts.
  if (!loc) {
    ctx.warn(fmt::format("PivotTable \"{}\" has no valid location; kept as plain cells", p.name));
    return std::nullopt;
  }
  TableReader reader(ctx, root, cache, p);
  const auto row_idx = reader.indexes("rowFields");
  const auto col_idx = reader.indexes("colFields");
  reader.layout(row_idx, col_idx);
  std::size_t page_count = 0;
  auto pages = reader.page_filters(page_count);
  // Taken before pages is moved from below.
  const std::size_t pages_read = pages.size();
  auto hidden_items = reader.axes(row_idx, col_idx);
  // The report filters must come first: page_captions treats the first pages_read entries as the
  // rows above the report.
  p.filters = std::move(pages);
  for (auto& h : hidden_items) p.filters.push_back(std::move(h));
  reader.value_fields();
  reader.calculated_fields();
  // Needs the subtotals setting from layout.
  reader.kept_fields(row_idx, col_idx);
  reader.captions(*location, *loc, cells);
  reader.page_captions(*location, *loc, cells, page_count, pages_read);
  reader.item_total_caption(*location, *loc, cells, row_idx);
  // Compares the lists in the definition with the fields that axes stored, so it must run after
  // it.
  reader.report_lines(row_idx, col_idx);
  p.anchor = loc->start;
  RangeRef last = *loc;
  if (page_count > 0) {
    // The filter rows and the blank row below them belong to the area the table last covered. Two
    // filters above a report at row 6 move its start to row 3; the minimum stops it at row 0 where
    // there is less room.
    const auto up = static_cast<std::uint32_t>(std::min<std::size_t>(page_count + 1, last.start.row));
    last.start.row -= up;
  }
  p.last_range = last;
  return p;
}

}  // namespace

// Errors from the package end the read and are passed on, while a table that cannot be read is
// skipped and leaves its cells as they are.
std::expected<std::vector<PivotTable>, IoError> read_pivots(read::ImportContext& ctx, CachesIn& caches,
                                                            std::string_view sheet_part, std::string_view sheet_name,
                                                            const quarn_model::sheet::Sheet& cells) {
  std::vector<PivotTable> out;
  auto rels = ctx.package.rels(sheet_part);
  QUARN_TRY(rels);
  for (const Rel& rel : *rels) {
    if (rel.kind != "pivotTable" || rel.external) continue;
    auto parsed = ctx.optional_xml(rel.target);
    QUARN_TRY(parsed);
    if (!*parsed) continue;
    const xml::El& root = **parsed;
    if (root.name != "pivotTableDefinition") {
      ctx.warn(fmt::format("{} is not a PivotTable definition; skipped", rel.target));
      continue;
    }
    auto own = ctx.package.rels(rel.target);
    QUARN_TRY(own);
    std::optional<std::string> cache_part;
    // The table's own relationship names its cache first; the cacheId in the workbook's list is
    // used only when there is none.
    for (const Rel& r : *own) {
      if (r.kind == "pivotCacheDefinition" && !r.external) {
        cache_part = r.target;
        break;
      }
    }
    if (!cache_part) {
      if (const auto id = root.attr_u32("cacheId")) {
        if (const auto it = caches.ids.find(*id); it != caches.ids.end()) cache_part = it->second;
      }
    }
    if (!cache_part) {
      ctx.warn(fmt::format("PivotTable in {} has no cache; kept as plain cells", rel.target));
      continue;
    }
    auto it = caches.parts.find(*cache_part);
    if (it == caches.parts.end()) {
      // A failed cache is stored as none, so several tables on one bad cache lead to one attempt
      // and one set of warnings.
      it = caches.parts.emplace(*cache_part, read_cache(ctx, *cache_part, sheet_name)).first;
    }
    if (!it->second) continue;
    if (auto table = read_table(ctx, root, *it->second, caches.next_id, cells)) {
      // The id is used up only when a table was read, so skipped ones leave no gap.
      table->id = caches.next_id;
      ctx.pivot_parts.insert_or_assign(table->id, rel.target);
      caches.table_caches.insert_or_assign(table->id, *cache_part);
      // Stops at the highest id instead of wrapping round to 0.
      if (caches.next_id != UINT32_MAX) ++caches.next_id;
      out.push_back(std::move(*table));
    }
  }
  return out;
}

// Needs the whole workbook in place, because a table's source may be on a sheet read after it. A
// table that has no recorded cache or whose source resolves is passed over.
std::expected<void, IoError> keep_detached_caches(read::ImportContext& ctx, const CachesIn& caches,
                                                  quarn_model::workbook::Workbook& workbook) {
  // Parts already kept, shared by the tables of one cache; none where a
  // cache cannot be kept whole.
  std::map<std::string, std::shared_ptr<const quarn_model::PivotCacheKept>> kept;
  using Bytes = quarn_model::preserved::SharedBytes;
  // A part's bytes; none when it is missing or damaged (only a package too
  // large ends the read).
  const auto bytes = [&](const std::string& name) -> std::expected<Bytes, IoError> {
    auto got = ctx.package.read(name);
    if (!got) {
      // Every other failure is turned into an empty pointer, which keep takes as a cache that
      // cannot be kept.
      if (got.error().kind() == IoError::Kind::TooLarge) return std::unexpected(std::move(got.error()));
      return nullptr;
    }
    if (!*got) return nullptr;
    return std::make_shared<const std::string>(std::move(**got));
  };
  const auto keep = [&](const std::string& part, const std::string& source)
      -> std::expected<std::shared_ptr<const quarn_model::PivotCacheKept>, IoError> {
    auto definition = bytes(part);
    QUARN_TRY(definition);
    auto rels = ctx.package.rels(part);
    QUARN_TRY(rels);
    if (!*definition) return nullptr;
    quarn_model::PivotCacheKept out;
    out.source = source;
    out.definition = std::move(*definition);
    // The records are the one relationship a kept definition may have.
    for (const Rel& r : *rels) {
      // A second records part, an external one or a relationship of any other kind means the
      // definition could not be written back whole, so nothing of this cache is kept.
      if (r.kind != "pivotCacheRecords" || r.external || out.records) return nullptr;
      auto records = bytes(r.target);
      QUARN_TRY(records);
      if (!*records) return nullptr;
      out.records = std::move(*records);
      // The relationship id is kept with the bytes because the definition refers to its records by
      // it.
      out.records_id = r.id;
    }
    return std::make_shared<const quarn_model::PivotCacheKept>(std::move(out));
  };
  for (std::size_t i = 0; i < workbook.sheet_count(); ++i) {
    const auto* sheet = workbook.sheet(i);
    if (sheet == nullptr) continue;
    for (std::size_t t = 0; t < sheet->pivots.size(); ++t) {
      const PivotTable& p = sheet->pivots[t];
      const auto part = caches.table_caches.find(p.id);
      if (part == caches.table_caches.end() || resolve_source(workbook, p.source, i)) continue;
      auto it = kept.find(part->second);
      if (it == kept.end()) {
        auto made = keep(part->second, p.source);
        QUARN_TRY(made);
        // An empty result is stored too, so a cache that cannot be kept is not read again for the
        // next table.
        it = kept.emplace(part->second, std::move(*made)).first;
      }
      // The shared record carries the source of the first table that asked for it; a table with
      // another source does not get it.
      if (it->second && it->second->source == p.source) {
        workbook.sheet_mut(i)->pivots[t].kept.cache = it->second;
        // The sheet is fetched again after the write access, so the loop goes on with the
        // workbook's current sheet. The reference p is not used past this point.
        sheet = workbook.sheet(i);
      }
    }
  }
  return {};
}

}  // namespace quarn_xlsx::pivot
