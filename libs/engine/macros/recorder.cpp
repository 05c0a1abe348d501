/*
 * Turns recorded commands into macro steps. convert drives the flow: candidates filters the
 * entries and puts the commands of a macro or script run in its place, items adds sheet and
 * selection steps, and collapse merges repeated ones. Each step's parameters then go through
 * literal and, in a relative recording, through relative and key_columns_as_offsets. literal has
 * to come before relative, so that recorded text is marked before real tokens are written beside
 * it. infer_input describes the starting block, and convert attaches that input only when some
 * reference was rewritten.
 */
#include "engine/macros/recorder.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/saturate.h"
#include "core/unicode.h"
#include "engine/base/display.h"
#include "engine/macros/policy.h"
#include "engine/macros/resolve.h"
#include "engine/params.h"
#include "engine/session.h"
#include "model/sheet.h"

namespace quarn_engine {

RecordingStart RecordingStart::of(const session::DocState& doc, bool relative) {
  RecordingStart start;
  start.doc = doc.id;
  start.sheet = doc.active_sheet;
  if (const auto* sheet = doc.active()) start.sheet_name = sheet->name;
  start.selection = doc.selection;
  start.relative = relative;
  if (relative) {
    // Without an active sheet the index becomes sheet_count(), which infer_input sees as out of
    // range: the input then gets its shape from the block but no header or column types.
    const auto index = doc.active_index();
    start.input = macros::recorder::infer_input(*doc.workbook, index ? *index : doc.workbook->sheet_count(),
                                                start.block());
  }
  return start;
}

quarn_core::RangeRef RecordingStart::block() const {
  return selection.ranges.empty() ? quarn_core::RangeRef::cell(selection.active) : selection.ranges.back();
}

}  // namespace quarn_engine

namespace quarn_engine::macros::recorder {

namespace {

namespace uni = quarn_core::unicode;
using quarn_core::saturate::sat_add;
using quarn_model::macros::ColType;
using quarn_model::macros::InputKind;

// How far from the block a reference may lie and still be written as a
// token: farther ones are kept as recorded.
constexpr std::uint64_t kNearRows = 50;
constexpr std::uint64_t kNearCols = 26;
// Larger blocks get no header or column types: reading them would cost
// more than the hint is worth.
constexpr std::uint64_t kMaxInferCells = 100'000;

// Only the opening pair matters, since interpolate in resolve.cpp copies a "}}" that has no "{{"
// before it.
bool has_braces(std::string_view s) { return s.find("{{") != std::string_view::npos; }

// ---- candidates and items ----------------------------------------------------

struct Candidate {
  std::string id;
  Json params;
  // Sheet and selection come from the recorded entry, so all commands expanded from one macro or
  // script run share those of the run.
  std::uint64_t sheet = 0;
  std::string sheet_name;
  Selection selection;
  Origin origin = Origin::Recorded;
};

// A step waiting for its parameters to be converted: a kept command, or a sheet or selection step
// added by items. `origin` decides in convert which rewrites the parameters get.
struct Item {
  std::string id;
  Json params;
  std::string sheet_name;
  Origin origin = Origin::Recorded;
};

// The commands of the start document, with the commands a macro or script
// run ran in its place, each kept only when a macro step may run it.
std::vector<Candidate> candidates(const RecordingStart& start, std::span<const RecordedStep> entries,
                                  const std::map<std::size_t, record::RanList>& ran, Converted& out) {
  std::vector<Candidate> kept;
  auto offer = [&](const RecordedStep& e, const std::string& id, const Json& params, Origin origin) {
    // With from_file false the policy can't answer NeedsApproval, so whatever passes the test
    // below is Allowed.
    const auto p = policy::macro_policy(id, params, false);
    if (p.kind == policy::Policy::Kind::NeedsPermission || p.kind == policy::Policy::Kind::Refused) {
      out.skipped.push_back(id);
      return;
    }
    // The limit counts commands after runs are expanded. The policy test comes first, so ids it
    // refuses are still listed in `skipped` once the limit is reached.
    if (kept.size() >= kMaxCandidates) {
      out.dropped = sat_add(out.dropped, 1);
      return;
    }
    kept.push_back({id, params, e.sheet, e.sheet_name, e.selection, origin});
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const RecordedStep& e = entries[i];
    if (e.doc != start.doc) {
      out.dropped = sat_add(out.dropped, 1);
      continue;
    }
    const bool run = e.id == "macro.run" || e.id == "automate.runScript";
    // `ran` is keyed by position in `entries`, so `i` must count the entries of other documents
    // too.
    const auto it = ran.find(i);
    // A run with no commands known for it is offered as itself. The policy refuses the "macro."
    // and "automate." prefixes, so its id ends up in `skipped`.
    if (run && it != ran.end() && !it->second.empty()) {
      const Origin origin = e.id == "macro.run" ? Origin::Macro : Origin::Script;
      for (const auto& [id, params] : it->second) offer(e, id, params, origin);
    } else {
      offer(e, e.id, e.params, Origin::Recorded);
    }
  }
  return kept;
}

// The active cell and anchor count too: the same ranges with another active cell are another
// selection and need a step of their own.
bool same_selection(const Selection& a, const Selection& b) {
  return a.active == b.active && a.anchor == b.anchor && a.ranges == b.ranges;
}

Item selection_item(const Candidate& c) {
  return {"selection.set", Json{{"range", c.selection.text()}, {"active", c.selection.active.a1()}}, c.sheet_name,
          Origin::Recorded};
}

// Every command with the sheet and selection steps that give it the sheet
// and selection it was recorded with.
std::vector<Item> items(const RecordingStart& start, std::vector<Candidate>& list) {
  std::vector<Item> out;
  out.reserve(list.size());
  std::uint64_t sheet = start.sheet;
  // Points into `start` or `list`. It stays valid because `list` isn't resized in the loop and
  // only the id and parameters are moved out of a candidate, not its selection.
  const Selection* selection = &start.selection;
  for (auto& c : list) {
    bool activated = false;
    if (c.sheet != sheet) {
      out.push_back({"sheet.activate", Json{{"sheet", c.sheet_name}}, c.sheet_name, Origin::Recorded});
      activated = true;
    }
    // When the step before is a selection.set, a changed selection is taken as that step's result
    // and no second one is added. After an inserted sheet.activate this is false, so the selection
    // is written out.
    const bool last_is_select = !out.empty() && out.back().id == "selection.set";
    if (same_selection(c.selection, *selection)) {
      // Equal to the previous command's selection isn't enough after a sheet change, as that one
      // belonged to the other sheet.
      if (activated && !last_is_select) out.push_back(selection_item(c));
    } else if (!last_is_select) {
      out.push_back(selection_item(c));
    }
    // Tracks what each command was recorded with, not what it did. If a command moves the
    // selection itself, the next candidate differs from it and gets its own selection step.
    sheet = c.sheet;
    selection = &c.selection;
    out.push_back({std::move(c.id), std::move(c.params), c.sheet_name, c.origin});
  }
  return out;
}

// Of each run of selection steps, or of sheet steps, only the last stays.
void collapse(std::vector<Item>& list) {
  std::vector<Item> out;
  out.reserve(list.size());
  for (auto& item : list) {
    // Only neighbours with the same id merge. Activate, activate, select becomes activate, select,
    // while activate, select, activate keeps all three.
    const bool merges = item.id == "selection.set" || item.id == "sheet.activate";
    if (merges && !out.empty() && out.back().id == item.id) out.back() = std::move(item);
    else out.push_back(std::move(item));
  }
  list = std::move(out);
}

// The command ran on the start sheet and its parameters name no other.
bool on_start_sheet(const Item& item, const RecordingStart& start) {
  // Both the sheet the command was recorded on and a `sheet` parameter, if there is one, must
  // match. The parameter may be a name, compared without ASCII case, or a number, compared with
  // the start sheet's id.
  if (!uni::eq_ignore_ascii_case(item.sheet_name, start.sheet_name)) return false;
  const Json* it = params::member(item.params, "sheet");
  if (it == nullptr) return true;
  if (it->is_string()) return uni::eq_ignore_ascii_case(it->get_ref<const std::string&>(), start.sheet_name);
  if (it->is_number_unsigned()) return it->get<std::uint64_t>() == start.sheet;
  // The sign is tested first because a negative number read as unsigned would wrap to a large id.
  if (it->is_number_integer()) return it->get<std::int64_t>() >= 0 && it->get<std::uint64_t>() == start.sheet;
  if (it->is_number_float()) {
    const double d = it->get<double>();
    // Casting back catches ids that match only through rounding: 9007199254740993 becomes
    // 9007199254740992 as a double, and the cast gives that smaller number, so the ids differ.
    return d >= 0 && d == static_cast<double>(start.sheet) && static_cast<std::uint64_t>(d) == start.sheet;
  }
  // A `sheet` of another kind, such as null or a boolean, names no sheet and counts as absent.
  return true;
}

// ---- tokens ------------------------------------------------------------------

// Offsets from the block's top-left cell, 1-based, possibly zero or negative.
struct Offsets {
  std::int64_t ro, co, re, ce;
  std::uint64_t h, w;
};

// For the block B2:D5 and the reference C3:D4 this gives ro 2, co 2, re 3, ce 3, h 2 and w 2.
Offsets offsets(const RangeRef& b, const RangeRef& r) {
  auto off = [](std::uint32_t v, std::uint32_t base) {
    // Both sides are widened to signed first: A1 seen from B2 gives 0 and 0, where unsigned
    // subtraction would wrap.
    return static_cast<std::int64_t>(v) - static_cast<std::int64_t>(base) + 1;
  };
  return {off(r.start.row, b.start.row), off(r.start.col, b.start.col), off(r.end.row, b.start.row),
          off(r.end.col, b.start.col),   r.height(),                     r.width()};
}

// Names the top-left cell and adds a size only when there is more than one cell. From the block
// B2:D5, A1:A2 becomes "Input.cell(0,0).resize(2,1)".
std::string cell_token(const Offsets& o) {
  std::string t = fmt::format("Input.cell({},{})", o.ro, o.co);
  if (o.h != 1 || o.w != 1) t += fmt::format(".resize({},{})", o.h, o.w);
  return t;
}

bool inside(const RangeRef& b, const RangeRef& r) {
  return r.start.row >= b.start.row && r.end.row <= b.end.row && r.start.col >= b.start.col &&
         r.end.col <= b.end.col;
}

// The token of a reference to cells near the block; none for one too far.
std::optional<std::string> reference_token(const RangeRef& b, const RangeRef& r) {
  // The cases run from the most general token to the most literal. Forms that speak of whole rows,
  // columns or the block's edge are tried first because they still fit when the macro runs on a
  // block of another size; cell offsets are the last resort.
  if (r == b) return std::string("Input");
  const Offsets o = offsets(b, r);
  const bool block_rows = r.start.row == b.start.row && r.end.row == b.end.row;
  const bool block_cols = r.start.col == b.start.col && r.end.col == b.end.col;
  if (inside(b, r)) {
    if (block_rows) return "Input." + token(b, r.start.col, r.end.col);
    if (block_cols && r.start.row == r.end.row) return fmt::format("Input.row({})", o.ro);
    if (block_cols) {
      // Rows that reach the block's bottom get an open end. In A1:C10, A2:C10 becomes
      // "Input.rows(2..)", which also covers the rest of a longer block, while A2:C5 becomes
      // "Input.rows(2..5)".
      if (r.end.row == b.end.row) return fmt::format("Input.rows({}..)", o.ro);
      return fmt::format("Input.rows({}..{})", o.ro, o.re);
    }
    return cell_token(o);
  }
  // The whole reference must lie within the margins, not just one corner. With a block starting in
  // row 60, a reference starting in row 10 is still near (10 + 50 = 60) and one starting in row 9
  // is not.
  if (sat_add(r.start.row, kNearRows) < b.start.row || r.end.row > sat_add(b.end.row, kNearRows) ||
      sat_add(r.start.col, kNearCols) < b.start.col || r.end.col > sat_add(b.end.col, kNearCols))
    return std::nullopt;
  // Directly under the block and within its columns. For the block A1:C10, A11:C11 becomes
  // "Input.below" and B11:B12 becomes "Input.col(2).below(2)", so both follow the block's last
  // row.
  if (static_cast<std::uint64_t>(r.start.row) == sat_add(b.end.row, 1) && r.start.col >= b.start.col &&
      r.end.col <= b.end.col) {
    const std::string base = block_cols ? std::string("Input") : "Input." + token(b, r.start.col, r.end.col);
    return o.h == 1 ? base + ".below" : fmt::format("{}.below({})", base, o.h);
  }
  // The same idea to the right of the block. For A1:C10, D1:D10 becomes "Input.right", D4 becomes
  // "Input.row(4).right" and D2:D3 becomes "Input.rows(2..3).right".
  if (static_cast<std::uint64_t>(r.start.col) == sat_add(b.end.col, 1) && r.start.row >= b.start.row &&
      r.end.row <= b.end.row) {
    std::string base = block_rows                   ? std::string("Input")
                       : r.start.row == r.end.row ? fmt::format("Input.row({})", o.ro)
                                                  : fmt::format("Input.rows({}..{})", o.ro, o.re);
    return o.w == 1 ? base + ".right" : fmt::format("{}.right({})", base, o.w);
  }
  // What is left lies near the block but above it, left of it, at a corner or past a gap. From the
  // block B2:C3, E5 becomes "Input.cell(4,4)".
  return cell_token(o);
}

// A reference text: written as a token when it lies near the block on the
// start sheet, else unchanged.
Json reference_text(const std::string& text, const RangeRef& block, std::string_view start_sheet, bool same_sheet,
                    bool& changed) {
  // A list of areas is kept whole, so its parts can't end up half fixed and half relative.
  // relative makes the matching exception for `active`.
  if (text.find(',') != std::string::npos) return text;
  std::string_view t = uni::trim(text);
  if (const auto split = quarn_core::addr::split_sheet(t); split.sheet) {
    // A reference naming the start sheet loses that name in the token, which takes its sheet from
    // the input's place. One naming another sheet keeps its recorded text.
    if (!uni::eq_ignore_ascii_case(*split.sheet, start_sheet)) return text;
    t = split.rest;
  } else if (!same_sheet) {
    return text;
  }
  const auto r = RangeRef::parse(t);
  // Whole columns and rows don't depend on where the block lies and stay as recorded.
  if (!r || r->is_whole_cols() || r->is_whole_rows()) return text;
  auto tok = reference_token(block, *r);
  if (!tok) return text;
  changed = true;
  return std::move(*tok);
}

// The interpolated token of a formula's reference to the block, a column
// of it or a row of it; none for anything else.
std::optional<std::string> formula_token(const RangeRef& b, const RangeRef& r) {
  if (r == b) return std::string("Input");
  if (!inside(b, r)) return std::nullopt;
  const Offsets o = offsets(b, r);
  if (r.start.col == r.end.col) {
    if (r.start.row == b.start.row && r.end.row == b.end.row) return fmt::format("Input.col({})", o.co);
    // The column without its first row, as a total over a table with a heading refers to it. In
    // A1:C10, C2:C10 becomes "Input.rows(2..).col(3)". Three rows are required, so a single cell
    // under a heading isn't read as a column.
    if (b.height() >= 3 && r.start.row == b.start.row + 1 && r.end.row == b.end.row)
      return fmt::format("Input.rows(2..).col({})", o.co);
  }
  // In a block one column wide each cell would pass as a row, so the width test leaves a reference
  // such as A4 in A1:A10 fixed.
  if (b.width() >= 2 && r.start.row == r.end.row && r.start.col == b.start.col && r.end.col == b.end.col)
    return fmt::format("Input.row({})", o.ro);
  return std::nullopt;
}

// Whether a reference may begin after this character. It may not in the middle of a word or
// number, nor after a join: "!" follows a sheet name, "$" marks an absolute part and ":" continues
// a range.
bool starts_candidate_after(char prev) {
  constexpr std::string_view kJoins = "!$.:_{";
  return !uni::is_ascii_alnum(prev) && kJoins.find(prev) == std::string_view::npos;
}

// Copies the formula and replaces only the references formula_token knows. With the block A1:C10,
// "=SUM(C2:C10)" becomes "=SUM({{Input.rows(2..).col(3)}})".
std::string formula_text(const std::string& text, const RangeRef& block, bool& changed) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    // A doubled quote inside a string flips this twice, so the scan is still inside the string
    // after it.
    if (c == '"') in_string = !in_string;
    if (in_string || !uni::is_ascii_alpha(c) || (i > 0 && !starts_candidate_after(text[i - 1]))) {
      out += c;
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && (uni::is_ascii_alnum(text[end]) || text[end] == ':')) ++end;
    const std::string_view cand(text.data() + i, end - i);
    std::optional<std::string> tok;
    const char next = end < text.size() ? text[end] : '\0';
    // What follows can show that the run isn't a plain reference: "!" makes it a sheet name, "(" a
    // function such as LOG10, "_" part of a longer name, and "$" the start of an absolute part as
    // in A1:$B$2.
    if (next != '!' && next != '$' && next != '(' && next != '_')
      if (const auto r = RangeRef::parse(cand)) tok = formula_token(block, *r);
    if (tok) {
      out += "{{";
      out += *tok;
      out += "}}";
      changed = true;
    } else {
      out += cand;
    }
    // Goes on after the whole run even when it was rejected, so its tail isn't tried as a
    // reference of its own.
    i = end;
  }
  return out;
}

// ---- input inference ---------------------------------------------------------

// The type a cell gives its column; none for a blank one.
std::optional<ColType> cell_type(const quarn_model::workbook::Workbook& wb, const quarn_model::sheet::Sheet& sheet,
                                 std::uint32_t row, std::uint32_t col) {
  const auto v = sheet.value(row, col);
  if (v.is_empty() || (v.is_text() && v.as_text().empty())) return std::nullopt;
  if (v.is_text()) return ColType::Text;
  if (v.is_bool()) return ColType::Bool;
  // Dates are stored as numbers, so only the cell's number format tells the two apart.
  if (v.is_number())
    return display::parsed(display::format_code(wb, sheet, row, col)).is_date() ? ColType::Date : ColType::Number;
  return ColType::Any;
}

ColType column_type(const quarn_model::workbook::Workbook& wb, const quarn_model::sheet::Sheet& sheet,
                    std::uint32_t col, std::uint32_t first, std::uint32_t last) {
  std::optional<ColType> type;
  // The 64-bit counter can step past the largest 32-bit row, so the loop ends even if `last` is
  // that row.
  for (std::uint64_t row = first; row <= last; ++row) {
    const auto t = cell_type(wb, sheet, static_cast<std::uint32_t>(row), col);
    if (!t) continue;
    // Two different types, or one cell of type Any, settle the column as Any and end the scan.
    // Blank cells were passed over above, and a column holding nothing else also gives Any.
    if (*t == ColType::Any || (type && *type != *t)) return ColType::Any;
    type = t;
  }
  return type.value_or(ColType::Any);
}

std::vector<ColType> column_types(const quarn_model::workbook::Workbook& wb, const quarn_model::sheet::Sheet& sheet,
                                  const RangeRef& block, std::uint32_t first_row) {
  std::vector<ColType> out;
  for (std::uint64_t col = block.start.col; col <= block.end.col; ++col)
    out.push_back(column_type(wb, sheet, static_cast<std::uint32_t>(col), first_row, block.end.row));
  return out;
}

bool all_any(const std::vector<ColType>& types) {
  return std::all_of(types.begin(), types.end(), [](ColType t) { return t == ColType::Any; });
}

// A column named by its letters ("D", "$D"), as the data commands take a key
// column; none for anything else.
std::optional<std::uint32_t> column_letters(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string_view text = uni::trim(value.get_ref<const std::string&>());
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return uni::is_ascii_alpha(c) || c == '$'; }))
    return std::nullopt;
  // Written as "D:D" the letters go through the normal range parser, which also turns away letters
  // beyond the last column.
  const auto whole = RangeRef::parse(fmt::format("{}:{}", text, text));
  if (!whole || !whole->is_whole_cols() || whole->start.col != whole->end.col) return std::nullopt;
  return whole->start.col;
}

// Key columns named by letter (a sort key's `column`, the columns of Remove
// Duplicates and Subtotal) are written as their offset in the command's
// range, which the data commands take too, once that range has been made
// relative to the block: run on a block in other columns, the keys follow it.
void key_columns_as_offsets(std::string_view id, const Json& recorded, Json& params) {
  const auto was = params::text_param(recorded, "range");
  const Json* now = params::member(params, "range");
  // Letters are kept when the range is missing or came through unchanged: a fixed range still has
  // its keys in the recorded columns.
  if (!was || now == nullptr || (now->is_string() && now->get_ref<const std::string&>() == *was)) return;
  const auto range = RangeRef::parse(*was);
  if (!range || range->is_whole_rows()) return;
  const auto offset = [&](Json& value) {
    // Offsets count from 0. In the range B2:E9 the key "D" becomes 2, and a column outside the
    // range keeps its letter. Values that are numbers already pass untouched, because
    // column_letters gives none for them.
    if (const auto col = column_letters(value); col && *col >= range->start.col && *col <= range->end.col)
      value = *col - range->start.col;
  };
  const auto each = [&](std::string_view key) {
    if (const auto it = params.find(key); it != params.end()) {
      if (it->is_array())
        for (Json& v : *it) offset(v);
      else
        offset(*it);
    }
  };
  if (id == "data.sort" || id == "data.sortAscending" || id == "data.sortDescending") {
    // Sorting left to right, the keys name rows.
    if (params::text_param(params, "orientation") == "columns") return;
    // A sort may name its column at the top or in the entries of `keys`; entries that aren't
    // objects are passed over.
    each("column");
    if (const auto keys = params.find("keys"); keys != params.end() && keys->is_array())
      for (Json& key : *keys)
        if (const auto c = key.is_object() ? key.find("column") : key.end(); key.is_object() && c != key.end())
          offset(*c);
  } else if (id == "data.removeDuplicates") {
    each("columns");
  } else if (id == "data.subtotal") {
    each("groupBy");
    each("columns");
  }
}

}  // namespace

std::string token(const RangeRef& block, std::uint32_t left, std::uint32_t right) {
  const auto first = static_cast<std::int64_t>(left) - static_cast<std::int64_t>(block.start.col) + 1;
  if (left == right) return fmt::format("col({})", first);
  // With a block starting in column B, columns C to D give "cols(2..3)". Both callers pass columns
  // inside the block, so the positions start at 1.
  return fmt::format("cols({}..{})", first, static_cast<std::int64_t>(right) - block.start.col + 1);
}

Json literal(const Json& value, std::optional<std::string_view> key) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (key && resolve::is_ref_key(*key)) {
      // Only "Input" is tested as an input name. The words reads_as_token knows by itself (row,
      // column, output and the "name:" prefix) are caught as well.
      static const std::vector<std::string> kInput = {"Input"};
      if (has_braces(text) || resolve::reads_as_token(text, kInput)) return Json{{"$text", text}};
      return value;
    }
    if (!has_braces(text)) return value;
    std::string out;
    out.reserve(text.size() + 4);
    for (std::size_t i = 0; i < text.size();) {
      // "{{A1}}" becomes "{{{{A1}}", and interpolate turns it back into "{{A1}}" when the macro
      // runs. The closing pair needs no mark.
      if (text.compare(i, 2, "{{") == 0) {
        out += "{{{{";
        i += 2;
      } else {
        out += text[i++];
      }
    }
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    // Elements take the key of their array, so each text in a list under "ranges" is treated as a
    // reference. relative and resolve::walk do the same.
    for (const auto& e : value) out.push_back(literal(e, key));
    return out;
  }
  if (value.is_object()) {
    Json out = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = literal(it.value(), it.key());
    return out;
  }
  return value;
}

Json relative(const Json& value, const RangeRef& block, std::string_view start_sheet, bool same_sheet,
              bool& changed, std::optional<std::string_view> key) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (key && resolve::is_ref_key(*key)) return reference_text(text, block, start_sheet, same_sheet, changed);
    // A formula is rewritten only for a block of two or more cells, so references to a single
    // starting cell stay fixed in formulas, though they become tokens under reference keys.
    if (same_sheet && text.starts_with('=') && block.cell_count() >= 2) return formula_text(text, block, changed);
    return value;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& e : value) out.push_back(relative(e, block, start_sheet, same_sheet, changed, key));
    return out;
  }
  if (value.is_object()) {
    // Text that literal has marked must stay as recorded; going into the object could still
    // rewrite one that starts with "=".
    if (value.size() == 1 && value.contains("$text")) return value;
    const auto range = value.find("range");
    // A comma list in `range` stays fixed, so the active cell beside it must stay fixed too.
    // Otherwise it could move out of the ranges it belongs to.
    const bool areas = range != value.end() && range->is_string() &&
                       range->get_ref<const std::string&>().find(',') != std::string::npos;
    Json out = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (areas && it.key() == "active") out[it.key()] = it.value();
      else out[it.key()] = relative(it.value(), block, start_sheet, same_sheet, changed, it.key());
    }
    return out;
  }
  return value;
}

NamedInput infer_input(const quarn_model::workbook::Workbook& workbook, std::size_t sheet, const RangeRef& block) {
  NamedInput in;
  if (block.cell_count() == 1) {
    in.kind = InputKind::Cell;
    in.rows[0] = in.rows[1] = in.cols[0] = in.cols[1] = 1;
    return in;
  }
  in.kind = InputKind::Range;
  in.rows[0] = 1;
  in.rows[1] = 0;
  // The width is fixed to the block's, while the row numbers don't take over its height.
  in.cols[0] = in.cols[1] = static_cast<std::uint32_t>(block.width());
  const auto* s = sheet < workbook.sheet_count() ? workbook.sheet(sheet) : nullptr;
  // A missing sheet or a block too large to read still gives a usable input, just without header
  // or types.
  if (s == nullptr || block.cell_count() > kMaxInferCells) return in;
  // A header needs at least two rows and a non-empty text in each cell of the first one; the first
  // cell that fails ends the loop.
  bool header = block.height() >= 2;
  for (std::uint64_t col = block.start.col; header && col <= block.end.col; ++col) {
    const auto v = s->value(block.start.row, static_cast<std::uint32_t>(col));
    header = v.is_text() && !v.as_text().empty();
  }
  if (header) {
    auto below = column_types(workbook, *s, block, block.start.row + 1);
    // Text headings over nothing but text can't be told from data, so one column below must have a
    // definite other type. "Name" and "Qty" over "Pen" and 3 make a header; over "Pen" and "Blue"
    // they count as data.
    if (std::any_of(below.begin(), below.end(), [](ColType t) { return t != ColType::Text && t != ColType::Any; })) {
      in.header = true;
      in.col_types = std::move(below);
      return in;
    }
  }
  in.col_types = column_types(workbook, *s, block, block.start.row);
  // A list holding only Any says nothing about the columns, so it is left empty.
  if (all_any(in.col_types)) in.col_types.clear();
  return in;
}

record::RanList inline_steps(const quarn_model::macros::Steps& steps) {
  record::RanList out;
  for (const auto& step : steps)
    if (const auto* c = std::get_if<quarn_model::macros::CommandStep>(&step.kind); c && step.enabled)
      out.emplace_back(c->id, c->params);
  return out;
}

Converted convert(std::string name, const RecordingStart& start, std::span<const RecordedStep> entries,
                  const std::map<std::size_t, record::RanList>& ran) {
  Converted out;
  auto list = candidates(start, entries, ran, out);
  auto steps = items(start, list);
  collapse(steps);
  const RangeRef block = start.block();
  // One flag for all steps: it is set by the first rewritten reference and not cleared again.
  bool changed = false;
  out.macro.steps.reserve(steps.size());
  for (auto& item : steps) {
    Json params;
    // Commands from a macro run keep their parameters as they are, tokens included. literal would
    // mark those tokens as plain text.
    if (item.origin == Origin::Macro) {
      params = std::move(item.params);
    } else {
      params = literal(item.params, std::nullopt);
      // Script commands are marked as literal but stay fixed. The sheet and selection steps added
      // by items count as Recorded, so they become relative too.
      if (item.origin == Origin::Recorded && start.relative) {
        params = relative(params, block, start.sheet_name, on_start_sheet(item, start), changed, std::nullopt);
        // Needs the recorded parameters beside the rewritten ones to see whether the range
        // changed, so item.params must not be moved from before this.
        if (params.is_object() && item.params.is_object()) key_columns_as_offsets(item.id, item.params, params);
      }
    }
    out.macro.steps.push_back(quarn_model::macros::Step::command(std::move(item.id), std::move(params)));
  }
  out.macro.name = std::move(name);
  // Without a rewritten reference no step uses the input, and the macro runs without asking for
  // one.
  if (start.relative && changed) out.macro.inputs.push_back(start.input.value_or(NamedInput{}));
  return out;
}

}  // namespace quarn_engine::macros::recorder
