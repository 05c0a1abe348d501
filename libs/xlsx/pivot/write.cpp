/*
 * Writes the PivotTables of a workbook into the package as cache definitions, cache records and
 * table definitions. A table's source text is resolved to a range, whose header row becomes the
 * cache fields and whose rows become the shared items and records; where that fails, the cache
 * comes from the bytes kept at reading, and failing that from the bare fields the definition
 * names. PivotWriter keeps its state between stages: prepare can build caches ahead on worker
 * threads, add_sheet writes the cache parts and queues the tables, and finish writes the queued
 * table parts and clears the queue. workbook_xml and number_formats read that state, so they
 * belong after the add_sheet calls and before finish. Fields are referred to by their position in
 * Cache::fields throughout, so that order must not change once map_fields has run; fields may
 * still be appended.
 */
#include "xlsx/pivot/write.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/date.h"
#include "core/numtext.h"
#include "core/unicode.h"
#include "core/workers.h"
#include "model/sheet.h"
#include "model/sheet_name.h"
#include "model/store.h"
#include "numfmt/format.h"
#include "numfmt/parse_cache.h"
#include "xlsx/pivot/read.h"
#include "xlsx/xml/xml.h"

namespace quarn_xlsx::pivot {

namespace unicode = quarn_core::unicode;
using quarn_core::RangeRef;
using quarn_model::PivotDateGroup;
using quarn_model::PivotFilter;
using quarn_model::PivotFunc;
using quarn_model::PivotLayout;
using quarn_model::PivotLineType;
using quarn_model::PivotShowAs;
using quarn_model::PivotSort;
using quarn_model::PivotTable;
using quarn_model::PivotValue;
using quarn_model::Workbook;
using write::kMainNs;
using write::kOfficeRelNs;
using write::kX14Ns;
using write::kXmlDecl;

namespace {

constexpr std::string_view kCacheType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.pivotCacheDefinition+xml";
constexpr std::string_view kRecordsType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.pivotCacheRecords+xml";
constexpr std::string_view kTableType = "application/vnd.openxmlformats-officedocument.spreadsheetml.pivotTable+xml";
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Checked against the whole resolved range, header row included, before a cell is read. A range of
// 10 columns by 1,000,000 rows just fits; one more row makes build_cache return none, and
// add_sheet then turns to the kept or the detached cache.
constexpr std::uint64_t kMaxSourceCells = 10'000'000;
// Counts kept rows times source columns. With 20 columns, 100,000 rows still get a records part
// and 100,001 do not; the cache is then written with its shared items but with saveData="0".
constexpr std::uint64_t kMaxRecordValues = 2'000'000;
// The most distinct values one field lists. A value met after that gets no index, and records_xml
// writes it inline in its record instead.
constexpr std::size_t kMaxSharedItems = 1'048'576;

// Item labels compare as the engine's filters compare them.
bool same_label(std::string_view a, std::string_view b) { return unicode::eq_ignore_ascii_case(a, b); }

// Trims before and after taking the equals signs off, since blanks may stand on either side of
// them: "  = Data!A1:C9 " becomes "Data!A1:C9". The result is a view into the caller's text and
// must not outlive it.
std::string_view strip_equals(std::string_view text) {
  text = unicode::trim(text);
  while (!text.empty() && text.front() == '=') text.remove_prefix(1);
  return unicode::trim(text);
}

// Whether a table name can stand in the name attribute without being mistaken for something else.
// "Sales_2" passes; "Q1" fails because it parses as a cell reference, and "2nd" because it starts
// with a digit. resolve_source writes the table's range in place of a name that fails.
bool plain_name(std::string_view name) {
  if (name.empty() || quarn_core::CellRef::parse(name)) return false;
  std::size_t i = 0;
  bool first = true;
  while (i < name.size()) {
    const char32_t c = unicode::decode(name, i);
    const bool letter = unicode::is_alphabetic(c) || c == U'_';
    if (first && !letter) return false;
    if (!letter && !unicode::is_numeric(c) && c != U'.') return false;
    first = false;
  }
  return true;
}

// Brings an array value down to its scalar, so that the switches on kind that follow meet a plain
// number, text, bool, error or blank.
Value scalar(Value v) { return v.is_array() ? v.scalar() : v; }

// A cache text as an attribute value: what XML cannot carry goes as
// "_xHHHH_", as in stored strings, so that a reader gets the text back.
std::string text_attr(std::string_view text) { return xml::esc_attr(xml::encode_xstring(text)); }

std::optional<std::string> date_text(DateSystem ds, double serial) { return iso(ds, serial); }

}  // namespace

// The sheet name is cut to the model's limit for sheet names, counted in characters and not bytes,
// so a multi-byte letter is not split.
std::string range_source_xml(std::string_view sheet_name, const RangeRef& range) {
  return fmt::format(R"(<worksheetSource ref="{}" sheet="{}"/>)", xml::esc_attr(range.a1()),
                     xml::esc_attr(unicode::first_chars(sheet_name, quarn_model::sheet_name::kMaxChars)));
}

// Tries the text as a table name, then as a range with or without a sheet, then as a defined name
// whose formula is resolved in turn. The depth limit ends names that refer to themselves or to
// each other: a chain of four names that ends in a range resolves (the range is met at depth 4), a
// chain of five does not. The xml in the result may name the source in a wider form than the range
// beside it.
std::optional<ResolvedSource> resolve_source(const Workbook& workbook, std::string_view text, std::size_t sheet,
                                             int depth) {
  text = strip_equals(text);
  if (text.empty() || depth > 4) return std::nullopt;
  if (const auto found = workbook.table(text)) {
    const auto* owner = workbook.sheet(found->first);
    if (owner == nullptr || found->second >= owner->tables.size()) return std::nullopt;
    const auto& table = owner->tables[found->second];
    // Cache fields take their names from the first row of the range, so a table without a header
    // row gives no source.
    if (!table.header_row) return std::nullopt;
    RangeRef range = table.range;
    // The totals row is not data and would otherwise be counted as one more record: A1:C10 with
    // totals becomes A1:C9. The row test keeps the end from moving above the start in a table of
    // one row.
    if (table.totals_row && range.end.row > range.start.row) range.end.row -= 1;
    const std::string xml = plain_name(table.name)
                                ? fmt::format(R"(<worksheetSource name="{}"/>)", xml::esc_attr(table.name))
                                : range_source_xml(owner->name, range);
    return ResolvedSource{range, found->first, xml};
  }
  const auto split = quarn_core::addr::split_sheet(text);
  if (const auto parsed = RangeRef::parse(split.rest)) {
    std::size_t at = sheet;
    if (split.sheet) {
      const auto match = workbook.sheet_index(*split.sheet);
      // A reference to a sheet the workbook lacks ends here, without a try as a defined name, so
      // the caller can fall back to what the file held.
      if (!match) return std::nullopt;
      at = *match;
    }
    const auto* target = workbook.sheet(at);
    if (target == nullptr) return std::nullopt;
    RangeRef range = *parsed;
    // Whole columns or rows are cut to the cells in use, so that the size limit and the row walk
    // in build_cache work on real data. A:C on a sheet that uses A1:F50 is read as A1:C50. An
    // unused sheet, or no overlap, gives no source.
    if (range.is_whole_cols() || range.is_whole_rows()) {
      const auto used = target->used_range();
      if (!used) return std::nullopt;
      const auto cut = RangeRef::intersection(range, *used);
      if (!cut) return std::nullopt;
      range = *cut;
    }
    // The source keeps the form it was given: whole columns take in the
    // rows added after a save, while the cache holds the rows used now.
    return ResolvedSource{range, at, range_source_xml(target->name, *parsed)};
  }
  // A text with a sheet prefix that did not parse as a range is not looked up as a defined name.
  if (split.sheet) return std::nullopt;
  const auto* name = workbook.name(text, sheet);
  if (name == nullptr) return std::nullopt;
  // The sheet is passed on unchanged, so a reference without a sheet inside the name's formula is
  // read against the same sheet as the source text itself.
  auto inner = resolve_source(workbook, name->formula, sheet, depth + 1);
  if (!inner) return std::nullopt;
  // A name of the whole workbook is written as a name, and in a chain the outermost name wins
  // because every level overwrites the xml of the one below. A name scoped to a sheet is written
  // as its resolved range, since the name attribute alone does not say which sheet's name is
  // meant. The sheet pointer needs no check: each path that yields a result has already found that
  // sheet.
  if (!name->scope) {
    inner->source_xml = fmt::format(R"(<worksheetSource name="{}"/>)", xml::esc_attr(name->name));
  } else {
    inner->source_xml = range_source_xml(workbook.sheet(inner->sheet)->name, inner->range);
  }
  return inner;
}

// Gathers what one source column holds; the flags are set and not cleared again, so the order of
// the values does not matter. The results decide whether a date field can be grouped, whether a
// field lists its items, and what shared_items_xml declares.
void Stats::add(const Value& raw) {
  const Value v = scalar(raw);
  switch (v.kind()) {
    case Value::Kind::Number: {
      const double x = v.as_number();
      // Must be tested before the flag is set below: the first number sets both bounds, so that a
      // column of 5 and 8 has the minimum 5 and not whatever min started from.
      if (!number) {
        min = max = x;
      } else {
        min = std::min(min, x);
        max = std::max(max, x);
      }
      number = true;
      if (x != std::trunc(x)) fraction = true;
      break;
    }
    case Value::Kind::Text:
      text = true;
      if (unicode::length(v.as_text()) > 255) long_text = true;
      break;
    case Value::Kind::Bool:
      boolean = true;
      break;
    case Value::Kind::Error:
      error = true;
      break;
    // Every other kind counts as blank. build_cache drops rows that are empty right across, so a
    // blank here comes from a row that has a value in another column.
    default:
      blank = true;
      break;
  }
}

// The item captions of one date level, with a bucket before the start put first and one from the
// end on put last, so the real items begin at index 1. end is exclusive. For Years, a start of 5
// March 2023 and an end of 2 July 2024 give "<3/5/2023", "2023", "2024", ">7/2/2024".
std::vector<std::string> group_items(DateSystem ds, PivotDateGroup level, double start, double end) {
  std::vector<std::string> out;
  const auto date_of = [&](double serial) {
    const auto dt = quarn_core::date::datetime_from_serial(ds, serial);
    return dt ? fmt::format("{}/{}/{}", dt->month, dt->day, dt->year) : quarn_core::value::number_to_text(serial);
  };
  out.push_back("<" + date_of(start));
  switch (level) {
    case PivotDateGroup::Years: {
      const auto s = quarn_core::date::datetime_from_serial(ds, start);
      const std::int64_t first = s ? s->year : 1900;
      // Steps back one day because end is exclusive: data up to 31 December 2023 has 1 January
      // 2024 as its end and must not gain an item for 2024.
      const auto e = quarn_core::date::datetime_from_serial(ds, end - 1);
      std::int64_t last = e ? std::max<std::int64_t>(e->year, first) : first;
      // Bounds the list, so that a far-off end date cannot make the loop run without limit.
      last = std::min(last, first + 10'000);
      for (std::int64_t y = first; y <= last; ++y) out.push_back(std::to_string(y));
      break;
    }
    case PivotDateGroup::Quarters:
      for (int q = 1; q <= 4; ++q) out.push_back(fmt::format("Qtr{}", q));
      break;
    case PivotDateGroup::Months:
      for (const auto m : kMonths) out.emplace_back(m);
      break;
    default: {
      // February has 29 days, so the items fit leap years too: 366 days from "1-Jan" to "31-Dec",
      // 368 items with the two end buckets.
      constexpr std::array<int, 12> kDays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
      for (std::size_t m = 0; m < 12; ++m) {
        for (int d = 1; d <= kDays[m]; ++d) out.push_back(fmt::format("{}-{}", d, kMonths[m]));
      }
      break;
    }
  }
  out.push_back(">" + date_of(end));
  return out;
}

namespace {

// item_xml appended to `x`, for walks over many values.
void append_item_xml(std::string& x, const Value& raw, DateSystem ds, bool as_date) {
  const Value v = scalar(raw);
  const auto out = std::back_inserter(x);
  switch (v.kind()) {
    case Value::Kind::Number:
      // A number that does not convert to a date falls through and is written as a plain number,
      // so the value is not lost.
      if (as_date) {
        if (const auto d = date_text(ds, v.as_number())) {
          fmt::format_to(out, R"(<d v="{}"/>)", *d);
          return;
        }
      }
      x += "<n v=\"";
      x += xml::num(v.as_number());
      x += "\"/>";
      return;
    case Value::Kind::Text:
      fmt::format_to(out, R"(<s v="{}"/>)", text_attr(v.as_text()));
      return;
    case Value::Kind::Bool:
      fmt::format_to(out, R"(<b v="{}"/>)", v.as_bool() ? 1 : 0);
      return;
    case Value::Kind::Error:
      fmt::format_to(out, R"(<e v="{}"/>)", xml::esc_attr(quarn_core::value::error_text(v.as_error())));
      return;
    default:
      x += "<m/>";
      return;
  }
}

}  // namespace

std::string item_xml(const Value& raw, DateSystem ds, bool as_date) {
  std::string x;
  append_item_xml(x, raw, ds, as_date);
  return x;
}

// Finds the item number of a value. by_text is a shortcut in front of index: a text found once is
// entered there, and the next lookup need not build a key. Empty text takes the longer way through
// key. A miss is not remembered, which build_cache relies on, as it adds the value to index right
// after one. The lookup may change the field, so records_xml takes the cache as non-const.
std::optional<std::uint32_t> CField::item_of(const Value& v) {
  const bool text = v.is_text() && !v.as_text().empty();
  if (text) {
    if (const auto it = by_text.find(v.as_text().data()); it != by_text.end()) return it->second;
  }
  const auto it = index.find(key(v));
  if (it == index.end()) return std::nullopt;
  if (text) by_text.emplace(v.as_text().data(), it->second);
  return it->second;
}

namespace {

std::string_view level_name(PivotDateGroup g) {
  switch (g) {
    case PivotDateGroup::Years:
      return "Years";
    case PivotDateGroup::Quarters:
      return "Quarters";
    case PivotDateGroup::Months:
      return "Months";
    default:
      return "Days";
  }
}

std::string_view group_by(PivotDateGroup g) {
  switch (g) {
    case PivotDateGroup::Years:
      return "years";
    case PivotDateGroup::Quarters:
      return "quarters";
    case PivotDateGroup::Months:
      return "months";
    default:
      return "days";
  }
}

// Orders the date levels from fine to coarse. group_cache_fields sorts by it, and the finest level
// is the one that stays on the source field itself.
int fineness(PivotDateGroup g) {
  switch (g) {
    case PivotDateGroup::Days:
      return 0;
    case PivotDateGroup::Months:
      return 1;
    case PivotDateGroup::Quarters:
      return 2;
    default:
      return 3;
  }
}

// Matches only fields that stand for a source column. Added date levels and calculated fields have
// no column, so a definition that names a source field does not land on one of them by a shared
// name.
std::optional<std::size_t> header_field(const Cache& cache, std::string_view name) {
  for (std::size_t i = 0; i < cache.fields.size(); ++i) {
    if (cache.fields[i].column && same_field(cache.fields[i].name, name)) return i;
  }
  return std::nullopt;
}

// Sets up date grouping for the row and column fields that ask for it. The finest level goes on
// the source field and each coarser one becomes a new field at the end, linked by par from the
// finer one. With five fields and "Date" at index 2 grouped by years and months, field 2 gets the
// months, a new field 5 "Years" has base 2, and field 2 has par 5. The stats must be complete
// before this runs.
void group_cache_fields(const Workbook& wb, const PivotTable& p, Cache& cache) {
  std::vector<std::pair<std::size_t, std::vector<PivotDateGroup>>> levels;
  const auto scan = [&](const std::vector<quarn_model::PivotField>& axis) {
    for (const auto& f : axis) {
      if (f.date_group == PivotDateGroup::None) continue;
      const auto idx = header_field(cache, f.source_col);
      if (!idx) continue;
      const Stats& s = cache.fields[*idx].stats;
      // Grouping needs a column of numbers, with blanks allowed, whose smallest and largest values
      // both convert to dates. Otherwise the field stays ungrouped, and map_fields then maps the
      // axis to the plain field.
      if (!s.number || s.text || s.boolean || s.error) continue;
      if (!quarn_core::date::datetime_from_serial(wb.date_system, s.min) ||
          !quarn_core::date::datetime_from_serial(wb.date_system, s.max)) {
        continue;
      }
      auto it = std::ranges::find_if(levels, [&](const auto& l) { return l.first == *idx; });
      if (it == levels.end()) {
        levels.emplace_back(*idx, std::vector<PivotDateGroup>{});
        it = levels.end() - 1;
      }
      // The same level may be asked for twice, on rows and on columns; a second entry would add a
      // second field for it.
      if (std::ranges::find(it->second, f.date_group) == it->second.end()) it->second.push_back(f.date_group);
    }
  };
  scan(p.rows);
  scan(p.columns);
  for (auto& [idx, list] : levels) {
    std::ranges::sort(list, [](PivotDateGroup a, PivotDateGroup b) { return fineness(a) < fineness(b); });
    const Stats s = cache.fields[idx].stats;
    // Whole days around the data, with the end exclusive: values from 45000.25 to 45010.5 give the
    // start 45000 and the end 45011, so that the last day with its time of day still lies inside.
    const double start = std::floor(s.min);
    const double end = std::floor(s.max) + 1;
    const auto make = [&](PivotDateGroup by) {
      Group g;
      g.items = group_items(wb.date_system, by, start, end);
      g.base = static_cast<std::uint32_t>(idx);
      g.start = start;
      g.end = end;
      g.by = by;
      return g;
    };
    cache.fields[idx].group = make(list[0]);
    std::size_t previous = idx;
    for (std::size_t k = 1; k < list.size(); ++k) {
      // The name the file gave the level, else the level's own.
      const auto& names = p.kept.group_names;
      const auto given = std::ranges::find_if(names, [&](const quarn_model::PivotGroupName& g) {
        return g.by == list[k] && same_field(g.field, cache.fields[idx].name) && !unicode::trim(g.name).empty();
      });
      const std::string base = given != names.end() ? given->name : std::string(level_name(list[k]));
      // Field names must be unique in the cache, so a taken name gets a number from 2 on: with a
      // source column "Years" the level becomes "Years2", and "Years3" if that is taken too.
      std::string name = base;
      for (std::uint32_t n = 2;
           std::ranges::any_of(cache.fields, [&](const CField& f) { return same_field(f.name, name); }); ++n) {
        name = base + std::to_string(n);
      }
      CField added;
      added.name = name;
      added.group = make(list[k]);
      cache.fields.push_back(std::move(added));
      // The previous level is held by its index and not by a reference, because the push_back
      // above may move the fields in memory.
      cache.fields[previous].group->par = static_cast<std::uint32_t>(cache.fields.size() - 1);
      previous = cache.fields.size() - 1;
    }
  }
}

// One r element per kept row, with one child for each field that has a source column, in field
// order. A reader matches the children to the fields by position, so date levels and calculated
// fields must be skipped and no column may be left out. All columns in data have the same length,
// so the first gives the row count.
std::string records_xml(Cache& cache, const std::vector<std::vector<Value>>& data, DateSystem ds) {
  std::string x;
  const std::size_t count = data.empty() ? 0 : data[0].size();
  for (std::size_t k = 0; k < count; ++k) {
    x += "<r>";
    for (CField& f : cache.fields) {
      if (!f.column) continue;
      const Value& v = data[*f.column][k];
      if (f.shared) {
        if (const auto at = f.item_of(v)) {
          fmt::format_to(std::back_inserter(x), R"(<x v="{}"/>)", *at);
          continue;
        }
        // Reached by a value that found no place among the shared items, once the field had
        // kMaxSharedItems of them.
        append_item_xml(x, v, ds, false);
      } else {
        // A field with a group is not shared, so its numbers are written here as dates, to agree
        // with the date types its sharedItems declares.
        append_item_xml(x, v, ds, f.group.has_value());
      }
    }
    x += "</r>";
  }
  return x;
}

// Declares the types a column holds, then lists its items when the field is shared. For the
// numbers 1 and 2.5 it writes containsSemiMixedTypes="0", containsString="0", containsNumber="1"
// and the bounds 1 and 2.5. One blank among them drops the first of these and adds
// containsBlank="1".
std::string shared_items_xml(const CField& f, DateSystem ds) {
  const Stats& s = f.stats;
  std::string x = "<sharedItems";
  const bool g = f.group.has_value();
  if (!g && !s.text && !s.boolean && !s.error && !s.blank) x += R"( containsSemiMixedTypes="0")";
  if (!g && !s.text && !s.boolean && !s.error) x += R"( containsString="0")";
  // Only a column of numbers that are dates gets its group from group_cache_fields, so the column
  // is declared as dates throughout and the number attributes below are left out.
  if (g) x += R"( containsSemiMixedTypes="0" containsNonDate="0" containsDate="1" containsString="0")";
  if (s.blank) x += R"( containsBlank="1")";
  if (!g && s.number && (s.text || s.boolean || s.error)) x += R"( containsMixedTypes="1")";
  if (!g && s.number) {
    x += R"( containsNumber="1")";
    if (!s.fraction) x += R"( containsInteger="1")";
    x += fmt::format(R"( minValue="{}" maxValue="{}")", xml::num(s.min), xml::num(s.max));
  }
  if (g) {
    const auto lo = iso(ds, s.min);
    const auto hi = iso(ds, s.max);
    if (lo && hi) x += fmt::format(R"( minDate="{}" maxDate="{}")", *lo, *hi);
  }
  if (!g && s.long_text) x += R"( longText="1")";
  if (f.shared) x += fmt::format(R"( count="{}")", f.items.size());
  // A field that is not shared ends here with its attributes alone. A shared field without items
  // still gets an empty list, with the count 0.
  if (!f.shared || f.items.empty()) {
    if (!f.shared) return x + "/>";
  }
  x += ">";
  for (const Value& v : f.items) append_item_xml(x, v, ds, false);
  return x + "</sharedItems>";
}

// Writes the definition for caches built here; a kept cache is written from its bytes instead.
// refreshOnLoad makes the reading application rebuild the cache from the source. The records are
// announced only when both their count and their relationship id are at hand; otherwise
// saveData="0" says that there are none.
std::string cache_xml(const Cache& cache, const std::optional<std::string>& records_rid, DateSystem ds) {
  std::string x(kXmlDecl);
  x += fmt::format(R"(<pivotCacheDefinition xmlns="{}" xmlns:r="{}")", kMainNs, kOfficeRelNs);
  if (cache.records && records_rid) {
    x += fmt::format(R"( r:id="{}" recordCount="{}")", *records_rid, cache.records->first);
  } else {
    x += R"( saveData="0")";
  }
  x += R"( refreshOnLoad="1" refreshedBy="Quarn" createdVersion="6" refreshedVersion="6" minRefreshableVersion="3">)";
  x += R"(<cacheSource type="worksheet">)" + cache.source_xml + "</cacheSource>";
  x += fmt::format(R"(<cacheFields count="{}">)", cache.fields.size());
  for (const CField& f : cache.fields) {
    x += fmt::format(R"(<cacheField name="{}")", text_attr(f.name));
    if (f.caption) x += fmt::format(R"( caption="{}")", xml::esc_attr(*f.caption));
    x += fmt::format(R"( numFmtId="{}")", f.group ? 14 : 0);
    if (f.formula) x += fmt::format(R"( formula="{}")", xml::esc_attr(*f.formula));
    // Marks fields that are not a column of the source: the added date levels and the calculated
    // fields. The records hold no value for them.
    if (!f.column) x += R"( databaseField="0")";
    std::string inner;
    // The format wants sharedItems ahead of fieldGroup. A calculated field has neither, so its
    // element closes without content.
    if (f.column) inner += shared_items_xml(f, ds);
    if (f.group) {
      const Group& g = *f.group;
      inner += "<fieldGroup";
      if (g.par) inner += fmt::format(R"( par="{}")", *g.par);
      inner += fmt::format(R"( base="{}"><rangePr groupBy="{}")", g.base, group_by(g.by));
      const auto s = iso(ds, g.start);
      const auto e = iso(ds, g.end);
      if (s && e) inner += fmt::format(R"( startDate="{}" endDate="{}")", *s, *e);
      inner += fmt::format(R"(/><groupItems count="{}">)", g.items.size());
      for (const auto& item : g.items) inner += fmt::format(R"(<s v="{}"/>)", text_attr(item));
      inner += "</groupItems></fieldGroup>";
    }
    x += inner.empty() ? "/>" : ">" + inner + "</cacheField>";
  }
  x += "</cacheFields></pivotCacheDefinition>";
  return x;
}

// Which cache field each row and column field names (a date level's own
// field when it is grouped), and which fields list their items.
void map_fields(const PivotTable& p, Cache& cache) {
  const auto map_axis = [&](const std::vector<quarn_model::PivotField>& axis) {
    for (const auto& f : axis) {
      const auto found = header_field(cache, f.source_col);
      if (!found) {
        // The empty entry keeps field_map in step with the definition: entry i is row field i
        // while i is below the number of row fields, and after that column field i minus that
        // number. plan_table, pivot_fields_xml and axis_of all count on it.
        cache.field_map.emplace_back();
        continue;
      }
      // Looks for the field that carries this level of the source field. When grouping was not
      // possible there is none, and the field is mapped ungrouped.
      if (f.date_group != PivotDateGroup::None) {
        std::optional<std::uint32_t> level;
        for (std::size_t i = 0; i < cache.fields.size(); ++i) {
          const auto& g = cache.fields[i].group;
          if (g && g->base == *found && g->by == f.date_group) {
            level = static_cast<std::uint32_t>(i);
            break;
          }
        }
        if (level) {
          cache.field_map.push_back(level);
          continue;
        }
      }
      cache.field_map.push_back(static_cast<std::uint32_t>(*found));
      if (!cache.fields[*found].group) cache.fields[*found].shared = true;
    }
  };
  map_axis(p.rows);
  map_axis(p.columns);
  const auto on_axis = [&](std::string_view name) {
    const auto match = [&](const auto& f) { return same_field(f.source_col, name); };
    return std::ranges::any_of(p.rows, match) || std::ranges::any_of(p.columns, match);
  };
  for (const auto& f : p.filters) {
    // A field on an axis needs nothing here, since it has been marked already or takes its items
    // from its date group.
    if (on_axis(f.source_col)) continue;
    if (const auto idx = header_field(cache, f.source_col)) cache.fields[*idx].shared = true;
  }
  // Has the last word on which fields list items. A grouped field takes its items from the group,
  // and a column with text, booleans or errors lists its items even when no axis uses it; a column
  // of numbers on no axis and in no filter keeps its values inline in the records.
  for (auto& f : cache.fields) {
    if (f.group) {
      f.shared = false;
    } else if (f.column && (f.stats.text || f.stats.boolean || f.stats.error)) {
      f.shared = true;
    }
  }
}

// Appends the calculated fields at the end, so the indexes already held in field_map and in the
// date groups stay valid. Entries with a blank name or formula are dropped, and so is one whose
// name a field of the cache already has. One leading equals sign is taken off the formula.
void add_calculated_fields(const PivotTable& p, Cache& cache) {
  for (const auto& c : p.calculated_fields) {
    std::string_view formula = unicode::trim(c.formula);
    if (!formula.empty() && formula.front() == '=') formula.remove_prefix(1);
    formula = unicode::trim(formula);
    if (unicode::trim(c.name).empty() || formula.empty()) continue;
    if (std::ranges::any_of(cache.fields, [&](const CField& f) { return same_field(f.name, c.name); })) continue;
    CField f;
    f.name = c.name;
    f.formula = std::string(formula);
    cache.fields.push_back(std::move(f));
  }
}

// The captions a file gave the cache fields, by their names.
void kept_captions(const PivotTable& p, Cache& cache) {
  for (CField& f : cache.fields) {
    if (const auto* k = p.kept.field(f.name); k && k->cache_caption) f.caption = k->cache_caption;
  }
}

// The engine labels a number item with the number in its column's format,
// the first data cell's; the shared numbers get those labels too.
void label_numbers(const Workbook& wb, const quarn_model::Sheet& sheet, const RangeRef& range, Cache& cache) {
  for (CField& f : cache.fields) {
    // The format comes from the row below the header, so a range of a single row has none to take.
    // Where this skips a field, shown stays empty; that is why its readers compare the index with
    // shown.size() first.
    if (!f.shared || !f.column || range.height() < 2) continue;
    if (std::ranges::none_of(f.items, [](const Value& v) { return v.is_number(); })) continue;
    const auto style = sheet.style_id(range.start.row + 1, range.start.col + *f.column);
    const auto format = quarn_numfmt::parse_cache::get(wb.styles.get(style).num_fmt.code());
    // shown runs parallel to items, so entry k labels item k: in a column formatted 0%, the item
    // 0.25 gets "25%", and a filter that names "25%" can find it.
    f.shown.reserve(f.items.size());
    for (const Value& v : f.items) {
      f.shown.push_back(v.is_number() ? quarn_numfmt::shown_text(quarn_numfmt::format_value(v, format, wb.date_system))
                                      : label(v));
    }
  }
}

// The cache of one pivot table; none when its source cannot be written.
std::optional<std::pair<Cache, std::vector<std::uint32_t>>> build_cache(const Workbook& wb, const PivotTable& p,
                                                                        std::size_t sheet_index,
                                                                        ResolvedSource& src) {
  if (src.range.cell_count() > kMaxSourceCells) return std::nullopt;
  const auto* sheet = wb.sheet(src.sheet);
  if (sheet == nullptr) return std::nullopt;
  (void)sheet_index;
  Cache cache;
  cache.source_xml = src.source_xml;
  const RangeRef& range = src.range;
  std::unordered_map<std::string, std::uint64_t> next;
  std::unordered_set<std::string> used;
  // Names the fields from the header row and makes the names unique. Three headers "Qty" become
  // "Qty", "Qty2" and "Qty3", and a blank header in the third column becomes "Column3". next
  // remembers the number to try for each caption, so many equal headers do not start again from 2.
  for (std::uint32_t i = 0; i < range.width(); ++i) {
    const Value head = scalar(sheet->value(range.start.row, range.start.col + i));
    std::string caption = head.is_empty() ? std::string() : std::string(unicode::trim(label(head)));
    if (caption.empty()) caption = fmt::format("Column{}", i + 1);
    auto& n = next.try_emplace(field_key(caption), 2).first->second;
    std::string candidate = caption;
    while (used.contains(field_key(candidate))) candidate = caption + std::to_string(n++);
    used.insert(field_key(candidate));
    CField f;
    f.name = std::move(candidate);
    // An offset within the range, not a column of the sheet; it also picks the field's column in
    // data.
    f.column = i;
    cache.fields.push_back(std::move(f));
  }
  // The records' values, column by column, read once.
  const std::size_t header_count = cache.fields.size();
  std::vector<std::vector<Value>> data(header_count);
  std::vector<std::uint32_t> rows;
  std::vector<Value> line(header_count);
  // Read along the rows through a cursor, which keeps its place in the store.
  quarn_model::store::CellCursor cursor(sheet->cells);
  // Starts at 1 to leave out the header row.
  for (std::uint64_t r = 1; r < range.height(); ++r) {
    const auto row = static_cast<std::uint32_t>(range.start.row + r);
    bool any = false;
    for (std::uint32_t i = 0; i < header_count; ++i) {
      const std::uint32_t col = range.start.col + i;
      const Value* shown = sheet->value_ref_of(cursor.get(row, col), row, col);
      line[i] = scalar(shown != nullptr ? *shown : Value());
      any = any || !line[i].is_empty();
    }
    // A row that is empty in all columns is left out of the stats and the records alike, so the
    // two describe the same rows.
    if (!any) continue;
    rows.push_back(row);
    for (std::uint32_t i = 0; i < header_count; ++i) {
      // The stats must take the value before the next line moves it away.
      cache.fields[i].stats.add(line[i]);
      data[i].push_back(std::move(line[i]));
    }
  }
  // The order of the steps from here matters. Grouping needs the stats, map_fields needs the
  // groups to find the date levels and decides which fields are shared, items are collected for
  // shared fields alone, and the labels and the records need the finished items.
  group_cache_fields(wb, p, cache);
  map_fields(p, cache);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    for (auto& f : cache.fields) {
      if (!f.shared || !f.column) continue;
      const Value& v = data[*f.column][k];
      // Items are numbered in the order they first appear: East, West, East gives East 0 and West
      // 1, and records_xml later writes 0, 1, 0. Equality is that of key.
      if (f.items.size() >= kMaxSharedItems || f.item_of(v)) continue;
      f.index.emplace(key(v), static_cast<std::uint32_t>(f.items.size()));
      f.items.push_back(v);
    }
  }
  label_numbers(wb, *sheet, range, cache);
  const std::uint64_t columns = header_count;
  if (rows.size() * columns <= kMaxRecordValues) {
    cache.records = std::pair{static_cast<std::uint64_t>(rows.size()),
                              records_xml(cache, data, wb.date_system)};
  }
  // Comes after the records, as a calculated field has no column and adds nothing to them, and
  // before the captions, so that calculated fields can get theirs too.
  add_calculated_fields(p, cache);
  kept_captions(p, cache);
  return std::pair{std::move(cache), std::move(rows)};
}

// A PivotTable whose source the writer cannot read (its sheet deleted, its
// name gone, too large) keeps its definition in the file: a cache of the
// fields it names, without items or records, over the source as written,
// which the reading application rebuilds when the source is there again.
std::optional<Cache> detached_cache(const Workbook& wb, const PivotTable& p, std::size_t sheet) {
  const std::string_view text = strip_equals(p.source);
  if (text.empty()) return std::nullopt;
  Cache cache;
  const auto split = quarn_core::addr::split_sheet(text);
  const auto range = RangeRef::parse(split.rest);
  // A range without a sheet belongs to the sheet of the PivotTable. What does not parse as a range
  // is written as a name.
  if (range && (split.sheet || wb.sheet(sheet) != nullptr)) {
    cache.source_xml = range_source_xml(split.sheet ? *split.sheet : wb.sheet(sheet)->name, *range);
  } else {
    cache.source_xml = fmt::format(R"(<worksheetSource name="{}"/>)", xml::esc_attr(text));
  }
  const auto calculated = [&](std::string_view name) {
    return std::ranges::any_of(p.calculated_fields, [&](const auto& c) { return same_field(c.name, name); });
  };
  const auto add = [&](std::string_view name) {
    // Calculated fields are kept out here and appended later with their formula. Added here they
    // would pass for source columns, and add_calculated_fields would then skip them as taken.
    if (name.empty() || header_field(cache, name) || calculated(name)) return;
    CField f;
    f.name = std::string(name);
    // The column is a position in this list and not in the source, which cannot be read. Having
    // one marks the field as a source column, which header_field and the databaseField attribute
    // go by.
    f.column = static_cast<std::uint32_t>(cache.fields.size());
    cache.fields.push_back(std::move(f));
  };
  for (const auto& f : p.rows) add(f.source_col);
  for (const auto& f : p.columns) add(f.source_col);
  for (const auto& f : p.filters) add(f.source_col);
  for (const auto& v : p.values) add(v.source_col);
  map_fields(p, cache);
  add_calculated_fields(p, cache);
  kept_captions(p, cache);
  // With no field named there is nothing to build a cache on, and the table is left out of the
  // file.
  if (cache.fields.empty()) return std::nullopt;
  return cache;
}

// The cache its file held for a PivotTable whose source is missing, while
// that source is as read: the fields as the kept definition lists them,
// their items as its shared and group items.
std::optional<Cache> kept_cache(const Workbook& wb, const PivotTable& p) {
  const auto& kept = p.kept.cache;
  // The bytes describe the source they were read with, so they serve only while the definition
  // still names that same source.
  if (!kept || !kept->definition || kept->source != p.source) return std::nullopt;
  const auto root = xml::parse(*kept->definition);
  if (!root || root->name != "pivotCacheDefinition") return std::nullopt;
  const auto fields = cache_fields(*root, wb.date_system == DateSystem::D1904);
  Cache cache;
  cache.kept = kept;
  // Every field of the kept definition is taken over, used or not, because the table part refers
  // to fields by index and the definition is written back byte for byte. For the same reason this
  // function adds no calculated fields.
  for (std::size_t j = 0; j < fields.size(); ++j) {
    const FieldIn& in = fields[j];
    CField f;
    f.name = in.name;
    f.formula = in.formula;
    f.caption = in.caption;
    if (in.database && !in.formula) f.column = static_cast<std::uint32_t>(j);
    // The items are the labels as text, whatever type they had in the file; captions_of needs no
    // more than that.
    for (const auto& label : in.shared) f.items.push_back(Value::text(label));
    f.shared = !f.items.empty();
    if (in.group && !in.group->items.empty()) {
      Group g;
      g.par = in.group->par;
      g.items = in.group->items;
      // A group without a base is taken to be based on its own field.
      g.base = in.group->base.value_or(static_cast<std::uint32_t>(j));
      g.by = in.group->by.value_or(PivotDateGroup::None);
      f.group = std::move(g);
    }
    cache.fields.push_back(std::move(f));
  }
  if (cache.fields.empty()) return std::nullopt;
  map_fields(p, cache);
  return cache;
}

// The cache of one PivotTable, none when its source resolves to nothing.
std::optional<Cache> cache_for(const Workbook& workbook, const PivotTable& pivot, std::size_t sheet) {
  auto src = resolve_source(workbook, pivot.source, sheet);
  if (!src) return std::nullopt;
  auto built = build_cache(workbook, pivot, sheet, *src);
  if (!built) return std::nullopt;
  return std::move(built->first);
}

}  // namespace

// Builds caches ahead of add_sheet. prepared_ mirrors the sheets and their PivotTables, and a
// table whose source does not resolve or whose cache cannot be built keeps an empty slot, which
// add_sheet reads as a call for the fallbacks. Without this call add_sheet builds the caches
// itself, one by one.
void PivotWriter::prepare(const Workbook& workbook, std::size_t threads) {
  prepared_.assign(workbook.sheet_count(), {});
  struct Job {
    std::size_t sheet = 0;
    std::size_t table = 0;
    ResolvedSource source;
  };
  // Sources resolve here, one after another: a whole-column source asks its
  // sheet for the used range, which the sheet finds once and keeps.
  std::vector<Job> jobs;
  for (std::size_t i = 0; i < workbook.sheet_count(); ++i) {
    if (workbook.sheet(i) == nullptr) continue;
    const auto& pivots = workbook.sheet(i)->pivots;
    // The slots must exist before the workers start: each job writes only its own, so the vectors
    // do not change size while threads are at work.
    prepared_[i].resize(pivots.size());
    for (std::size_t t = 0; t < pivots.size(); ++t)
      if (auto src = resolve_source(workbook, pivots[t].source, i)) jobs.push_back(Job{i, t, std::move(*src)});
  }
  quarn_core::workers::run(jobs.size(), threads, [&](std::size_t k, std::size_t) {
    Job& job = jobs[k];
    auto built = build_cache(workbook, workbook.sheet(job.sheet)->pivots[job.table], job.sheet, job.source);
    if (built) prepared_[job.sheet][job.table] = std::move(built->first);
  });
}

// Returns one relationship id per PivotTable of the sheet, in their order, with an empty string
// for a table that could not be written. The table parts themselves follow in finish.
std::vector<std::string> PivotWriter::add_sheet(const Workbook& workbook, std::size_t sheet, Out& out, Rels& sheet_rels) {
  std::vector<std::string> ids;
  const auto* s = workbook.sheet(sheet);
  if (s == nullptr) return ids;
  ids.resize(s->pivots.size());
  for (std::size_t t = 0; t < s->pivots.size(); ++t) {
    std::optional<Cache> built;
    if (sheet < prepared_.size() && t < prepared_[sheet].size()) {
      // Moves the cache out, so a sheet can be added only once after prepare.
      built = std::move(prepared_[sheet][t]);
    } else {
      built = cache_for(workbook, s->pivots[t], sheet);
    }
    // The kept cache comes before the detached one because it still holds the items and perhaps
    // the records; the detached one has bare fields.
    if (!built) built = kept_cache(workbook, s->pivots[t]);
    if (!built) built = detached_cache(workbook, s->pivots[t], sheet);
    if (!built) continue;
    Cache cache = std::move(*built);
    // One number serves as the cache id in the workbook, the id in the table definition and the
    // number in the part names. It starts at 1 and relies on caches_ growing by one for each table
    // written.
    const auto n = static_cast<std::uint32_t>(caches_.size() + 1);
    cache.sheet = sheet;
    cache.table = t;
    cache.cache_id = n;
    std::optional<std::string> records_rid;
    if (cache.kept) {
      // The parts as read, the records under the id the definition names.
      const auto& kept = *cache.kept;
      if (kept.records) {
        out.part(fmt::format("xl/pivotCache/_rels/pivotCacheDefinition{}.xml.rels", n), std::nullopt,
                 fmt::format(R"({}<Relationships xmlns="{}"><Relationship Id="{}" Type="{}/pivotCacheRecords" )"
                             R"(Target="pivotCacheRecords{}.xml"/></Relationships>)",
                             kXmlDecl, write::kPackageRelNs, xml::esc_attr(kept.records_id), kOfficeRelNs, n));
        out.part(fmt::format("xl/pivotCache/pivotCacheRecords{}.xml", n), kRecordsType, *kept.records);
      }
      out.part(fmt::format("xl/pivotCache/pivotCacheDefinition{}.xml", n), kCacheType, *kept.definition);
    } else if (cache.records) {
      Rels own;
      records_rid = own.add("pivotCacheRecords", fmt::format("pivotCacheRecords{}.xml", n));
      out.part(fmt::format("xl/pivotCache/_rels/pivotCacheDefinition{}.xml.rels", n), std::nullopt, own.xml());
      std::string records(kXmlDecl);
      records += fmt::format(R"(<pivotCacheRecords xmlns="{}" xmlns:r="{}" count="{}">)", kMainNs, kOfficeRelNs,
                             cache.records->first);
      records += cache.records->second;
      records += "</pivotCacheRecords>";
      out.part(fmt::format("xl/pivotCache/pivotCacheRecords{}.xml", n), kRecordsType, std::move(records));
      // The cache waits in pending_ until finish, and the records text can be large, so it is let
      // go once written. The count beside it stays.
      cache.records->second.clear();
    }
    // Follows the records because the definition names their relationship id, which exists only
    // once that relationship has been added.
    if (!cache.kept) {
      out.part(fmt::format("xl/pivotCache/pivotCacheDefinition{}.xml", n), kCacheType,
               cache_xml(cache, records_rid, workbook.date_system));
    }
    caches_.emplace_back(n, fmt::format("pivotCache/pivotCacheDefinition{}.xml", n));
    const std::uint32_t table = ++tables_;
    ids[t] = sheet_rels.add("pivotTable", fmt::format("../pivotTables/pivotTable{}.xml", table));
    Rels table_rels;
    table_rels.add("pivotCacheDefinition", fmt::format("../pivotCache/pivotCacheDefinition{}.xml", n));
    out.part(fmt::format("xl/pivotTables/_rels/pivotTable{}.xml.rels", table), std::nullopt, table_rels.xml());
    // The table xml has to wait: it needs the number format ids that finish gets through its
    // lookup, while number_formats reads the formats from this queue.
    pending_.push_back(Pending{fmt::format("xl/pivotTables/pivotTable{}.xml", table), std::move(cache)});
  }
  return ids;
}

// Adds a relationship to workbook_rels for every cache, so it should run once per save. Gives an
// empty text, not an empty element, when there are no caches.
std::string PivotWriter::workbook_xml(Rels& workbook_rels) const {
  if (caches_.empty()) return {};
  std::string x = "<pivotCaches>";
  for (const auto& [n, target] : caches_) {
    x += fmt::format(R"(<pivotCache cacheId="{}" r:id="{}"/>)", n, workbook_rels.add("pivotCacheDefinition", target));
  }
  return x + "</pivotCaches>";
}

// The number formats of the queued tables' values without repeats, in the order first met, so that
// the caller can give them ids before finish looks them up.
std::vector<std::string> PivotWriter::number_formats(const Workbook& workbook) const {
  std::vector<std::string> out;
  for (const auto& p : pending_) {
    const auto* s = workbook.sheet(p.cache.sheet);
    if (s == nullptr || p.cache.table >= s->pivots.size()) continue;
    for (const auto& v : s->pivots[p.cache.table].values) {
      if (v.number_format && std::ranges::find(out, *v.number_format) == out.end()) out.push_back(*v.number_format);
    }
  }
  return out;
}

// The queue points at tables by sheet and position, so the workbook must hold the same PivotTables
// as when add_sheet ran; an entry whose sheet or position is gone is skipped.
void PivotWriter::finish(const Workbook& workbook, Out& out, const FormatLookup& lookup) {
  for (auto& p : pending_) {
    const auto* s = workbook.sheet(p.cache.sheet);
    if (s == nullptr || p.cache.table >= s->pivots.size()) continue;
    out.part(p.part, kTableType, table_xml(s->pivots[p.cache.table], p.cache, lookup));
  }
  pending_.clear();
  caches_.clear();
}

namespace {

// Lists the fields of an axis, with the field -2 standing for the values. The loop runs one step
// past the last field so that the marker can come at the end. Fields 3 and 1 with the marker at
// position 1 give 3, -2, 1 and the count 3; a position past the end is taken as the end.
void axis_fields_xml(std::string& x, std::string_view element, const std::vector<std::uint32_t>& fields, bool marker,
                     std::size_t position) {
  if (fields.empty() && !marker) return;
  x += fmt::format(R"(<{} count="{}">)", element, fields.size() + (marker ? 1 : 0));
  for (std::size_t i = 0; i <= fields.size(); ++i) {
    if (marker && i == std::min(position, fields.size())) x += R"(<field x="-2"/>)";
    if (i < fields.size()) x += fmt::format(R"(<field x="{}"/>)", fields[i]);
  }
  x += fmt::format("</{}>", element);
}


// The captions in cache order: entry k belongs to item k, the number the item elements of the
// table refer to.
std::vector<std::string> captions_of(const CField& f) {
  if (f.group) return f.group->items;
  std::vector<std::string> out;
  for (const auto& v : f.items) out.push_back(label(v));
  return out;
}

// Whether a label of the model names item k of a field: by its caption,
// or by the label the engine shows for it.
bool names(const CField& f, const std::vector<std::string>& caps, std::size_t k, std::string_view text) {
  return same_label(text, caps[k]) || (k < f.shown.size() && same_label(text, f.shown[k]));
}

// The items of a field in the order its report shows them when it has no
// sort: those its definition lists first, in that order, then the rest. A
// field on no row or column axis takes the order its file listed.
std::vector<std::size_t> item_sequence(const CField& f, const std::vector<std::string>& caps,
                                       const quarn_model::PivotField* def, const quarn_model::PivotFieldKept* kept) {
  std::vector<std::size_t> seq;
  seq.reserve(caps.size());
  const std::vector<std::string>* order = nullptr;
  // A field that is sorted keeps the cache order here, as its sortType attribute tells the reader
  // how to arrange it.
  if (def != nullptr && def->sort == PivotSort::None) order = &def->item_order;
  if (def == nullptr && kept != nullptr) order = &kept->item_order;
  if (order == nullptr || order->empty()) {
    for (std::size_t k = 0; k < caps.size(); ++k) seq.push_back(k);
    return seq;
  }
  std::unordered_map<std::string_view, std::size_t> at;
  for (std::size_t k = 0; k < caps.size(); ++k) {
    // When two items share a label the first one keeps it. The keys are views into caps and
    // f.shown, which both outlive the map.
    at.try_emplace(caps[k], k);
    if (k < f.shown.size()) at.try_emplace(f.shown[k], k);
  }
  std::vector<bool> placed(caps.size(), false);
  // Labels without an item and repeated labels are passed over, so the result holds each item
  // exactly once. With the items East, West, North and the order North, East, South the sequence
  // is 2, 0, 1.
  for (const auto& label : *order) {
    const auto it = at.find(label);
    if (it == at.end() || placed[it->second]) continue;
    placed[it->second] = true;
    seq.push_back(it->second);
  }
  for (std::size_t k = 0; k < caps.size(); ++k) {
    if (!placed[k]) seq.push_back(k);
  }
  return seq;
}

// What the definition's parts are written from: the cache fields on each
// axis, the filters by cache field, the page and value fields, and where
// the values' marker stands among the row (mr) or column (mc) fields.
struct TablePlan {
  std::vector<std::uint32_t> rows;
  std::vector<std::uint32_t> cols;
  // The filters and values are pointers into the PivotTable, so a plan must not outlive it or be
  // used after its lists change.
  std::unordered_map<std::uint32_t, const PivotFilter*> filters;
  std::vector<std::pair<std::uint32_t, const PivotFilter*>> pages;
  std::vector<std::pair<std::uint32_t, const PivotValue*>> data;
  bool mr = false;
  bool mc = false;
  std::size_t marker_pos = 0;
};

// Sorts the parts of the definition by cache field. Row, column, filter and value fields that the
// cache does not have are dropped, so the indexes written from the plan exist in the cache.
TablePlan plan_table(const PivotTable& p, const Cache& cache) {
  TablePlan plan;
  auto& [rows, cols, filters, pages, data, mr, mc, marker_pos] = plan;
  const std::size_t nrow = p.rows.size();
  for (std::size_t i = 0; i < cache.field_map.size(); ++i) {
    if (!cache.field_map[i]) continue;
    (i < nrow ? rows : cols).push_back(*cache.field_map[i]);
  }
  for (const auto& f : p.filters) {
    std::optional<std::size_t> pos;
    for (std::size_t i = 0; i < p.rows.size() && !pos; ++i) {
      if (same_field(p.rows[i].source_col, f.source_col)) pos = i;
    }
    for (std::size_t i = 0; i < p.columns.size() && !pos; ++i) {
      if (same_field(p.columns[i].source_col, f.source_col)) pos = nrow + i;
    }
    // A filter on a row or column field hides items of that field; a filter on another field
    // becomes a page field. The first axis field with the same source takes the filter, rows
    // before columns.
    if (pos) {
      if (*pos < cache.field_map.size() && cache.field_map[*pos]) filters[*cache.field_map[*pos]] = &f;
      continue;
    }
    const auto idx = header_field(cache, f.source_col);
    if (!idx) continue;
    const auto j = static_cast<std::uint32_t>(*idx);
    // A field can be a page field once, so the first filter on it stands.
    if (std::ranges::any_of(pages, [&](const auto& e) { return e.first == j; })) continue;
    pages.emplace_back(j, &f);
    filters[j] = &f;
  }
  // Looks among the source columns first and then among the calculated fields, so a column wins
  // over a formula of the same name. Added date levels are neither and cannot be taken for a
  // value.
  for (const auto& v : p.values) {
    std::optional<std::size_t> idx;
    for (std::size_t i = 0; i < cache.fields.size() && !idx; ++i) {
      if (cache.fields[i].column && same_field(cache.fields[i].name, v.source_col)) idx = i;
    }
    for (std::size_t i = 0; i < cache.fields.size() && !idx; ++i) {
      if (cache.fields[i].formula && same_field(cache.fields[i].name, v.source_col)) idx = i;
    }
    if (idx) data.emplace_back(static_cast<std::uint32_t>(*idx), &v);
  }
  // The marker exists only with two or more values, counted after those without a field have been
  // dropped.
  mr = data.size() >= 2 && p.values_on_rows;
  mc = data.size() >= 2 && !p.values_on_rows;
  marker_pos = rows.size();
  // values_position counts the row fields of the definition, while the marker's place counts those
  // written. With the fields Region, Gone, Product, where the cache lacks Gone, position 2 becomes
  // 1.
  if (mr && p.values_position) {
    const std::size_t limit = std::min({*p.values_position, nrow, cache.field_map.size()});
    marker_pos = 0;
    for (std::size_t i = 0; i < limit; ++i) marker_pos += cache.field_map[i] ? 1 : 0;
  }
  return plan;
}

// The root element with the report's options.
void definition_start_xml(std::string& x, const PivotTable& p, const Cache& cache) {
  x += kXmlDecl;
  const auto trimmed = unicode::trim(p.name);
  // A blank name is replaced by one made from the table's place on its sheet, so the first is
  // "PivotTable1"; a name with text is written as it is, outer blanks included.
  x += fmt::format(R"(<pivotTableDefinition xmlns="{}" name="{}" cacheId="{}")", kMainNs,
                   xml::esc_attr(trimmed.empty() ? fmt::format("PivotTable{}", cache.table + 1) : p.name),
                   cache.cache_id);
  x += R"( applyNumberFormats="0" applyBorderFormats="0" applyFontFormats="0" applyPatternFormats="0")"
       R"( applyAlignmentFormats="0" applyWidthHeightFormats="1")";
  x += fmt::format(R"( dataCaption="{}")", xml::esc_attr(p.data_caption.value_or("Values")));
  for (const auto& [attr, text] : {std::pair{"grandTotalCaption", &p.grand_total_caption},
                                   std::pair{"rowHeaderCaption", &p.row_header_caption},
                                   std::pair{"colHeaderCaption", &p.col_header_caption}}) {
    if (*text) x += fmt::format(R"( {}="{}")", attr, xml::esc_attr(**text));
  }
  x += R"( updatedVersion="6")"
       R"( minRefreshableVersion="3" useAutoFormatting="1" itemPrintTitles="1" createdVersion="6" indent="0")";
  switch (p.layout) {
    case PivotLayout::Compact:
      x += R"( outline="1" outlineData="1")";
      break;
    case PivotLayout::Outline:
      x += R"( compact="0" compactData="0" outline="1" outlineData="1")";
      break;
    case PivotLayout::Tabular:
      x += R"( compact="0" compactData="0")";
      break;
  }
  if (p.values_on_rows) x += R"( dataOnRows="1")";
  if (!p.show_headers) x += R"( showHeaders="0")";
  if (!p.enable_show_details) x += R"( enableDrill="0")";
  // The names cross over: rowGrandTotals is about the totals of the rows, which stand in a column
  // of their own, so it follows grand_totals_cols, and colGrandTotals follows grand_totals_rows.
  if (!p.grand_totals_cols) x += R"( rowGrandTotals="0")";
  if (!p.grand_totals_rows) x += R"( colGrandTotals="0")";
  x += R"( multipleFieldFilters="0">)";
}

// Where the report sits and where its data begins, as location gives it.
struct Place {
  RangeRef ref;
  std::size_t first_header_row = 0;
  std::size_t first_data_row = 0;
  std::size_t first_data_col = 0;
};

// Works out the report's rectangle and the offsets of its headers and data within it. Two row
// fields, one column field and one value in tabular layout put the first data column at 2 and the
// first data row at 2; the compact layout holds the row fields in one column, so the data column
// is 1. Two values side by side add a header row, which makes the data row 3.
Place place_of(const PivotTable& p, const TablePlan& plan) {
  const std::size_t R = plan.rows.size();
  const std::size_t C = plan.cols.size();
  const bool mr = plan.mr;
  const bool mc = plan.mc;
  quarn_core::CellRef end = p.anchor;
  // Without a recorded range the report is taken to be its anchor cell; the maximum keeps the end
  // from lying before the anchor.
  if (p.last_range) {
    end.row = std::max(end.row, p.last_range->end.row);
    end.col = std::max(end.col, p.last_range->end.col);
  }
  const std::size_t lead = R + (mr ? 1 : 0);
  Place at{RangeRef::make(p.anchor, end)};
  if (lead + C > 0) at.first_data_col = p.layout == PivotLayout::Compact ? 1 : std::max<std::size_t>(lead, 1);
  // Several values across with no column field are the special case: with their own values row the
  // header row is 1 and the data row 2, without it 0 and 1.
  at.first_header_row = C > 0 || !mc || p.values_row ? 1 : 0;
  at.first_data_row = C == 0 ? (mc && p.values_row ? 2 : 1) : C + (mc ? 1 : 0) + 1;
  return at;
}

void location_xml(std::string& x, const Place& at, const TablePlan& plan) {
  x += fmt::format(R"(<location ref="{}" firstHeaderRow="{}" firstDataRow="{}" firstDataCol="{}")", at.ref.a1(),
                   at.first_header_row, at.first_data_row, at.first_data_col);
  if (!plan.pages.empty()) x += fmt::format(R"( rowPageCount="{}" colPageCount="1")", plan.pages.size());
  x += "/>";
}

// Every cache field with its axis, options and items in report order.
void pivot_fields_xml(std::string& x, const PivotTable& p, const Cache& cache, const TablePlan& plan) {
  // Writes one element for each cache field in cache order, even for fields the report does not
  // use, because the other elements refer to fields by their position here.
  const std::size_t nrow = p.rows.size();
  const auto& rows = plan.rows;
  const auto& cols = plan.cols;
  const auto& pages = plan.pages;
  const auto& filters = plan.filters;
  const auto& data = plan.data;
  x += fmt::format(R"(<pivotFields count="{}">)", cache.fields.size());
  for (std::size_t j = 0; j < cache.fields.size(); ++j) {
    const CField& f = cache.fields[j];
    const auto J = static_cast<std::uint32_t>(j);
    std::string_view axis;
    if (std::ranges::find(rows, J) != rows.end()) {
      axis = "axisRow";
    } else if (std::ranges::find(cols, J) != cols.end()) {
      axis = "axisCol";
    } else if (std::ranges::any_of(pages, [&](const auto& e) { return e.first == J; })) {
      axis = "axisPage";
    }
    const bool is_page = axis == "axisPage";
    const quarn_model::PivotField* def = nullptr;
    for (std::size_t i = 0; i < cache.field_map.size() && def == nullptr; ++i) {
      if (cache.field_map[i] == J) def = i < nrow ? &p.rows[i] : &p.columns[i - nrow];
    }
    const auto caps = captions_of(f);
    std::vector<bool> hide(caps.size(), false);
    // Marks the items a filter leaves out. A page field with a single selected item is left alone,
    // as page_fields_xml names that item instead.
    if (const auto it = filters.find(J); it != filters.end() && it->second->selected &&
                                         !(is_page && it->second->selected->size() == 1)) {
      for (std::size_t k = 0; k < caps.size(); ++k) {
        hide[k] = std::ranges::none_of(*it->second->selected, [&](const auto& s) { return names(f, caps, k, s); });
      }
      // If the selection matches no item, or is empty, every item would be hidden; then all are
      // shown. With East and West, selecting East hides West, while selecting South hides neither.
      if (std::ranges::all_of(hide, [](bool b) { return b; })) hide.assign(hide.size(), false);
    }
    const bool any_hidden = std::ranges::any_of(hide, [](bool b) { return b; });
    // What the file said of the field: its caption, its items' captions and
    // its own subtotals, these while the table's subtotals are as read.
    const quarn_model::PivotFieldKept* kept = p.kept.field(f.name);
    const bool as_read = p.subtotals == p.kept.subtotals;
    const bool automatic = as_read && kept && kept->default_subtotal ? *kept->default_subtotal : p.subtotals;
    const std::vector<PivotLineType> none;
    const auto& custom = as_read && kept ? kept->subtotals : none;
    std::unordered_map<std::string, std::string_view> item_captions;
    if (kept) {
      for (const auto& [label, caption] : kept->item_captions) item_captions.try_emplace(field_key(label), caption);
    }
    x += "<pivotField";
    if (kept && kept->caption) x += fmt::format(R"( name="{}")", xml::esc_attr(*kept->caption));
    if (!axis.empty()) x += fmt::format(R"( axis="{}")", axis);
    if (std::ranges::any_of(data, [&](const auto& d) { return d.first == J; })) x += R"( dataField="1")";
    if (f.formula) x += R"( dragToRow="0" dragToCol="0" dragToPage="0")";
    if (p.layout == PivotLayout::Outline) x += R"( compact="0")";
    if (p.layout == PivotLayout::Tabular) x += R"( compact="0" outline="0")";
    if (f.group) x += R"( numFmtId="14")";
    if (is_page && any_hidden) x += R"( multipleItemSelectionAllowed="1")";
    x += R"( showAll="0")";
    if (def != nullptr && def->sort == PivotSort::Desc) x += R"( sortType="descending")";
    if (def != nullptr && def->sort == PivotSort::Asc) x += R"( sortType="ascending")";
    if (!automatic) x += R"( defaultSubtotal="0")";
    for (const PivotLineType t : custom) x += fmt::format(R"( {}Subtotal="1")", quarn_model::features::name(t));
    if (!p.subtotals_top) x += R"( subtotalTop="0")";
    if (kept && kept->subtotal_caption) {
      x += fmt::format(R"( subtotalCaption="{}")", xml::esc_attr(*kept->subtotal_caption));
    }
    // A field on no axis needs no item list; its options alone are written.
    if (axis.empty()) {
      x += "/>";
      continue;
    }
    // The count covers the subtotal items as well: three items with the automatic subtotal and no
    // others make 4. It must agree with the elements written below.
    x += fmt::format(R"(><items count="{}">)", caps.size() + (automatic ? 1 : 0) + custom.size());
    // The item's x is its number in the cache, while the order of the elements is that of the
    // report. axis_lines_xml refers to items by their place in this list, so both must take the
    // order from item_sequence.
    for (const std::size_t k : item_sequence(f, caps, def, kept)) {
      x += fmt::format(R"(<item x="{}")", k);
      if (!item_captions.empty()) {
        // A caption may have been recorded under the item's plain label or under the number as its
        // column shows it, so both are tried.
        auto it = item_captions.find(field_key(caps[k]));
        if (it == item_captions.end() && k < f.shown.size()) it = item_captions.find(field_key(f.shown[k]));
        if (it != item_captions.end()) x += fmt::format(R"( n="{}")", xml::esc_attr(it->second));
      }
      if (hide[k]) x += R"( h="1")";
      if (def != nullptr &&
          std::ranges::any_of(def->collapsed_items, [&](const auto& c) { return names(f, caps, k, c); })) {
        x += R"( sd="0")";
      }
      x += "/>";
    }
    if (automatic) x += R"(<item t="default"/>)";
    for (const PivotLineType t : custom) x += fmt::format(R"(<item t="{}"/>)", quarn_model::features::name(t));
    x += "</items></pivotField>";
  }
  x += "</pivotFields>";
}

// The fields of one axis as its part lists them: per position the cache
// field and the definition's field, or none for the values marker.
struct AxisField {
  std::optional<std::uint32_t> cache_field;
  const quarn_model::PivotField* def = nullptr;
};

// Leaves out the fields the cache lacks and puts an entry without a field where the marker stands,
// so the result has the same order as the list axis_fields_xml writes. The recorded lines are
// checked against it position by position.
std::vector<AxisField> axis_of(const PivotTable& p, const Cache& cache, bool rows, bool marker,
                               std::size_t marker_pos) {
  std::vector<AxisField> out;
  const std::size_t nrow = p.rows.size();
  for (std::size_t i = 0; i < cache.field_map.size(); ++i) {
    if (!cache.field_map[i] || (i < nrow) != rows) continue;
    out.push_back(AxisField{cache.field_map[i], i < nrow ? &p.rows[i] : &p.columns[i - nrow]});
  }
  if (marker) out.insert(out.begin() + static_cast<std::ptrdiff_t>(std::min(marker_pos, out.size())), AxisField{});
  return out;
}

// One axis's items element from its recorded lines, with every item turned
// into its position in the field's written items; none when the lines name
// other fields, an item the cache lacks, or a count other than `expected`.
std::optional<std::string> axis_lines_xml(std::string_view element, const quarn_model::PivotAxisLines& lines,
                                          const std::vector<AxisField>& axis, const Cache& cache,
                                          std::size_t values, std::size_t expected) {
  if (lines.lines.size() != expected || lines.fields.size() != axis.size() || lines.labels.size() != axis.size()) {
    return std::nullopt;
  }
  // Per axis field, by recorded item: its position in the written items.
  std::vector<std::vector<std::optional<std::uint32_t>>> pos(axis.size());
  for (std::size_t a = 0; a < axis.size(); ++a) {
    const bool is_marker = lines.marker == a;
    // The recorded marker and the one in the definition must stand at the same position. If they
    // differ, the lines come from another arrangement of the report and are given up.
    if (is_marker != !axis[a].cache_field) return std::nullopt;
    if (is_marker) continue;
    if (!same_field(lines.fields[a], axis[a].def->source_col)) return std::nullopt;
    const CField& f = cache.fields[*axis[a].cache_field];
    const auto caps = captions_of(f);
    std::unordered_map<std::string, std::uint32_t> at;
    // Axis fields have a definition, which decides their order, so the kept order is not needed
    // here.
    const auto seq = item_sequence(f, caps, axis[a].def, nullptr);
    for (std::size_t n = 0; n < seq.size(); ++n) {
      at.try_emplace(field_key(caps[seq[n]]), static_cast<std::uint32_t>(n));
      if (seq[n] < f.shown.size()) at.try_emplace(field_key(f.shown[seq[n]]), static_cast<std::uint32_t>(n));
    }
    for (const auto& label : lines.labels[a]) {
      // Turns a recorded label into its place in the written list. With the cache items East,
      // West, North written as North, East, West, the label West becomes 2 although its cache
      // number is 1. A label without an item is noted as missing and spoils the result only if a
      // line uses it.
      const auto it = at.find(field_key(label.as_text()));
      pos[a].push_back(it == at.end() ? std::nullopt : std::optional<std::uint32_t>(it->second));
    }
  }
  std::string x = fmt::format(R"(<{} count="{}">)", element, lines.lines.size());
  for (std::size_t k = 0; k < lines.lines.size(); ++k) {
    const auto& line = lines.lines[k];
    const auto items = lines.items_of(k);
    // The line's value index must name one of the value fields; with no value fields only 0 is
    // accepted.
    if (line.value >= std::max<std::size_t>(values, 1)) return std::nullopt;
    x += "<i";
    if (line.type != PivotLineType::Data) {
      x += fmt::format(R"( t="{}")", xml::esc_attr(quarn_model::features::name(line.type)));
    }
    if (line.repeat > 0) x += fmt::format(R"( r="{}")", line.repeat);
    if (line.value > 0) x += fmt::format(R"( i="{}")", line.value);
    if (items.empty()) {
      x += "/>";
      continue;
    }
    x += ">";
    for (std::size_t n = 0; n < items.size(); ++n) {
      // A line leaves out the leading items it shares with the line before, repeat of them, so its
      // own items start at that depth: with repeat 1, its first item belongs to the second axis
      // field.
      const std::size_t depth = line.repeat + n;
      const std::uint32_t item = items[n];
      std::optional<std::uint32_t> v;
      if (line.type == PivotLineType::Grand || line.type == PivotLineType::Blank) {
        v = item;  // no item of a field: the part's placeholder
      } else if (depth >= axis.size()) {
        return std::nullopt;
      } else if (!axis[depth].cache_field) {
        // At the marker the item is the number of a value field and needs no translation, only the
        // check that such a value exists.
        if (item < values) v = item;
      } else if (item < pos[depth].size()) {
        v = pos[depth][item];
      }
      if (!v) return std::nullopt;
      // Zero is the default of v, so it is left out.
      x += *v == 0 ? std::string("<x/>") : fmt::format(R"(<x v="{}"/>)", *v);
    }
    x += "</i>";
  }
  x += fmt::format("</{}>", element);
  return x;
}

// rowItems and colItems from the lines recorded for the report, when both
// still fit its definition and the cells it took; else neither.
std::optional<std::pair<std::string, std::string>> lines_xml(const PivotTable& p, const Cache& cache,
                                                             const TablePlan& plan, const Place& at) {
  const auto& rec = p.report_lines;
  if (!rec.recorded || !p.last_range) return std::nullopt;
  const std::size_t height = at.ref.height();
  const std::size_t width = at.ref.width();
  // The sizes are unsigned, so the subtractions below would wrap round to huge counts if the
  // headers took more room than the report has.
  if (height < at.first_data_row || width < at.first_data_col) return std::nullopt;
  // One line is expected for each row below the headers and each column beside them. A report at
  // A3:C10 with first data row 2 and first data column 1 needs 6 row lines and 2 column lines.
  auto rows = axis_lines_xml("rowItems", rec.rows, axis_of(p, cache, true, plan.mr, plan.marker_pos), cache,
                             plan.data.size(), height - at.first_data_row);
  auto cols = axis_lines_xml("colItems", rec.cols, axis_of(p, cache, false, plan.mc, plan.cols.size()), cache,
                             plan.data.size(), width - at.first_data_col);
  if (!rows || !cols) return std::nullopt;
  return std::pair{std::move(*rows), std::move(*cols)};
}

void page_fields_xml(std::string& x, const Cache& cache, const TablePlan& plan) {
  const auto& pages = plan.pages;
  const std::size_t P = pages.size();
  if (P > 0) {
    x += fmt::format(R"(<pageFields count="{}">)", P);
    for (const auto& [j, f] : pages) {
      x += fmt::format(R"(<pageField fld="{}")", j);
      // A selection of several items is not given here; it shows as hidden items in
      // pivot_fields_xml. A single label that names no item leaves the page field without an item.
      if (f->selected && f->selected->size() == 1) {
        const auto caps = captions_of(cache.fields[j]);
        for (std::size_t k = 0; k < caps.size(); ++k) {
          if (names(cache.fields[j], caps, k, (*f->selected)[0])) {
            x += fmt::format(R"( item="{}")", k);
            break;
          }
        }
      }
      x += R"( hier="-1"/>)";
    }
    x += "</pageFields>";
  }
}

// The value fields under unique captions, with their functions, show-as
// modes and number formats.
void data_fields_xml(std::string& x, const Cache& cache, const TablePlan& plan,
                     const PivotWriter::FormatLookup& lookup) {
  const auto& rows = plan.rows;
  const auto& cols = plan.cols;
  const auto& data = plan.data;
  const std::size_t R = rows.size();
  const std::size_t C = cols.size();
  const std::size_t D = data.size();
  if (D > 0) {
    // The field a running total or a rank runs along: the first row field, else the first column
    // field, else field 0.
    const std::uint32_t base = R > 0 ? rows[0] : (C > 0 ? cols[0] : 0);
    // Captions taken so far, and per caption first formed the next number
    // to try: every smaller one was taken when it was reached, and stays so.
    std::unordered_set<std::string> given;
    std::unordered_map<std::string, std::uint32_t> next;
    x += fmt::format(R"(<dataFields count="{}">)", D);
    for (const auto& [j, v] : data) {
      // A value with a blank name gets a default one from its function and field. Captions are
      // then made unique: Total, Total and Total2 are written as Total, Total2 and Total22, as the
      // third finds its own name taken and adds a number to it.
      const std::string formed =
          unicode::trim(v->name).empty() ? default_value_name(v->func, cache.fields[j].name) : v->name;
      std::string caption = formed;
      if (given.contains(field_key(caption))) {
        auto& n = next.try_emplace(field_key(formed), 2).first->second;
        do {
          caption = formed + std::to_string(n++);
        } while (given.contains(field_key(caption)));
      }
      given.insert(field_key(caption));
      x += fmt::format(R"(<dataField name="{}" fld="{}")", xml::esc_attr(caption), j);
      if (const auto sub = func_name(v->func)) x += fmt::format(R"( subtotal="{}")", *sub);
      switch (v->show_as) {
        case PivotShowAs::Normal:
          x += R"( baseField="0" baseItem="0")";
          break;
        case PivotShowAs::PercentOfGrandTotal:
          x += R"( showDataAs="percentOfTotal" baseField="0" baseItem="0")";
          break;
        case PivotShowAs::PercentOfColumnTotal:
          x += R"( showDataAs="percentOfCol" baseField="0" baseItem="0")";
          break;
        case PivotShowAs::PercentOfRowTotal:
          x += R"( showDataAs="percentOfRow" baseField="0" baseItem="0")";
          break;
        case PivotShowAs::RunningTotal:
          x += fmt::format(R"( showDataAs="runTotal" baseField="{}" baseItem="0")", base);
          break;
        case PivotShowAs::Rank:
          // The attribute showDataAs is not written for a rank; the mode goes into the extension
          // list further down, and the base field is given here.
          x += fmt::format(R"( baseField="{}" baseItem="0")", base);
          break;
      }
      if (v->number_format) {
        // When the lookup has no id for the format, the value is written without one.
        if (const auto id = lookup(*v->number_format)) x += fmt::format(R"( numFmtId="{}")", *id);
      }
      if (v->show_as == PivotShowAs::Rank) {
        x += fmt::format(R"(><extLst><ext uri="{{E15A36E0-9728-4e99-A89B-3F7291B0FE68}}" xmlns:x14="{}">)"
                         R"(<x14:dataField pivotShowAs="rankDescending"/></ext></extLst></dataField>)",
                         kX14Ns);
      } else {
        x += "/>";
      }
    }
    x += "</dataFields>";
  }
}

}  // namespace

// Builds the table part in the order of elements the format lays down, so the calls cannot be
// rearranged: each axis has its fields followed by its items, then come the page fields, the value
// fields, the style and the extensions. The recorded lines are worked out beforehand, because the
// items of both axes are left out when either does not fit.
std::string table_xml(const PivotTable& p, const Cache& cache, const PivotWriter::FormatLookup& lookup) {
  const TablePlan plan = plan_table(p, cache);
  const Place at = place_of(p, plan);
  const auto lines = lines_xml(p, cache, plan, at);
  std::string x;
  definition_start_xml(x, p, cache);
  location_xml(x, at, plan);
  pivot_fields_xml(x, p, cache, plan);
  axis_fields_xml(x, "rowFields", plan.rows, plan.mr, plan.marker_pos);
  if (lines) x += lines->first;
  axis_fields_xml(x, "colFields", plan.cols, plan.mc, plan.cols.size());
  if (lines) x += lines->second;
  page_fields_xml(x, cache, plan);
  data_fields_xml(x, cache, plan, lookup);
  const std::size_t C = plan.cols.size();
  const bool mc = plan.mc;
  x += "<pivotTableStyleInfo";
  if (!p.style.empty()) x += fmt::format(R"( name="{}")", xml::esc_attr(p.style));
  x += R"( showRowHeaders="1" showColHeaders="1" showRowStripes="0" showColStripes="0" showLastColumn="1"/>)";
  // The same case in which place_of puts the header row at 0: several values across, no column
  // field and no values row. The two conditions must stay in step, or the location would not match
  // the report.
  if (C == 0 && mc && !p.values_row) {
    x += fmt::format(R"(<extLst><ext uri="{{962EF5D1-5CA2-4c93-8EF4-DBF5C05439D2}}" xmlns:x14="{}">)"
                     R"(<x14:pivotTableDefinition hideValuesRow="1"/></ext></extLst>)",
                     kX14Ns);
  }
  x += "</pivotTableDefinition>";
  return x;
}

}  // namespace quarn_xlsx::pivot
