/*
 * Converts between chart-part XML and the chart model, in both directions. Reading starts at
 * read_chart, which finds the plot groups with group_kind, fills each series through data_ref,
 * fill_color and read_trendline, and then takes titles and scale from the axes plot_axes picks.
 * For writing, num_data, str_data and multi_level_cat build a series' data elements as text,
 * pairing a reference with a cache of the values its cells hold now. References pass through
 * chart_ref_to_file on the way out and chart_ref_from_file on the way in, which add and remove the
 * qualifiers a chart part puts before names. Literal lists travel as text in braces, the form
 * data_ref makes and the two data writers recognise by its first character.
 */
#include "xlsx/drawing/chart.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/unicode.h"
#include "formula/parser.h"
#include "model/sheet.h"
#include "xlsx/drawing/drawing.h"
#include "xlsx/parts/fmla.h"

namespace quarn_xlsx::chart {
namespace {

namespace uc = quarn_core::unicode;
namespace f = quarn_model::features;
using K = f::ChartKind;
using quarn_core::CellRef;
using quarn_formula::ExprKind;

// The colour of a gradient or pattern fill: the mean of a gradient's stops
// when they are all RGB colours (its first stop's otherwise), a pattern's
// foreground colour; none for other fills.
std::optional<quarn_model::style::Color> fill_color(const xml::El& sp, const quarn_model::style::Theme* theme) {
  if (const xml::El* grad = sp.child("gradFill")) {
    const xml::El* stops = grad->child("gsLst");
    if (!stops) return std::nullopt;
    std::optional<quarn_model::style::Color> first;
    double r = 0, g = 0, b = 0;
    std::size_t n = 0;
    bool plain = true;
    for (const xml::El& gs : stops->kids("gs")) {
      const auto c = drawing::dml_color(gs, theme);
      if (!c) continue;
      if (!first) first = c;
      // A colour that is not RGB has no channels to add up, so one such stop rules out the mean
      // and the first readable stop stands for the whole gradient.
      if (!c->is_rgb()) {
        plain = false;
        continue;
      }
      const std::uint32_t v = c->rgb_value();
      r += (v >> 16) & 0xFF;
      g += (v >> 8) & 0xFF;
      b += v & 0xFF;
      ++n;
    }
    // With no RGB stop there is nothing to divide by; `first` is itself none when no stop gave a
    // colour.
    if (!plain || n == 0) return first;
    // Each channel is averaged and rounded by itself: stops FF0000 and 0000FF give 255 / 2 =
    // 127.5, rounded to 128, for red and for blue, so the result is 800080.
    const auto mean = [&](double sum) { return static_cast<std::uint32_t>(std::lround(sum / static_cast<double>(n))); };
    return quarn_model::style::Color::rgb((mean(r) << 16) | (mean(g) << 8) | mean(b));
  }
  if (const xml::El* patt = sp.child("pattFill"))
    if (const xml::El* fg = patt->child("fgClr")) return drawing::dml_color(*fg, theme);
  return std::nullopt;
}

// A chart-part boolean: present and its `val` not false.
bool on(const xml::El* e) { return e != nullptr && e->attr_bool("val").value_or(true); }

// Whether a character can stand in a name or reference before "[0]!".
bool name_char(char32_t c) {
  // Quotes, brackets and "!" count as well as letters and digits, so that chart_ref_from_file
  // drops "[0]!" only where a reference can begin, not where it ends a longer qualifier.
  if (c < 0x80) {
    const char a = static_cast<char>(c);
    return uc::is_ascii_alnum(a) || a == '_' || a == '.' || a == '\\' || a == '[' || a == ']' || a == '\'' ||
           a == '"' || a == '!' || a == '$' || a == '#';
  }
  return uc::is_alphabetic(c) || uc::is_numeric(c);
}

// The text a cached label shows.
std::string label_text(const Value& v) {
  if (v.is_error()) return std::string(quarn_core::value::error_text(v.as_error()));
  if (v.is_empty()) return {};
  // A value that has no text form gives an empty label rather than failing the chart.
  auto t = v.to_text();
  return t ? std::move(*t) : std::string();
}

// The value goes in as it is, so the caller escapes it first. `idx` is the position in the whole
// range or list: callers skip positions without a value, and the numbers of the later points must
// not close up.
void push_pt(std::string& out, std::size_t idx, std::string_view v_escaped) {
  out += "<c:pt idx=\"";
  xml::push_u64(out, idx);
  out += "\"><c:v>";
  out += v_escaped;
  out += "</c:v></c:pt>";
}

// The count covers every position, including those that get no point of their own.
void push_ptcount(std::string& out, std::size_t n) {
  out += "<c:ptCount val=\"";
  xml::push_u64(out, n);
  out += "\"/>";
}

// Takes off whole runs of either brace at both ends, so a missing closing brace does no harm. A
// brace inside a quoted item is kept, because the quote mark stops the trimming.
std::string_view trim_braces(std::string_view t) {
  while (!t.empty() && (t.front() == '{' || t.front() == '}')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == '{' || t.back() == '}')) t.remove_suffix(1);
  return t;
}

}  // namespace

// ---- references ----

ChartName chart_name(const Workbook& workbook, std::size_t sheet, std::string_view text) {
  ChartName out;
  auto expr = quarn_formula::parser::parse_top(uc::trim(text), false, false);
  // Only a bare name goes further; a cell reference, a larger expression or text that does not
  // parse returns the result with nothing filled in.
  if (!expr || !expr->is(ExprKind::Name)) return out;
  const std::string_view n = expr->name();
  // A name with a sheet before it is looked up from that sheet, and a sheet the workbook lacks
  // also leaves the result unfilled.
  if (const auto split = quarn_core::addr::split_sheet(n); split.sheet) {
    const auto index = workbook.sheet_index(*split.sheet);
    if (!index) return out;
    out.kind = ChartName::Kind::Scoped;
    out.sheet = *index;
    out.name = std::string(split.rest);
    out.found = workbook.name(out.name, *index);
    return out;
  }
  // The kind is set whether or not the lookup succeeds: a name that is not defined is still a
  // name, with `found` empty, and callers must test `found` before using it.
  out.kind = ChartName::Kind::Unscoped;
  out.sheet = sheet;
  out.name = std::string(n);
  out.found = workbook.name(out.name, sheet);
  return out;
}

// Names are written with a qualifier: the sheet for a name that was typed with one or is defined
// for one sheet, "[0]!" for others. So "Sales" defined for the whole workbook becomes "[0]!Sales".
// Text that is not a name takes the usual conversion of formulas.
std::string chart_ref_to_file(const Workbook& workbook, std::size_t sheet, std::string_view text) {
  const ChartName n = chart_name(workbook, sheet, text);
  if (n.kind == ChartName::Kind::Scoped && n.sheet < workbook.sheet_count())
    return fmt::format("{}!{}", quarn_core::addr::quote_sheet(workbook.sheet(n.sheet)->name), n.name);
  if (n.kind == ChartName::Kind::Unscoped) {
    // The scope is checked against the sheet count before it is used as an index. A name that was
    // not found falls through to the workbook form below.
    if (n.found && n.found->scope && *n.found->scope < workbook.sheet_count())
      return fmt::format("{}!{}", quarn_core::addr::quote_sheet(workbook.sheet(*n.found->scope)->name), n.name);
    return "[0]!" + n.name;
  }
  return fmla::text_to_file(text);
}

// Undoes the "[0]!" of chart_ref_to_file wherever a name can begin, in one pass over the text:
// "=[0]!Sales" becomes "Sales". Quoted stretches are copied untouched, so a quoted sheet name or
// string that contains those characters keeps them.
std::string chart_ref_from_file(std::string_view text) {
  text = uc::trim(text);
  if (text.starts_with('=')) text.remove_prefix(1);
  std::string out;
  out.reserve(text.size());
  char quote = 0;
  bool after_name = false;  // the previous character can belong to a name
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (quote != 0) {
      out.push_back(c);
      ++i;
      // A doubled quote inside a quoted stretch closes it here and opens it again at the next
      // character, which copies both marks and needs no case of its own.
      if (c == quote) quote = 0;
      after_name = true;
      continue;
    }
    // After a name character the same four characters belong to a longer qualifier and stay.
    if (!after_name && text.substr(i, 4) == "[0]!") {
      i += 4;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      out.push_back(c);
      ++i;
      after_name = true;
      continue;
    }
    std::size_t j = i;
    // decode() moves `j` past one whole character, so a multi-byte letter is copied complete and
    // judged once.
    const char32_t ch = uc::decode(text, j);
    out.append(text.substr(i, j - i));
    after_name = name_char(ch);
    i = j;
  }
  return out;
}

std::optional<RefTarget> ref_target(const Workbook& workbook, std::size_t sheet, std::string_view text) {
  auto expr = quarn_formula::parser::parse_top(uc::trim(text), false, false);
  // Names are not followed here: only text that is itself a cell or range reference has a target.
  if (!expr || !expr->is(ExprKind::Ref)) return std::nullopt;
  const auto& ref = expr->ref();
  RefTarget out;
  if (ref.sheet.is_one()) {
    bool found = false;
    // Sheet names are matched without regard to ASCII case, and the first match is taken; a sheet
    // that is not there makes the whole reference none.
    for (std::size_t i = 0; i < workbook.sheet_count(); ++i)
      if (uc::eq_ignore_ascii_case(workbook.sheet(i)->name, ref.sheet.first())) {
        out.sheet = i;
        found = true;
        break;
      }
    if (!found) return std::nullopt;
  } else if (ref.sheet.is_span()) {
    // A reference across several sheets has no single range to read.
    return std::nullopt;
  } else {
    out.sheet = sheet;
  }
  out.range = ref.range();
  // Only the end is cut to the last row and column of the grid (both count from 0). The start is
  // left alone, so ref_values still checks that the range is not reversed.
  out.range.end.row = std::min(out.range.end.row, quarn_core::addr::kMaxRows - 1);
  out.range.end.col = std::min(out.range.end.col, quarn_core::addr::kMaxCols - 1);
  return out;
}

// Values come row by row, left to right, with empty cells included, so an index into the result is
// the point's index. The end must not lie before the start, since the unsigned differences would
// wrap.
std::vector<Value> range_values(const quarn_model::sheet::Sheet& sheet, const RangeRef& range) {
  std::vector<Value> out;
  const std::uint64_t n = std::uint64_t{range.end.row - range.start.row + 1} * (range.end.col - range.start.col + 1);
  // The cap bounds the reservation only; limiting the number of cells is up to the caller, as
  // ref_values does.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, kMaxCachedCells)));
  for (std::uint32_t r = range.start.row; r <= range.end.row; ++r)
    for (std::uint32_t c = range.start.col; c <= range.end.col; ++c) out.push_back(sheet.value(r, c));
  return out;
}

// None means that no fresh cache can be made, and num_data and str_data then write the cache they
// were given. An empty list is a different answer: a cache with no points.
std::optional<std::vector<Value>> ref_values(const Workbook& workbook, std::size_t sheet, std::string_view text) {
  auto t = ref_target(workbook, sheet, text);
  if (!t || t->sheet >= workbook.sheet_count()) return std::nullopt;
  const auto& s = *workbook.sheet(t->sheet);
  RangeRef r = t->range;
  // A reference to whole columns runs from row 0 to the last row of the grid, and whole rows
  // likewise in the other direction. Such a range is cut to the used cells: with data down to row
  // 10, A:A gives 10 values.
  const bool whole_cols = r.start.row == 0 && r.end.row == quarn_core::addr::kMaxRows - 1;
  const bool whole_rows = r.start.col == 0 && r.end.col == quarn_core::addr::kMaxCols - 1;
  if (whole_cols || whole_rows)
    if (auto used = s.used_range()) {
      if (whole_cols) r.end.row = used->end.row;
      if (whole_rows) r.end.col = used->end.col;
    }
  // This must come before the count, whose unsigned subtraction would wrap for a reversed range.
  if (r.end.row < r.start.row || r.end.col < r.start.col) return std::vector<Value>{};
  // The first factor is widened so that the product of rows and columns cannot overflow 32 bits.
  const std::uint64_t cells = std::uint64_t{r.end.row - r.start.row + 1} * (r.end.col - r.start.col + 1);
  if (cells > kMaxCachedCells) return std::nullopt;
  return range_values(s, r);
}

// ---- data elements ----

std::string num_data(std::string_view tag, std::string_view text, const Workbook& workbook, std::size_t sheet,
                     std::string_view kept_cache) {
  // Three forms come out of one text: nothing gives an empty literal, a leading brace a list of
  // numbers, and anything else a reference with its cache.
  const std::string_view t = uc::trim(text);
  std::string out = fmt::format("<c:{}>", tag);
  if (t.empty()) {
    out += "<c:numLit><c:ptCount val=\"0\"/></c:numLit>";
  } else if (t.starts_with('{')) {
    std::vector<std::string_view> pieces;
    std::string_view rest = trim_braces(t);
    while (true) {
      // Commas and semicolons split alike, so a list of several rows becomes one run of points:
      // "{1,2;3}" gives indexes 0, 1 and 2.
      const auto cut = rest.find_first_of(",;");
      pieces.push_back(rest.substr(0, cut));
      if (cut == std::string_view::npos) break;
      rest.remove_prefix(cut + 1);
    }
    out += "<c:numLit><c:formatCode>General</c:formatCode>";
    // Pieces that are not numbers are counted but get no point: "{1,x,3}" has a count of 3 and
    // points at 0 and 2.
    push_ptcount(out, pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i)
      if (auto v = xml::parse_f64(pieces[i])) push_pt(out, i, xml::num(*v));
    out += "</c:numLit>";
  } else {
    out += "<c:numRef><c:f>";
    xml::push_esc(out, chart_ref_to_file(workbook, sheet, t));
    out += "</c:f>";
    if (auto values = ref_values(workbook, sheet, t)) {
      out += "<c:numCache><c:formatCode>General</c:formatCode>";
      // Cells that hold neither a number nor a text leave a gap at their index while the count
      // still includes them.
      push_ptcount(out, values->size());
      // A text among numbers is cached as 0, the value charts plot for it.
      for (std::size_t i = 0; i < values->size(); ++i)
        if ((*values)[i].is_number())
          push_pt(out, i, xml::num((*values)[i].as_number()));
        else if ((*values)[i].is_text())
          push_pt(out, i, "0");
      out += "</c:numCache>";
    } else {
      // Written without escaping, so it must already be a complete cache element, or empty.
      out += kept_cache;
    }
    out += "</c:numRef>";
  }
  out += fmt::format("</c:{}>", tag);
  return out;
}

std::vector<std::string> literal_items(std::string_view text) {
  const std::string_view t = trim_braces(text);
  std::vector<std::string> out;
  std::string item;
  // `inside` is true between two quote marks; `quoted` stays true until the item ends and says
  // that its spaces are part of the text.
  bool inside = false, quoted = false;
  const auto end_item = [&] {
    // An unquoted item loses its outer spaces, a quoted one keeps those between its marks. The
    // clear() that follows makes the moved-from string usable for the next item.
    out.push_back(quoted ? std::move(item) : std::string(uc::trim(item)));
    item.clear();
    quoted = false;
  };
  for (std::size_t i = 0; i < t.size();) {
    const char c = t[i];
    if (c == '"') {
      // Two quote marks inside a quoted item stand for one: "a""b" in quotes gives a"b.
      if (inside && i + 1 < t.size() && t[i + 1] == '"') {
        item.push_back('"');
        i += 2;
        continue;
      }
      // Spaces between the separator and the opening quote are dropped, since they are not part of
      // the quoted text.
      if (!inside && !quoted && uc::trim(item).empty()) item.clear();
      inside = !inside;
      quoted = true;
      ++i;
      continue;
    }
    if (!inside && (c == ',' || c == ';')) {
      end_item();
      ++i;
      continue;
    }
    std::size_t j = i;
    const char32_t ch = uc::decode(t, j);
    // Spaces after the closing quote are skipped too, so that they do not end up in an item that
    // is no longer trimmed.
    if (!inside && quoted && uc::is_white_space(ch)) {
      i = j;
      continue;
    }
    item.append(t.substr(i, j - i));
    i = j;
  }
  // The last item has no separator after it; for the same reason an empty list gives one empty
  // item.
  end_item();
  return out;
}

std::string str_data(std::string_view tag, std::string_view text, const Workbook& workbook, std::size_t sheet,
                     std::string_view kept_cache) {
  const std::string_view t = uc::trim(text);
  std::string out = fmt::format("<c:{}>", tag);
  if (!t.empty() && t.starts_with('{')) {
    const auto items = literal_items(t);
    out += "<c:strLit>";
    push_ptcount(out, items.size());
    // Every item gets a point here, even an empty one, unlike the cache below, which leaves empty
    // cells out.
    for (std::size_t i = 0; i < items.size(); ++i) push_pt(out, i, xml::esc(items[i]));
    out += "</c:strLit>";
  } else {
    out += "<c:strRef><c:f>";
    xml::push_esc(out, chart_ref_to_file(workbook, sheet, t));
    out += "</c:f>";
    if (auto values = ref_values(workbook, sheet, t)) {
      out += "<c:strCache>";
      push_ptcount(out, values->size());
      for (std::size_t i = 0; i < values->size(); ++i)
        if (!(*values)[i].is_empty()) push_pt(out, i, xml::esc(label_text((*values)[i])));
      out += "</c:strCache>";
    } else {
      out += kept_cache;
    }
    out += "</c:strRef>";
  }
  out += fmt::format("</c:{}>", tag);
  return out;
}

// Level 0 holds the innermost labels, from the last column when `across` is set and from the last
// row otherwise, and each further level moves one line outwards. `last` is the index of the
// outermost level wanted, not a count. For A2:B5 read across, level 0 is B2:B5 and level 1 is
// A2:A5.
std::vector<std::vector<std::string>> category_levels(const quarn_model::sheet::Sheet& sheet, const RangeRef& range,
                                                      bool across, std::size_t last) {
  const std::uint32_t rows = range.end.row - range.start.row + 1;
  const std::uint32_t cols = range.end.col - range.start.col + 1;
  const std::uint32_t d = across ? cols : rows;
  std::vector<std::vector<std::string>> out;
  for (std::size_t level = 0; level <= last && level < d; ++level) {
    const std::uint32_t line = d - 1 - static_cast<std::uint32_t>(level);
    std::vector<std::string> labels;
    const std::uint32_t points = across ? rows : cols;
    labels.reserve(points);
    for (std::uint32_t p = 0; p < points; ++p) {
      // Positions are computed in 64 bits and checked against the grid, so a range that runs past
      // it yields empty labels and the levels keep equal lengths.
      const std::uint64_t r = std::uint64_t{range.start.row} + (across ? p : line);
      const std::uint64_t c = std::uint64_t{range.start.col} + (across ? line : p);
      if (r >= quarn_core::addr::kMaxRows || c >= quarn_core::addr::kMaxCols) {
        labels.emplace_back();
        continue;
      }
      labels.push_back(label_text(sheet.value(static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c))));
    }
    out.push_back(std::move(labels));
  }
  return out;
}

std::optional<std::string> multi_level_cat(std::string_view categories, const RefTarget& target,
                                           std::optional<std::string_view> values, const Workbook& workbook,
                                           std::size_t sheet) {
  const RangeRef& r = target.range;
  const std::uint64_t rows = r.end.row - r.start.row + 1, cols = r.end.col - r.start.col + 1;
  bool along_columns;  // the points run along the columns; levels are rows
  // The shape of the values decides which way the points run, because a block of categories alone
  // can be ambiguous. Categories A2:B5 with values C2:C5 have 4 points and 2 levels. Without a
  // readable values reference the longer side of the categories is taken for the points, and a
  // square block is read downwards.
  if (auto v = values ? ref_target(workbook, sheet, *values) : std::nullopt) {
    along_columns = (v->range.end.row - v->range.start.row) < (v->range.end.col - v->range.start.col);
  } else {
    along_columns = rows < cols;
  }
  const std::uint64_t n = along_columns ? rows : cols;
  const std::uint64_t points = along_columns ? cols : rows;
  // A single line of labels is no multi-level category, and a block too large to cache is refused
  // too; none tells the caller that no such element was made.
  if (n < 2 || rows * cols > kMaxCachedCells || target.sheet >= workbook.sheet_count()) return std::nullopt;
  // The last index is at most 3, so no more than four levels are cached, the innermost ones: for
  // five columns A to E these are E, D, C and B. The reference written below still names the whole
  // block.
  const auto levels = category_levels(*workbook.sheet(target.sheet), r, !along_columns,
                                      static_cast<std::size_t>(std::min<std::uint64_t>(n - 1, 3)));
  std::string out = "<c:cat><c:multiLvlStrRef><c:f>";
  xml::push_esc(out, fmla::text_to_file(categories));
  out += "</c:f><c:multiLvlStrCache>";
  push_ptcount(out, static_cast<std::size_t>(points));
  for (const auto& level : levels) {
    out += "<c:lvl>";
    for (std::size_t i = 0; i < level.size(); ++i)
      if (!level[i].empty()) push_pt(out, i, xml::esc(level[i]));
    out += "</c:lvl>";
  }
  return out + "</c:multiLvlStrCache></c:multiLvlStrRef></c:cat>";
}

// ---- reading ----

std::vector<std::string> literal_points(const xml::El& literal) {
  const bool numeric = literal.name == "numLit";
  std::vector<std::string> out;
  for (const xml::El& pt : literal.kids("pt")) {
    const xml::El* v = pt.child("v");
    if (!v) continue;
    if (numeric) {
      out.emplace_back(uc::trim(v->text));
      continue;
    }
    // Text points are quoted, with inner quote marks doubled, so that commas and spaces in them
    // survive when literal_items splits the list again.
    std::string q = "\"";
    for (char c : v->text) {
      if (c == '"') q.push_back('"');
      q.push_back(c);
    }
    q.push_back('"');
    out.push_back(std::move(q));
  }
  return out;
}

std::optional<std::string> data_ref(const xml::El* element) {
  if (!element) return std::nullopt;
  // References are preferred to literals, and a reference element without a formula is passed over
  // rather than ending the search.
  for (std::string_view kind : {"numRef", "strRef", "multiLvlStrRef"})
    if (const xml::El* ref = element->child(kind))
      if (const xml::El* fe = ref->child("f")) return chart_ref_from_file(fe->text);
  const xml::El* lit = element->child("numLit");
  if (!lit) lit = element->child("strLit");
  if (!lit) return std::nullopt;
  // The points are joined in braces, which is how num_data and str_data later tell a literal from
  // a reference.
  std::string out = "{";
  const auto points = literal_points(*lit);
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += points[i];
  }
  return out + "}";
}

// The order of the ids is kept, as plot_axes relies on it to tell the horizontal axis from the
// vertical one.
std::vector<std::string> axis_ids(const xml::El& element) {
  std::vector<std::string> out;
  for (const xml::El& a : element.kids("axId"))
    if (auto v = a.attr("val")) out.emplace_back(*v);
  return out;
}

// None for any element that is not a known plot group, so callers also use it to pick the groups
// out from the axes and other children of the plot area. Three-dimensional variants map to the
// same kinds as the flat ones.
std::optional<ChartKind> group_kind(const xml::El& g) {
  const std::string_view n = g.name;
  const std::string_view grouping = g.child_val("grouping").value_or("");
  const bool stacked = grouping == "stacked", percent = grouping == "percentStacked";
  if (n == "barChart" || n == "bar3DChart") {
    const bool bar = g.child_val("barDir") == std::optional<std::string_view>("bar");
    if (bar) return stacked ? K::BarStacked : percent ? K::BarStacked100 : K::BarClustered;
    return stacked ? K::ColumnStacked : percent ? K::ColumnStacked100 : K::ColumnClustered;
  }
  if (n == "lineChart" || n == "line3DChart") {
    // Stacked and percent-stacked lines share one kind, so the percentage is not kept, and markers
    // are not looked at for either.
    if (stacked || percent) return K::LineStacked;
    if (g.children.empty()) return K::LineMarkers;
    bool markers = true;
    if (const xml::El* m = g.child("marker"))
      if (auto v = m->attr("val")) markers = *v == "true" || *v == "1";
    // If every series switches its symbol off, the chart has plain lines whatever the group's own
    // marker setting says. `any` keeps a group without series from passing that test.
    bool any = false, all_none = true;
    for (const xml::El& s : g.kids("ser")) {
      any = true;
      const xml::El* sym = s.path({"marker", "symbol"});
      if (sym == nullptr || sym->attr("val") != std::optional<std::string_view>("none")) all_none = false;
    }
    if (any && all_none) return K::Line;
    return markers ? K::LineMarkers : K::Line;
  }
  if (n == "pieChart" || n == "pie3DChart" || n == "ofPieChart") return K::Pie;
  if (n == "doughnutChart") return K::Doughnut;
  if (n == "areaChart" || n == "area3DChart") return percent ? K::AreaStacked100 : stacked ? K::AreaStacked : K::Area;
  if (n == "scatterChart") {
    if (g.children.empty()) return K::ScatterLines;
    bool lines = false, any = false;
    // One series whose outline is not explicitly switched off is enough to count as drawn with
    // lines.
    for (const xml::El& s : g.kids("ser")) {
      any = true;
      const xml::El* nf = s.path({"spPr", "ln", "noFill"});
      if (nf == nullptr) {
        lines = true;
        break;
      }
    }
    // The marker style wins over the outlines. Without it, the points stand alone only if there
    // are series and all of them have their line switched off.
    if (g.child_val("scatterStyle") == std::optional<std::string_view>("marker")) return K::Scatter;
    if (lines) return K::ScatterLines;
    return any ? K::Scatter : K::ScatterLines;
  }
  if (n == "bubbleChart") return K::Bubble;
  if (n == "radarChart") return K::Radar;
  if (n == "stockChart") return K::Stock;
  return std::nullopt;
}

// None for an unknown type, in which case read_chart leaves the trendline out and keeps the
// series. A missing type is read as linear.
std::optional<Trendline> read_trendline(const xml::El& e, const quarn_model::style::Theme* theme) {
  Trendline t;
  const std::string_view type = e.child_val("trendlineType").value_or("linear");
  const auto small = [](std::optional<std::string_view> v) -> std::optional<std::uint32_t> {
    return v ? xml::parse_u32(*v) : std::nullopt;
  };
  if (type == "linear") {
    t.kind = f::TrendlineKind::linear();
  } else if (type == "exp") {
    t.kind = f::TrendlineKind::exponential();
  } else if (type == "log") {
    t.kind = f::TrendlineKind::logarithmic();
  } else if (type == "power") {
    t.kind = f::TrendlineKind::power();
  } else if (type == "poly") {
    const auto o = small(e.child_val("order"));
    // A missing, unreadable or very large order falls back to 2, others are held to 2..6: 1 gives
    // 2, 9 gives 6, but 300 gives 2 and not 6.
    const std::uint32_t order = !o || *o > 255 ? 2 : std::clamp<std::uint32_t>(*o, 2, 6);
    t.kind = f::TrendlineKind::polynomial(static_cast<std::uint8_t>(order));
  } else if (type == "movingAvg") {
    const auto p = small(e.child_val("period"));
    // The period is held to 2..255 without such a fallback, so 300 gives 255.
    t.kind = f::TrendlineKind::moving_average(p ? std::clamp<std::uint32_t>(*p, 2, 255) : 2);
  } else {
    return std::nullopt;
  }
  if (const xml::El* n = e.child("name")) t.name = n->text;
  // How far the line runs on past the data: 0 when missing or unreadable, and a negative length
  // becomes 0.
  const auto extension = [&](std::string_view name) {
    const auto v = e.child_val(name);
    const auto d = v ? xml::parse_f64(*v) : std::nullopt;
    return d ? std::clamp(*d, 0.0, 100'000.0) : 0.0;
  };
  t.forward = extension("forward");
  t.backward = extension("backward");
  if (auto v = e.child_val("intercept")) t.intercept = xml::parse_f64(*v);
  t.display_equation = on(e.child("dispEq"));
  t.display_r_squared = on(e.child("dispRSqr"));
  if (const xml::El* sp = e.child("spPr"))
    if (const xml::El* ln = sp->child("ln")) {
      if (const xml::El* fill = ln->child("solidFill")) t.color = drawing::dml_color(*fill, theme);
      if (auto w = ln->attr_f64("w")) {
        // Line widths are stored in EMU, 12700 to the point: 19050 gives 1.5 pt.
        const float pt = static_cast<float>(*w / 12700.0);
        if (std::isfinite(pt) && pt >= 0) t.width = pt;
      }
      if (auto d = ln->child("prstDash") ? ln->child("prstDash")->attr("val") : std::nullopt) {
        // The index of the matching name is cast straight to LineDash, so the table and the
        // enumeration must keep the same order. The file's spelling differs from the table's only
        // in its lower-case first letter.
        for (std::size_t i = 0; i < f::kLineDashNames.size(); ++i) {
          std::string file(f::kLineDashNames[i]);
          file[0] = uc::ascii_lower(file[0]);
          if (*d == file) t.dash = static_cast<f::LineDash>(i);
        }
      }
    }
  return t;
}

// None when there is no text to show, which read_chart keeps apart from an empty title.
std::optional<std::string> rich_title(const xml::El& title) {
  const xml::El* tx = title.child("tx");
  if (!tx) return std::nullopt;
  if (const xml::El* rich = tx->child("rich")) {
    std::string out;
    bool first = true;
    for (const std::string& line : drawing::paragraph_texts(*rich)) {
      if (!first) out.push_back('\n');
      first = false;
      out += line;
    }
    if (out.empty()) return std::nullopt;
    return out;
  }
  if (const xml::El* ref = tx->child("strRef")) {
    // A title taken from a cell gives its cached text; the trimmed formula itself is used only
    // when there is no cache.
    if (const xml::El* v = ref->path({"strCache", "pt", "v"})) return v->text;
    if (const xml::El* fe = ref->child("f")) return std::string(uc::trim(fe->text));
  }
  return std::nullopt;
}

namespace {
// Series sorted by their c:order; left in document order unless every
// series has one and no two share it.
void in_plot_order(std::vector<f::Series>& series, const std::vector<std::uint32_t>& orders) {
  // Indexes are sorted instead of the series, so nothing has moved yet if the check for duplicates
  // below gives up. `orders` must have one entry per series.
  std::vector<std::size_t> by_order(series.size());
  for (std::size_t i = 0; i < by_order.size(); ++i) by_order[i] = i;
  std::stable_sort(by_order.begin(), by_order.end(), [&](std::size_t a, std::size_t b) { return orders[a] < orders[b]; });
  // Equal orders are neighbours after sorting, so comparing each with the one before finds every
  // duplicate.
  for (std::size_t i = 1; i < by_order.size(); ++i)
    if (orders[by_order[i]] == orders[by_order[i - 1]]) return;
  std::vector<f::Series> sorted;
  sorted.reserve(series.size());
  // For orders 2, 0, 1 the indexes sort to 1, 2, 0, and the series are moved out in that sequence.
  for (std::size_t i : by_order) sorted.push_back(std::move(series[i]));
  series = std::move(sorted);
}
}  // namespace

std::pair<const xml::El*, const xml::El*> plot_axes(const xml::El& plot, ChartKind first) {
  const xml::El* horizontal = nullptr;
  const xml::El* vertical = nullptr;
  if (first == K::Scatter || first == K::ScatterLines || first == K::Bubble) {
    // The first group names its horizontal axis first and its vertical one
    // second; some writers put both at the same side.
    const auto by_id = [&](const std::string& id) -> const xml::El* {
      for (const xml::El& a : plot.children)
        if ((a.name == "valAx" || a.name == "dateAx" || a.name == "catAx") && a.child_val("axId") == std::optional<std::string_view>(id))
          return &a;
      return nullptr;
    };
    for (const xml::El& g : plot.children) {
      // Only the first plot group is asked for its axes; the loop ends there even when it names
      // fewer than two.
      if (!group_kind(g)) continue;
      const std::vector<std::string> ids = axis_ids(g);
      if (ids.size() >= 2) {
        horizontal = by_id(ids[0]);
        vertical = by_id(ids[1]);
      }
      break;
    }
    // The pair is used only if both ids lead to an axis and not to the same one.
    if (horizontal && vertical && horizontal != vertical) return {horizontal, vertical};
    // Both are reset so that half a pair found by id is not mixed with an axis found by side; then
    // the first value axis at the bottom or top and the first at the left or right are taken.
    horizontal = vertical = nullptr;
    for (const xml::El& a : plot.kids("valAx")) {
      const std::string_view pos = a.child_val("axPos").value_or("");
      if (!horizontal && (pos == "b" || pos == "t")) horizontal = &a;
      if (!vertical && (pos == "l" || pos == "r")) vertical = &a;
    }
  } else {
    // Here "horizontal" means the category axis, or the date axis in its place, and "vertical" the
    // first value axis, whichever sides they are drawn on.
    horizontal = plot.child("catAx");
    if (!horizontal) horizontal = plot.child("dateAx");
    vertical = plot.child("valAx");
  }
  return {horizontal, vertical};
}

std::string_view legend_letters(f::LegendPos pos) {
  switch (pos) {
    case f::LegendPos::Bottom: return "b";
    case f::LegendPos::Top: return "t";
    case f::LegendPos::Left: return "l";
    // No legend has no letter of its own and shares "r" with Right, so it cannot be read back from
    // the letters; read_chart recognises it by the missing legend element.
    case f::LegendPos::None:
    case f::LegendPos::Right: break;
  }
  return "r";
}

// Anything not listed, including the empty text for a missing position, is read as Right.
f::LegendPos legend_from_letters(std::string_view letters) {
  if (letters == "b") return f::LegendPos::Bottom;
  if (letters == "t") return f::LegendPos::Top;
  if (letters == "l") return f::LegendPos::Left;
  return f::LegendPos::Right;
}

std::optional<Chart> read_chart(const xml::El& root, const quarn_model::style::Theme* theme) {
  const xml::El* chart_el = root.child("chart");
  const xml::El* plot = chart_el ? chart_el->child("plotArea") : nullptr;
  if (!plot) return std::nullopt;
  std::vector<std::pair<const xml::El*, ChartKind>> groups;
  for (const xml::El& c : plot->children)
    if (auto k = group_kind(c)) groups.emplace_back(&c, *k);
  // A surface plot alone is read as lines through its series (its
  // cross-sections), so the chart stays, and its part goes back as it was
  // read while the chart is unchanged.
  if (groups.empty())
    for (const xml::El& c : plot->children)
      if (c.name == "surfaceChart" || c.name == "surface3DChart") {
        // The first surface group is enough, and it counts as a group only when no known kind was
        // found.
        groups.emplace_back(&c, K::Line);
        break;
      }
  if (groups.empty()) return std::nullopt;

  Chart chart;
  // A chart with several groups is a combo even when they are of the same kind; each series then
  // carries the kind of its group.
  chart.kind = groups.size() == 1 ? groups[0].second : K::Combo;
  if (const xml::El* visible = chart_el->child("plotVisOnly")) chart.plot_visible_only = on(visible);
  const std::vector<std::string> first_axes = axis_ids(*groups[0].first);
  // The plotting order of each series: a combo chart's groups hold its
  // series by type, so document order alone would regroup them.
  std::vector<std::uint32_t> orders;
  bool ordered = true;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const xml::El& group = *groups[g].first;
    // A group is on the secondary axes when its axis ids differ from those of the first group:
    // bars on 1 and 2 with a line on 3 and 4 make the line secondary.
    const bool secondary = g > 0 && axis_ids(group) != first_axes;
    // Data labels are one switch for the whole chart, turned on by any group or, further down, any
    // series that shows values.
    if (const xml::El* dl = group.child("dLbls"); dl && on(dl->child("showVal"))) chart.data_labels = true;
    for (const xml::El& s : group.kids("ser")) {
      f::Series series;
      if (const xml::El* tx = s.child("tx")) {
        if (const xml::El* fe = tx->path({"strRef", "f"}))
          series.name = chart_ref_from_file(fe->text);
        else if (const xml::El* v = tx->child("v"))
          series.name = v->text;
      }
      // A gradient or pattern fills the shapes, not the outline: its
      // colour goes before the outline's.
      if (const xml::El* sp = s.child("spPr"); sp && !sp->child("solidFill"))
        series.color = fill_color(*sp, theme);
      // The first place that yields a colour wins: shape fill, then outline, then marker. A colour
      // already found from a gradient or pattern ends the loop at once.
      for (std::initializer_list<std::string_view> path :
           {std::initializer_list<std::string_view>{"spPr", "solidFill"}, {"spPr", "ln", "solidFill"},
            {"marker", "spPr", "solidFill"}}) {
        if (series.color) break;
        const xml::El* fill = s.path(std::span<const std::string_view>(path.begin(), path.size()));
        if (fill == nullptr) continue;
        if (auto c = drawing::dml_color(*fill, theme)) {
          series.color = *c;
          break;
        }
      }
      // Scatter and bubble series keep their data under xVal and yVal, so those are tried when cat
      // and val are missing.
      series.categories = data_ref(s.child("cat"));
      if (!series.categories) series.categories = data_ref(s.child("xVal"));
      auto values = data_ref(s.child("val"));
      if (!values) values = data_ref(s.child("yVal"));
      series.values = values.value_or("");
      series.bubble_sizes = data_ref(s.child("bubbleSize"));
      series.smooth = on(s.child("smooth"));
      for (const xml::El& t : s.kids("trendline"))
        if (auto tl = read_trendline(t, theme)) series.trendlines.push_back(std::move(*tl));
      series.secondary = secondary;
      if (groups.size() > 1) series.kind = groups[g].second;
      if (const xml::El* dl = s.child("dLbls"); dl && on(dl->child("showVal"))) chart.data_labels = true;
      if (const auto idx = s.child_val("idx")) series.index = xml::parse_u32(*idx);
      const auto order = s.child_val("order");
      const auto position = order ? xml::parse_u32(*order) : std::nullopt;
      // One series without a readable order turns sorting off for all. The 0 pushed for it only
      // keeps `orders` in step with the series.
      ordered = ordered && position.has_value();
      orders.push_back(position.value_or(0));
      chart.series.push_back(std::move(series));
    }
  }
  if (ordered) in_plot_order(chart.series, orders);

  for (const xml::El& a : plot->kids("valAx"))
    if (a.child("majorGridlines")) chart.gridlines = true;
  const auto [horizontal, vertical] = plot_axes(*plot, groups[0].second);
  if (horizontal)
    if (const xml::El* t = horizontal->child("title")) chart.x_title = rich_title(*t);
  if (vertical) {
    if (const xml::El* t = vertical->child("title")) chart.y_title = rich_title(*t);
    // A logarithmic base is taken only from 2 to 1000; any other leaves the scale linear.
    if (const xml::El* scaling = vertical->child("scaling"))
      if (const auto base = scaling->child_val("logBase"))
        if (const auto b = xml::parse_f64(*base); b && *b >= 2 && *b <= 1000) chart.y_log_base = *b;
  }
  // Three outcomes are kept apart: a title's text, an empty text for a title that was deleted, and
  // none when neither the title element nor the deletion mark is there or the title has no
  // readable text.
  if (const xml::El* t = chart_el->child("title"))
    chart.title = rich_title(*t);
  else if (on(chart_el->child("autoTitleDeleted")))
    chart.title = std::string();  // the automatic title was deleted: none is shown

  if (const xml::El* legend = chart_el->child("legend")) {
    chart.legend = legend_from_letters(legend->child_val("legendPos").value_or(""));
  } else {
    chart.legend = f::LegendPos::None;
  }
  if (const xml::El* dt = plot->child("dTable")) {
    chart.data_table = f::ChartDataTable{on(dt->child("showKeys")), on(dt->child("showHorzBorder")),
                                         on(dt->child("showVertBorder")), on(dt->child("showOutline"))};
  }
  const auto style = root.child_val("style");
  // A missing or unreadable style becomes 2.
  chart.style = style ? xml::parse_u32(*style).value_or(2) : 2;
  if (const xml::El* name = root.path({"pivotSource", "name"})) {
    std::string_view p = uc::trim(name->text);
    // The workbook in brackets before the pivot table's name is dropped:
    // "[Book1.xlsx]Sheet1!Pivot1" becomes "Sheet1!Pivot1". Without a closing bracket the text
    // stays whole.
    if (p.starts_with('[')) {
      if (const auto close = p.find(']'); close != std::string_view::npos) p.remove_prefix(close + 1);
    }
    if (!p.empty()) chart.pivot = std::string(p);
  }
  return chart;
}

}  // namespace quarn_xlsx::chart
