/*
 * Saves a workbook to bytes, reads those bytes back and lists what changed. `round_trip` drives
 * this: it writes, inspects the written package against the source bytes, reopens it and calls
 * `diff_workbooks`, which compares the two models sheet by sheet. Findings go into one `Diffs` per
 * category, and the `Cat` values serve as indexes both into that vector and into `kCategoryNames`.
 * The package findings form one more category, appended after the others.
 */
#include "quarn-cli/check/fidelity.h"

#include <algorithm>
#include <array>
#include <numeric>

#include <fmt/format.h>

#include "core/addr.h"
#include "core/debug.h"
#include "core/json.h"
#include "engine/io/read.h"
#include "engine/io/save.h"
#include "model/features/chart.h"
#include "model/sheet.h"
#include "quarn-cli/check/calc.h"
#include "quarn-cli/check/package.h"
#include "quarn-cli/print.h"
#include "xlsx/parts/fmla.h"

namespace quarn_cli::check::fidelity {

namespace {

using quarn_core::CellError;
using quarn_core::CellRef;
using quarn_model::cell::Cell;
using quarn_model::sheet::Sheet;

constexpr std::string_view kArrow = " \u2192 ";

// A stored value as the round trip compares it: arrays by their first
// element, the errors a spill or a lambda leaves as the #VALUE! a reader
// gives back, and a circular reference's #CIRC! as the 0 it is saved as.
Value compared_value(const Cell* cell) {
  // Both sides of a comparison pass through here, so #CIRC! before and 0 after count as equal.
  // Taking the scalar first means an error in an array's first element is mapped as well.
  if (cell == nullptr) return Value();
  Value v = cell->value.scalar();
  if (v.is_error()) {
    const CellError e = v.as_error();
    if (e == CellError::Spill || e == CellError::Calc) return Value::error(CellError::Value);
    if (e == CellError::Circ) return Value::number(0);
  }
  return v;
}

std::string compared_formula(const Cell* cell, CellRef at) {
  // A missing cell and a cell without a formula both give an empty text, so losing a plain
  // constant is a value difference and not a formula one.
  if (cell == nullptr || !cell->formula) return {};
  return cell->bar_text(at);
}

const std::string& compared_num_fmt(const Workbook& wb, const Cell* cell) {
  // Compares format codes and not style numbers, which each workbook assigns for itself. A missing
  // cell counts as style 0, so dropping a blank cell with the default format is no difference. The
  // result refers into `wb`, which must outlive it.
  return wb.styles.get(cell != nullptr ? cell->style : 0).num_fmt.code();
}

// The categories in report order; the indexes below name them.
enum Cat : std::size_t { kSheets, kValues, kFormulas, kNumFmts, kMerges, kNames, kTables, kCondFormats,
                         // `kCompared` is the number of model categories, 13, and also the index
                         // of the package category's name. A new category goes before it, with its
                         // name at the same place in `kCategoryNames`.
                         kValidations, kCharts, kComments, kHyperlinks, kPivots, kCompared };

// `table`: the name of the table holding the cell before the save, empty
// for none.
void diff_cell(std::vector<Diffs>& d, std::string_view label, std::string_view table, const CellRef& at,
               const Workbook& wb_before, const Cell* before, const Workbook& wb_after, const Cell* after) {
  auto where = [&] { return fmt::format("{}!{}", label, at.a1()); };
  // The value, the formula and the number format are judged separately, so one cell can add up to
  // three differences, each in its own category.
  const Value vb = compared_value(before), va = compared_value(after);
  if (!vb.eq(va)) d[kValues].push([&] { return fmt::format("{}: {}{}{}", where(), value_show(vb), kArrow, value_show(va)); });
  const std::string fb = compared_formula(before, at), fa = compared_formula(after, at);
  if (!quarn_xlsx::fmla::same_in_file(fb, fa, table)) d[kFormulas].push([&] { return fmt::format("{}: {}{}{}", where(), fb, kArrow, fa); });
  const std::string& nb = compared_num_fmt(wb_before, before);
  const std::string& na = compared_num_fmt(wb_after, after);
  if (nb != na) d[kNumFmts].push([&] { return fmt::format("{}: {}{}{}", where(), nb, kArrow, na); });
}

// Texts in a set make the order of the merges irrelevant and let `diff_sets` name exactly what
// went missing.
std::set<std::string> merge_texts(const Sheet& s) {
  std::set<std::string> out;
  for (const auto& r : s.merges) out.insert(r.a1());
  return out;
}

std::set<std::string> table_texts(const Sheet& s) {
  std::set<std::string> out;
  for (const auto& t : s.tables) {
    // Column names are joined in order, so a renamed or moved column changes the table's text and
    // shows as one lost and one gained table.
    std::string cols;
    for (const auto& c : t.columns) {
      if (!cols.empty()) cols += ", ";
      cols += c.name;
    }
    // The style counts too: an empty one is the default the writer names.
    out.insert(fmt::format("{} {} [{}] {}", t.name, t.range.a1(), cols,
                           t.style.empty() ? std::string_view("TableStyleMedium2") : std::string_view(t.style)));
  }
  return out;
}

std::string chart_list(const Sheet& s) {
  quarn_core::debug::List list;
  for (const auto& c : s.charts)
    list.item(fmt::format("{} ({} series)", quarn_model::features::debug_repr(c.kind), c.series.size()));
  return list.finish();
}

std::string sheet_name_list(const Workbook& wb) {
  quarn_core::debug::List list;
  for (std::size_t i = 0; i < wb.sheet_count(); ++i) list.item(wb.sheet(i)->name);
  return list.finish();
}

std::set<std::string> name_texts(const Workbook& wb) {
  std::set<std::string> out;
  for (const auto& dn : wb.names) {
    // The scope is written as the sheet's name, which keeps a sheet's own name apart from a
    // workbook-wide one: Sheet1!Rate=0.2 and Rate=0.2 are two entries.
    std::string scope;
    if (dn.scope) {
      const Sheet* s = wb.sheet(*dn.scope);
      scope = quarn_core::addr::quote_sheet(s != nullptr ? std::string_view(s->name) : "?") + "!";
    }
    out.insert(fmt::format("{}{}={}", scope, dn.name, dn.formula));
  }
  return out;
}

// `i` must be a valid index in both workbooks. Sheets are paired by position, so after a change of
// order a sheet is compared with whichever one now stands at its index.
void diff_sheet(const Workbook& before, const Workbook& after, std::size_t i, std::vector<Diffs>& d) {
  const Sheet& sb = *before.sheet(i);
  const Sheet& sa = *after.sheet(i);
  const std::string label = quarn_core::addr::quote_sheet(sb.name);
  const auto table_at = [&](const CellRef& at) {
    const auto* t = sb.tables.empty() ? nullptr : sb.table_at(at.row, at.col);
    return t ? std::string_view(t->name) : std::string_view();
  };
  for (const auto item : sb.cells.iter())
    diff_cell(d, label, table_at(item.pos), item.pos, before, &item.cell, after,
              sa.cells.get(item.pos.row, item.pos.col));
  // The first loop covered every cell of the sheet before the save. This one adds cells that exist
  // only afterwards, so no position is compared twice.
  for (const auto item : sa.cells.iter())
    if (sb.cells.get(item.pos.row, item.pos.col) == nullptr)
      diff_cell(d, label, table_at(item.pos), item.pos, before, nullptr, after, &item.cell);

  diff_sets(d[kMerges], label, merge_texts(sb), merge_texts(sa));
  diff_sets(d[kTables], label, table_texts(sb), table_texts(sa));

  const auto cf_before = cond_format_list(sb.cond_formats);
  const auto cf_after = cond_format_list(sa.cond_formats);
  if (cf_before.size() != cf_after.size()) {
    d[kCondFormats].push([&] { return fmt::format("{}: {}{}{}", label, cf_before.size(), kArrow, cf_after.size()); });
  } else {
    for (std::size_t k = 0; k < cf_before.size(); ++k) {
      if (cf_before[k] != cf_after[k]) {
        d[kCondFormats].push([&] { return fmt::format("{}: {}{}{}", label, cf_before[k], kArrow, cf_after[k]); });
        // One entry per sheet is enough: a rule that moved would make the following positions
        // differ as well.
        break;
      }
    }
  }
  // Compared by number alone, like comments, hyperlinks and pivots below; their content is not
  // looked at.
  diff_count(d[kValidations], label, sb.validations.size(), sa.validations.size());
  // Charts are paired by position and compared by kind and number of series. One difference prints
  // the full lists of both sides.
  bool charts_differ = sb.charts.size() != sa.charts.size();
  for (std::size_t k = 0; !charts_differ && k < sb.charts.size(); ++k)
    charts_differ = sb.charts[k].kind != sa.charts[k].kind || sb.charts[k].series.size() != sa.charts[k].series.size();
  if (charts_differ)
    d[kCharts].push([&] { return fmt::format("{}: {}{}{}", label, chart_list(sb), kArrow, chart_list(sa)); });
  diff_count(d[kComments], label, sb.comments.size(), sa.comments.size());
  diff_count(d[kHyperlinks], label, sb.hyperlinks.size(), sa.hyperlinks.size());
  diff_count(d[kPivots], label, sb.pivots.size(), sa.pivots.size());
}

}  // namespace

std::string value_show(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Empty: return "(blank)";
    case Value::Kind::Number: return number_text(value.as_number());
    // Escaping turns a line break inside the text into \n, so a difference stays on one line.
    case Value::Kind::Text: return quarn_core::json::escaped(value.as_text());
    case Value::Kind::Bool: return value.as_bool() ? "TRUE" : "FALSE";
    case Value::Kind::Error: return std::string(quarn_core::value::error_text(value.as_error()));
    // Shows the first element, matching the single value an array is compared by. An empty array
    // gives an empty text.
    case Value::Kind::Array: {
      const auto data = value.as_array().data();
      return data.empty() ? std::string() : data.front().display();
    }
  }
  return {};
}

// A changed item appears as a pair: a merge going from A1:B2 to A1:B3 gives "lost A1:B2" and
// "gained A1:B3". Losses come before gains, each in byte order.
void diff_sets(Diffs& diffs, std::string_view label, const std::set<std::string>& before,
               const std::set<std::string>& after) {
  for (const std::string& t : before)
    if (!after.contains(t)) diffs.push([&] { return fmt::format("{}: lost {}", label, t); });
  for (const std::string& t : after)
    if (!before.contains(t)) diffs.push([&] { return fmt::format("{}: gained {}", label, t); });
}

void diff_count(Diffs& diffs, std::string_view label, std::uint64_t before, std::uint64_t after) {
  if (before != after) diffs.push([&] { return fmt::format("{}: {}{}{}", label, before, kArrow, after); });
}

std::vector<std::string> cond_format_list(const std::vector<quarn_model::features::CondFormat>& formats) {
  // Sorts indexes, since the formats are const and need not be copied. The priority sets the order
  // but is left out of the text, so priorities 1 and 2 saved as 5 and 9 compare equal. Formats
  // with the same priority keep their stored order.
  std::vector<std::size_t> order(formats.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return formats[a].priority < formats[b].priority; });
  std::vector<std::string> out;
  out.reserve(order.size());
  for (std::size_t k : order) {
    const auto& f = formats[k];
    out.push_back(fmt::format("{} {} stopIfTrue={}", quarn_core::addr::debug(std::span(f.ranges)),
                              quarn_model::features::debug_repr(f.rule), f.stop_if_true));
  }
  return out;
}

std::vector<Category> diff_workbooks(const Workbook& before, const Workbook& after, std::uint64_t limit) {
  std::vector<Diffs> d;
  d.reserve(kCompared);
  // Must add the entries in `Cat` order, because `d[kValues]` and the like index by position.
  for (std::size_t k = 0; k < kCompared; ++k) d.emplace_back(kCategoryNames[k], limit);

  bool sheets_differ = before.sheet_count() != after.sheet_count();
  for (std::size_t i = 0; !sheets_differ && i < before.sheet_count(); ++i)
    sheets_differ = before.sheet(i)->name != after.sheet(i)->name;
  if (sheets_differ)
    d[kSheets].push([&] { return fmt::format("{}{}{}", sheet_name_list(before), kArrow, sheet_name_list(after)); });

  // Extra sheets on either side appear only in the sheet category. With 3 sheets before and 2
  // after, the first 2 pairs are compared cell by cell.
  const std::size_t pairs = std::min(before.sheet_count(), after.sheet_count());
  for (std::size_t i = 0; i < pairs; ++i) diff_sheet(before, after, i, d);

  diff_sets(d[kNames], "workbook", name_texts(before), name_texts(after));

  std::vector<Category> out;
  out.reserve(kCompared);
  // Gives one category per `Diffs`, including those without a difference, so the result has the
  // same length on each run.
  for (Diffs& x : d) out.push_back(std::move(x).finish());
  return out;
}

namespace {

// What a save writes anew: the producing application and the lists of
// sheets, which it leaves out.
constexpr std::array<std::string_view, 4> kRebuiltProperties = {"Application", "AppVersion", "HeadingPairs",
                                                                 "TitlesOfParts"};

// Document properties of the source that the written package lacks or
// holds with another value.
void lost_properties(Diffs& pkg, std::string_view source, std::string_view written) {
  // Without readable properties on both sides there is nothing to compare, and no finding is
  // added. Properties that exist only in the written package are not reported either.
  auto before = package::document_properties(source);
  if (!before || before->empty()) return;
  auto after = package::document_properties(written);
  if (!after) return;
  for (const auto& [name, value] : *before) {
    if (std::ranges::find(kRebuiltProperties, name) != kRebuiltProperties.end()) continue;
    const auto kept = after->find(name);
    if (kept == after->end())
      pkg.push([&] { return fmt::format("lost document property {}", name); });
    else if (kept->second != value)
      pkg.push([&] { return fmt::format("document property {}: {}{}{}", name, value, kArrow, kept->second); });
  }
}

}  // namespace

std::string round_trip_name(std::string_view source_bytes) {
  // If the flavour is xlsm, the name becomes roundtrip.xlsm; with no flavour it is
  // `kRoundTripName`. The same name is used for saving and for reading back.
  const std::string_view flavour = package::flavour(source_bytes);
  return flavour.empty() ? std::string(kRoundTripName) : fmt::format("roundtrip.{}", flavour);
}

RoundTrip round_trip(const Workbook& workbook, std::string_view source_bytes, const Settings& settings) {
  RoundTrip rt;
  const std::string name = round_trip_name(source_bytes);
  auto written = quarn_engine::io::save_bytes(workbook, name);
  if (!written) {
    // A failed write leaves the categories empty, as there are no bytes to inspect.
    rt.error = fmt::format("write failed: {}", written.error().to_string());
    return rt;
  }
  Diffs pkg(kCategoryNames[kCompared], settings.max_report);
  auto findings = package::validate_package(*written);
  if (findings) {
    for (std::string& f : *findings) pkg.push_text(std::move(f));
  } else {
    // A package that could not be validated becomes a finding like any other, so the reopening
    // below is still tried.
    pkg.push_text(std::move(findings.error()));
  }
  auto source_kinds = package::relationship_kinds(source_bytes);
  if (source_kinds && !source_kinds->empty()) {
    if (auto written_kinds = package::relationship_kinds(*written)) {
      // Lists each kind of relationship the source has and the written package lacks. The
      // calculation chain is exempt: it only records an order of calculation, which a spreadsheet
      // application can rebuild.
      for (const auto& [key, kind] : *source_kinds)
        if (key != "calcchain" && !written_kinds->contains(key))
          pkg.push([&] { return fmt::format("lost relationship {}", kind); });
    }
  }
  lost_properties(pkg, source_bytes, *written);
  auto back = quarn_engine::io::open_bytes_with(name, *written, std::nullopt, false);
  if (!back) {
    // Keeps the package findings when the file cannot be read back, as they may explain why. They
    // are then the only category.
    rt.categories.push_back(std::move(pkg).finish());
    rt.error = fmt::format("reading the written file failed: {}", back.error().to_string());
    return rt;
  }
  rt.categories = diff_workbooks(workbook, back->workbook, settings.max_report);
  // Has to follow the assignment above, which replaces the whole vector. Last place matches the
  // position of its name in `kCategoryNames`.
  rt.categories.push_back(std::move(pkg).finish());
  return rt;
}

}  // namespace quarn_cli::check::fidelity
