/*
 * Resolves token texts such as "Input.col(2).below" to a place on a sheet and writes the A1 text
 * into a step's parameters. walk goes through the parameters: a text under a reference key that
 * looks like a token goes to resolve_token, other texts go to interpolate, which hands each
 * "{{...}}" part to resolve_ref. resolve_token picks a starting place from an input, the output
 * anchor, the repeat or a name, then applies the methods from left to right, each to the place the
 * last one left. The first error ends the work and is passed up.
 */
#include "engine/macros/resolve.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/try.h"
#include "core/unicode.h"
#include "engine/base/display.h"
#include "model/sheet.h"

namespace quarn_engine::macros::resolve {

namespace {

namespace uc = quarn_core::unicode;
using quarn_core::CellRef;
using quarn_core::addr::kLastCol;
using quarn_core::addr::kLastRow;
using Json = nlohmann::json;

ResolveError invalid(std::string message) { return {std::move(message), ResolveError::Kind::Invalid}; }
// Keeps running off the grid apart from a malformed token, so a caller can tell a block placed too
// near the edge from a mistake in the macro.
ResolveError edge(std::string message) { return {std::move(message), ResolveError::Kind::Edge}; }

bool ident_char(char32_t c) { return c == U'_' || uc::is_alphabetic(c) || uc::is_numeric(c); }

// The prefix is 5 bytes long, and resolve_token steps over it with that same number.
bool starts_with_name_prefix(std::string_view t) {
  return t.size() >= 5 && uc::eq_ignore_ascii_case(t.substr(0, 5), "name:");
}

// name_end uses this list to see where a name stops and its methods begin. A method added to
// apply_method has to be added here and in kMethodList, which only feeds the error text.
constexpr std::array<std::string_view, 10> kMethods = {"col",  "row",    "cols",  "rows",  "cell",
                                                       "data", "offset", "resize", "below", "right"};
constexpr std::string_view kMethodList = "col, row, cols, rows, cell, offset, resize, data, below, right";

bool is_method(std::string_view s) {
  return std::any_of(kMethods.begin(), kMethods.end(), [&](auto m) { return uc::eq_ignore_ascii_case(m, s); });
}

// The leading identifier of a text and what follows it.
std::pair<std::string_view, std::string_view> leading_ident(std::string_view t) {
  std::size_t i = 0;
  while (i < t.size()) {
    std::size_t j = i;
    if (!ident_char(uc::decode(t, j))) break;
    // Moves on only after a whole character was accepted, so the split can't fall inside a
    // multi-byte one.
    i = j;
  }
  return {t.substr(0, i), t.substr(i)};
}

// Looks at the leading word only, not at what follows. "Input.foo" has the shape of a token for an
// input named Input, and its unknown method is reported later by resolve_token.
bool token_shape(std::string_view text, const auto& has_input) {
  const std::string_view t = uc::trim(text);
  if (starts_with_name_prefix(t)) return true;
  const auto [id, rest] = leading_ident(t);
  if (id.empty()) return false;
  // "Output!A1" is a reference to a sheet called Output, not the output anchor.
  if (const auto r = uc::trim(rest); !r.empty() && r.front() == '!') return false;
  if (uc::eq_ignore_ascii_case(id, "row") || uc::eq_ignore_ascii_case(id, "column") ||
      uc::eq_ignore_ascii_case(id, "output"))
    return true;
  return has_input(id);
}

// Row and column numbers checked against the grid, top-left first.
Resolved<RangeRef> on_grid(std::int64_t r0, std::int64_t c0, std::int64_t r1, std::int64_t c1, std::string_view t) {
  // The numbers count from 0 and come in signed and 64 bits wide, so a place above or left of the
  // sheet shows up as negative instead of wrapping.
  auto check = [&](std::int64_t r, std::int64_t c) -> std::optional<ResolveError> {
    if (r < 0) return edge(fmt::format("'{}' runs past the top of the sheet.", t));
    if (r > kLastRow) return edge(fmt::format("'{}' runs past the last row of the sheet.", t));
    if (c < 0 || c > kLastCol) return edge(fmt::format("'{}' runs past the edge of the sheet.", t));
    return std::nullopt;
  };
  if (auto e = check(r0, c0)) return std::unexpected(*e);
  if (auto e = check(r1, c1)) return std::unexpected(*e);
  return RangeRef::make(CellRef{static_cast<std::uint32_t>(r0), static_cast<std::uint32_t>(c0)},
                        CellRef{static_cast<std::uint32_t>(r1), static_cast<std::uint32_t>(c1)});
}

struct Arg {
  enum class Kind { Int, Range, Text } kind = Kind::Int;
  std::int64_t n = 0;
  // An open end stays empty: "2.." sets only `from`, and ".." sets neither. apply_method fills the
  // gaps with 1 and with the range's height or width.
  std::optional<std::int64_t> from, to;
  std::string text;
};

// The cursor over one token's text.
class Parser {
 public:
  // Keeps only a view, so the token's text must outlive the parser.
  Parser(std::string_view text) : s_(text) {}
  bool at_end() const { return i_ >= s_.size(); }
  char peek() const { return at_end() ? '\0' : s_[i_]; }
  // Clamped because advance doesn't compare its step with the end of the text.
  std::string_view rest() const { return s_.substr(std::min(i_, s_.size())); }
  void advance(std::size_t n) { i_ += n; }
  void skip_ws() {
    while (i_ < s_.size()) {
      std::size_t j = i_;
      if (!uc::is_white_space(uc::decode(s_, j))) break;
      i_ = j;
    }
  }
  std::string_view ident() {
    skip_ws();
    const std::size_t a = i_;
    while (i_ < s_.size()) {
      std::size_t j = i_;
      if (!ident_char(uc::decode(s_, j))) break;
      i_ = j;
    }
    return s_.substr(a, i_ - a);
  }
  // An optional "-" and 1 to 9 ASCII digits; none (position unchanged) when
  // no digit follows; `bad` when the digits run longer.
  std::optional<std::int64_t> integer(bool& bad) {
    skip_ws();
    std::size_t j = i_;
    bool neg = false;
    if (j < s_.size() && s_[j] == '-') {
      neg = true;
      ++j;
    }
    const std::size_t d0 = j;
    while (j < s_.size() && uc::is_ascii_digit(s_[j])) ++j;
    const std::size_t digits = j - d0;
    if (digits == 0) {
      // A lone "-" is an error rather than a missing number, else "-..3" would pass as a range
      // with an open start.
      if (neg) bad = true;
      return std::nullopt;
    }
    // Nine digits keep each number below 1,000,000,000, so the 64-bit sums in apply_method can't
    // overflow.
    if (digits > 9) {
      bad = true;
      return std::nullopt;
    }
    std::int64_t v = 0;
    for (std::size_t k = d0; k < j; ++k) v = v * 10 + (s_[k] - '0');
    i_ = j;
    return neg ? -v : v;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

// The argument list after "(": up to ")" included.
Resolved<std::vector<Arg>> read_args(Parser& p, std::string_view t) {
  std::vector<Arg> args;
  p.skip_ws();
  // "()" gives the same empty list as no brackets at all. After a comma an argument must follow,
  // so "cell(1,)" fails with "expected a whole number".
  if (p.peek() == ')') {
    p.advance(1);
    return args;
  }
  for (;;) {
    if (args.size() == 4) return std::unexpected(invalid(fmt::format("'{}': too many arguments.", t)));
    p.skip_ws();
    Arg a;
    if (p.peek() == '"') {
      // The text ends at the next quote. There is no escape for one, so a heading that contains a
      // quote can't be written here.
      const std::string_view r = p.rest().substr(1);
      const auto q = r.find('"');
      if (q == std::string_view::npos) return std::unexpected(invalid(fmt::format("'{}': a quote isn't closed.", t)));
      a.kind = Arg::Kind::Text;
      a.text = std::string(r.substr(0, q));
      // Steps over the text and both of its quotes.
      p.advance(q + 2);
    } else {
      bool bad = false;
      auto first = p.integer(bad);
      if (bad) return std::unexpected(invalid(fmt::format("'{}': expected a whole number.", t)));
      // ".." has to follow the first number directly: "1.. 3" is read, but "1 ..3" stops at the
      // space and fails below for want of a comma or bracket.
      if (p.rest().starts_with("..")) {
        p.advance(2);
        a.kind = Arg::Kind::Range;
        a.from = first;
        a.to = p.integer(bad);
        if (bad) return std::unexpected(invalid(fmt::format("'{}': expected a whole number.", t)));
      } else if (first) {
        a.n = *first;
      } else {
        return std::unexpected(invalid(fmt::format("'{}': expected a whole number.", t)));
      }
    }
    args.push_back(std::move(a));
    p.skip_ws();
    if (p.peek() == ',') {
      p.advance(1);
      continue;
    }
    if (p.peek() == ')') {
      p.advance(1);
      return args;
    }
    return std::unexpected(invalid(fmt::format("'{}': expected ',' or ')'.", t)));
  }
}

// The count and the kinds must match exactly. apply_method uses this to choose a method's form, so
// col(2) and col("Qty") are two separate cases.
bool args_are(const std::vector<Arg>& args, std::initializer_list<Arg::Kind> kinds) {
  if (args.size() != kinds.size()) return false;
  std::size_t i = 0;
  for (auto k : kinds)
    if (args[i++].kind != k) return false;
  return true;
}

// The current place of a token and its two marks.
struct Cursor {
  Place place;
  // The place still begins with the input's header row, which `data` would cut off.
  bool data_mark = false;
  // The place still has the input's columns, so col("title") may look a heading up.
  bool title_mark = false;
  std::uint32_t header_row = 0;  // the first row of the input's own range
};

Resolved<Place> apply_method(const Cursor& cur, std::string_view method, const std::vector<Arg>& args,
                             const Workbook& wb, std::string_view t) {
  using K = Arg::Kind;
  const RangeRef& r = cur.place.range;
  const auto rows = static_cast<std::int64_t>(r.height());
  const auto cols = static_cast<std::int64_t>(r.width());
  const std::int64_t top = r.start.row, left = r.start.col;
  // Passes an error on, or puts the new range on the current sheet: no method leads to another
  // sheet.
  auto with = [&](Resolved<RangeRef> rr) -> Resolved<Place> {
    QUARN_TRY(rr);
    return Place{*rr, cur.place.sheet};
  };
  auto is = [&](std::string_view m) { return uc::eq_ignore_ascii_case(method, m); };
  auto count_error = [&] { return std::unexpected(invalid(fmt::format("'{}': the count must be at least 1.", t))); };
  // col, row, cols and rows go through sub and can't leave the current range. cell, offset,
  // resize, below and right go through on_grid and are held only by the sheet's edges.
  if (is("col") && args_are(args, {K::Int})) return with(sub(r, std::nullopt, Bounds{args[0].n, args[0].n}, t));
  if (is("col") && args_are(args, {K::Text})) {
    if (!cur.title_mark)
      return std::unexpected(invalid(
          fmt::format("'{}': col(\"{}\") needs an input with a header row; use col(n).", t, args[0].text)));
    // The heading is read from header_row, not from the first row of the current range. So
    // "Input.data.col("Qty")" still finds it after `data` has cut that row off.
    const auto c = header_col(wb, cur.place.sheet, cur.header_row, r.start.col, r.end.col, args[0].text);
    if (!c) return std::unexpected(invalid(fmt::format("'{}': no column is headed '{}'.", t, args[0].text)));
    return Place{RangeRef::make({r.start.row, *c}, {r.end.row, *c}), cur.place.sheet};
  }
  if (is("row") && args_are(args, {K::Int})) return with(sub(r, Bounds{args[0].n, args[0].n}, std::nullopt, t));
  if (is("cols") && args_are(args, {K::Range}))
    return with(sub(r, std::nullopt, Bounds{args[0].from.value_or(1), args[0].to.value_or(cols)}, t));
  if (is("rows") && args_are(args, {K::Range}))
    return with(sub(r, Bounds{args[0].from.value_or(1), args[0].to.value_or(rows)}, std::nullopt, t));
  if (is("cell") && args_are(args, {K::Int, K::Int})) {
    // cell(1,1) is the top-left cell. From a range starting at B2, cell(0,1) is B1 and cell(4,4)
    // is E5, whatever the range's size.
    const std::int64_t rr = top + args[0].n - 1, cc = left + args[1].n - 1;
    return with(on_grid(rr, cc, rr, cc, t));
  }
  if (is("data") && args.empty()) {
    // Without a header row to cut, the place comes back unchanged, so one token serves inputs with
    // and without a header.
    if (!cur.data_mark) return cur.place;
    if (rows < 2)
      return std::unexpected(invalid(fmt::format("'{}': the range is only a header row, with no data under it.", t)));
    return Place{RangeRef::make({r.start.row + 1, r.start.col}, r.end), cur.place.sheet};
  }
  if (is("below") && (args.empty() || args_are(args, {K::Int}))) {
    const std::int64_t n = args.empty() ? 1 : args[0].n;
    if (n < 1) return count_error();
    if (r.end.row >= kLastRow) return std::unexpected(edge(fmt::format("'{}' runs past the last row of the sheet.", t)));
    // Gives the rows under the range, not the range made longer: below(2) on A1:C10 is A11:C12.
    return with(on_grid(std::int64_t{r.end.row} + 1, left, std::int64_t{r.end.row} + n, r.end.col, t));
  }
  if (is("right") && (args.empty() || args_are(args, {K::Int}))) {
    const std::int64_t n = args.empty() ? 1 : args[0].n;
    if (n < 1) return count_error();
    if (r.end.col >= kLastCol) return std::unexpected(edge(fmt::format("'{}' runs past the edge of the sheet.", t)));
    // Likewise, right(2) on A1:C10 is D1:E10.
    return with(on_grid(top, std::int64_t{r.end.col} + 1, r.end.row, std::int64_t{r.end.col} + n, t));
  }
  if (is("offset") && args_are(args, {K::Int, K::Int})) {
    const std::int64_t dr = args[0].n, dc = args[1].n;
    // Both corners move by the same amount, so the size is kept. Negative numbers move up or left.
    return with(on_grid(top + dr, left + dc, std::int64_t{r.end.row} + dr, std::int64_t{r.end.col} + dc, t));
  }
  if (is("resize") && args_are(args, {K::Int, K::Int})) {
    if (args[0].n < 1 || args[1].n < 1)
      return std::unexpected(invalid(fmt::format("'{}': resize needs at least 1 row and 1 column.", t)));
    // The top-left cell stays and the size is replaced, so the result may be larger than the
    // range: resize(3,2) on B2 gives B2:C4.
    return with(on_grid(top, left, top + args[0].n - 1, left + args[1].n - 1, t));
  }
  // Reached by an unknown method and also by a known one whose arguments fit none of its forms,
  // such as cols(2), which needs a range like 2..3.
  return std::unexpected(
      invalid(fmt::format("'{}': '{}' with these arguments isn't a token method ({}).", t, method, kMethodList)));
}

// A name without a scope is seen from each sheet, one with a scope only from its own.
bool visible_name(const quarn_model::workbook::DefinedName& n, std::size_t current_sheet) {
  return !n.scope || *n.scope == current_sheet;
}

// `whole` is the reference as written, sheet included, and is used only in the error message.
Resolved<Place> in_sheet(const std::string& sheet, std::string_view ref, std::string_view whole,
                         const Workbook& wb) {
  const auto idx = wb.sheet_index(sheet);
  if (!idx) return std::unexpected(invalid(fmt::format("There is no sheet named '{}'.", sheet)));
  const auto range = RangeRef::parse(ref);
  if (!range) return std::unexpected(invalid(fmt::format("'{}' isn't a reference.", whole)));
  return Place{*range, *idx};
}

}  // namespace

std::string quote_sheet(std::string_view name) { return quarn_core::addr::quote_sheet(name); }

bool is_ref_key(std::string_view key) {
  static constexpr std::array<std::string_view, 24> kKeys = {
      "active", "anchor",  "area",   "areas",     "at",       "cell",      "cells",       "changing",
      "copyTo", "destination", "from", "fromCell", "location", "objective", "over",        "range",
      "ranges", "reference",   "resultCells", "source", "sources", "target", "to", "variables"};
  if (std::any_of(kKeys.begin(), kKeys.end(), [&](auto k) { return uc::eq_ignore_ascii_case(k, key); })) return true;
  const std::string lower = uc::ascii_lower(key);
  // Beyond the fixed list the ending of a key decides, without regard to case, so "outputRange"
  // counts as well. The recorder asks this same function, which keeps recording and running agreed
  // on which texts are references.
  for (std::string_view end : {"cell", "cells", "range", "ranges", "ref"})
    if (std::string_view(lower).ends_with(end)) return true;
  return false;
}

bool is_token(std::string_view text, const RunScope& ctx) {
  return token_shape(text, [&](std::string_view id) {
    // Without inputs, only the built-in words and the "name:" prefix make a token.
    if (ctx.inputs == nullptr) return false;
    return std::any_of(ctx.inputs->begin(), ctx.inputs->end(),
                       [&](const InputPlace& in) { return uc::eq_ignore_ascii_case(in.name, id); });
  });
}

// The same test as is_token for a caller that has only names and no places. Both share
// token_shape, so text the recorder marks as literal is text a run would read as a token.
bool reads_as_token(std::string_view text, const std::vector<std::string>& input_names) {
  return token_shape(text, [&](std::string_view id) {
    return std::any_of(input_names.begin(), input_names.end(),
                       [&](const std::string& n) { return uc::eq_ignore_ascii_case(n, id); });
  });
}

Resolved<RangeRef> sub(const RangeRef& range, std::optional<Bounds> rows, std::optional<Bounds> cols,
                       std::string_view token) {
  const auto R = static_cast<std::int64_t>(range.height());
  const auto C = static_cast<std::int64_t>(range.width());
  // Bounds count from 1 and include both ends. A reversed pair such as 3..2 is rejected rather
  // than swapped, and a bound left out puts no limit on its direction.
  auto bad = [&](const std::optional<Bounds>& b, std::int64_t n) { return b && !(1 <= b->from && b->from <= b->to && b->to <= n); };
  if (bad(rows, R) || bad(cols, C))
    return std::unexpected(
        invalid(fmt::format("'{}' is outside the range it starts from ({} rows by {} columns).", token, R, C)));
  RangeRef out = range;
  if (rows) {
    // Rows 2..3 of B2:D10 give B3:D4: the start moves down by 2 - 1 and the end lies 3 - 1 below
    // the old start.
    out.start.row = range.start.row + static_cast<std::uint32_t>(rows->from - 1);
    out.end.row = range.start.row + static_cast<std::uint32_t>(rows->to - 1);
  }
  if (cols) {
    out.start.col = range.start.col + static_cast<std::uint32_t>(cols->from - 1);
    out.end.col = range.start.col + static_cast<std::uint32_t>(cols->to - 1);
  }
  return out;
}

std::optional<std::uint32_t> header_col(const Workbook& workbook, std::size_t sheet, std::uint32_t header_row,
                                        std::uint32_t first_col, std::uint32_t last_col, std::string_view title) {
  const auto* s = workbook.sheet(sheet);
  if (s == nullptr) return std::nullopt;
  const std::string_view want = uc::trim(title);
  for (std::uint32_t c = first_col; c <= last_col; ++c) {
    // Compares the text the cell shows, not its stored value, so a heading that is a number or
    // date is found by how it looks. Outer spaces and ASCII case don't count, and the leftmost
    // match wins.
    const std::string shown = display::value_text(workbook, *s, header_row, c);
    if (uc::eq_ignore_ascii_case(uc::trim(shown), want)) return c;
    if (c == kLastCol) break;
  }
  return std::nullopt;
}

std::size_t name_end(std::string_view text, const Workbook& workbook, std::size_t current_sheet) {
  std::size_t best = 0;
  bool found = false;
  // Names may contain dots, so the longest known name that ends at a dot or at the end of the text
  // is taken. With the names "Sales" and "Sales.North", "Sales.North.col" gives 11, not 5.
  auto consider = [&](std::string_view name) {
    if (name.empty() || name.size() > text.size() || name.size() < best) return;
    if (name.size() < text.size() && text[name.size()] != '.') return;
    if (!uc::eq_ignore_ascii_case(text.substr(0, name.size()), name)) return;
    best = name.size();
    found = true;
  };
  for (const auto& n : workbook.names)
    if (visible_name(n, current_sheet)) consider(n.name);
  for (const auto& sheet : workbook.sheets)
    for (const auto& t : std::as_const(sheet->tables)) consider(t.name);
  if (found) return best;
  // No known name fits, so the text is cut before the first part that is a method: "Foo.Bar.col"
  // gives 7. The error from `named` then speaks of "Foo.Bar" and not of the whole chain.
  for (std::size_t dot = text.find('.'); dot != std::string_view::npos; dot = text.find('.', dot + 1)) {
    const std::size_t next = text.find('.', dot + 1);
    const std::string_view seg = text.substr(dot + 1, next == std::string_view::npos ? std::string_view::npos : next - dot - 1);
    if (is_method(seg)) return dot;
  }
  return text.size();
}

Resolved<Place> named(std::string_view text, const Workbook& workbook, std::size_t current_sheet) {
  // Defined names are looked up before tables, so a name hides a table called the same.
  if (const auto* n = workbook.name(text, current_sheet)) {
    std::string_view f = uc::trim(n->formula);
    while (!f.empty() && f.front() == '=') f.remove_prefix(1);
    std::string ref;
    std::optional<std::size_t> sheet;
    if (const auto split = quarn_core::addr::split_sheet(f); split.sheet) {
      sheet = workbook.sheet_index(*split.sheet);
      ref = std::string(split.rest);
    } else {
      // A formula without a sheet is read on the sheet the name is scoped to, or else on the
      // current one.
      sheet = n->scope.value_or(current_sheet);
      ref = std::string(f);
    }
    // Done after the sheet was split off, so a "$" in a sheet's name is left alone.
    std::erase(ref, '$');
    const auto range = RangeRef::parse(ref);
    if (!sheet || !range) return std::unexpected(invalid(fmt::format("The name '{}' doesn't refer to a range.", text)));
    return Place{*range, *sheet};
  }
  if (const auto t = workbook.table(text)) {
    const auto& table = std::as_const(workbook.sheets[t->first]->tables)[t->second];
    // A table stands for its data rows only: A1:C10 with a header and a totals row gives A2:C9.
    // The signed type keeps the subtraction from wrapping, and a table without data rows fails the
    // comparison below.
    std::int64_t first = table.range.start.row, last = table.range.end.row;
    if (table.header_row) ++first;
    if (table.totals_row) --last;
    if (first > last) return std::unexpected(invalid(fmt::format("The table '{}' has no data rows.", text)));
    return Place{RangeRef::make({static_cast<std::uint32_t>(first), table.range.start.col},
                                {static_cast<std::uint32_t>(last), table.range.end.col}),
                 t->first};
  }
  return std::unexpected(invalid(fmt::format("There is no name or table called '{}'.", text)));
}

Resolved<Place> resolve_token(std::string_view text, const RunScope& ctx) {
  const std::string_view t = uc::trim(text);
  // The scope must carry a workbook; unlike the inputs, output and repeat, it isn't tested for
  // being there.
  const Workbook& wb = *ctx.workbook;
  Parser p(t);
  Cursor cur;
  if (starts_with_name_prefix(t)) {
    std::string_view after = t.substr(5);
    std::size_t len = 0;
    // Takes each character that could belong to a name, dots included, and so also the method
    // words up to the first bracket. name_end then decides where the name stops.
    while (len < after.size()) {
      std::size_t j = len;
      const char32_t c = uc::decode(after, j);
      if (!(c == U'.' || c == U'\\' || ident_char(c))) break;
      len = j;
    }
    const std::string_view candidate = after.substr(0, len);
    const std::size_t n = name_end(candidate, wb, ctx.current_sheet);
    // Zero comes from an empty text, or from one whose first dot already starts a method, as in
    // "Name:.col".
    if (n == 0) return std::unexpected(invalid("'Name:' needs a defined name after it."));
    auto place = named(candidate.substr(0, n), wb, ctx.current_sheet);
    QUARN_TRY(place);
    cur.place = *place;
    // For "Name:Sales.col(2)" the parser goes on 10 bytes in, at ".col(2)".
    p.advance(5 + n);
  } else {
    const std::string_view id = p.ident();
    // The built-in words are tested before the inputs, so an input called "Row" or "Output" can't
    // be reached by its name.
    if (uc::eq_ignore_ascii_case(id, "output")) {
      if (!ctx.output) return std::unexpected(invalid("'Output' is used, but the macro has no output anchor."));
      cur.place = *ctx.output;
    } else if (uc::eq_ignore_ascii_case(id, "row") || uc::eq_ignore_ascii_case(id, "column")) {
      if (!ctx.repeat)
        return std::unexpected(invalid(fmt::format("'{}' only means something inside a Repeat step.", id)));
      cur.place = ctx.repeat->place;
    } else {
      const InputPlace* in = nullptr;
      if (ctx.inputs != nullptr)
        for (const auto& i : *ctx.inputs)
          if (uc::eq_ignore_ascii_case(i.name, id)) {
            in = &i;
            break;
          }
      if (in == nullptr) return std::unexpected(invalid(fmt::format("'{}' isn't an input of this macro.", id)));
      cur.place = in->place;
      // Only inputs set the marks. From Output, a repeat or a name, `data` changes nothing and
      // col("title") is an error.
      cur.data_mark = cur.title_mark = in->header;
      cur.header_row = in->place.range.start.row;
    }
  }
  for (;;) {
    p.skip_ws();
    if (p.at_end()) return cur.place;
    if (p.peek() != '.')
      return std::unexpected(invalid(fmt::format("'{}' isn't a token: unexpected '{}'.", t, p.rest())));
    p.advance(1);
    const std::string_view method = p.ident();
    if (method.empty()) return std::unexpected(invalid(fmt::format("'{}': expected a method name after '.'.", t)));
    p.skip_ws();
    std::vector<Arg> args;
    // Brackets are optional, so ".below" and ".below()" mean the same.
    if (p.peek() == '(') {
      p.advance(1);
      auto a = read_args(p, t);
      QUARN_TRY(a);
      args = std::move(*a);
    }
    auto next = apply_method(cur, method, args, wb, t);
    QUARN_TRY(next);
    cur.place = *next;
    // The marks follow what the method did. col and cols keep the first row, so `data` still works
    // after them, but the headings no longer match the columns. `data` removes the header row yet
    // leaves its titles usable. The other methods may move the range anywhere, so both marks go.
    if (uc::eq_ignore_ascii_case(method, "col") || uc::eq_ignore_ascii_case(method, "cols")) {
      cur.title_mark = false;
    } else if (uc::eq_ignore_ascii_case(method, "data")) {
      cur.data_mark = false;
    } else {
      cur.data_mark = cur.title_mark = false;
    }
  }
}

Resolved<Place> resolve_ref(std::string_view text, const RunScope& ctx) {
  const std::string_view t = uc::trim(text);
  // The order settles what an unclear text means: a token wins over a cell reference, and a cell
  // reference over a defined name or table.
  if (is_token(t, ctx)) return resolve_token(t, ctx);
  if (const auto split = quarn_core::addr::split_sheet(t); split.sheet)
    return in_sheet(*split.sheet, split.rest, t, *ctx.workbook);
  if (const auto range = RangeRef::parse(t)) return Place{*range, ctx.current_sheet};
  return named(t, *ctx.workbook, ctx.current_sheet);
}

std::string a1(const Place& place, const RunScope& ctx) {
  // The sheet is named only when it isn't the current one, so the text stays right only while it
  // is used from that sheet.
  if (place.sheet == ctx.current_sheet) return place.range.a1();
  const auto* s = ctx.workbook->sheet(place.sheet);
  return quote_sheet(s ? std::string_view(s->name) : std::string_view()) + "!" + place.range.a1();
}

Resolved<std::string> interpolate(std::string_view text, const RunScope& ctx) {
  if (text.find("{{") == std::string_view::npos) return std::string(text);
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t open = text.find("{{", i);
    if (open == std::string_view::npos) break;
    out.append(text.substr(i, open - i));
    // Four braces stand for a literal "{{", which is how the recorder writes recorded ones. This
    // must be tested before looking for "}}", or the text after them would be resolved.
    if (text.substr(open, 4) == "{{{{") {
      out += "{{";
      i = open + 4;
      continue;
    }
    const std::size_t close = text.find("}}", open + 2);
    // An opening without a closing pair isn't an error: the rest of the text is copied as it
    // stands.
    if (close == std::string_view::npos) {
      i = open;
      break;
    }
    auto place = resolve_ref(text.substr(open + 2, close - open - 2), ctx);
    QUARN_TRY(place);
    // With Input at A1:C10 on the current sheet, "=SUM({{Input.col(2)}})" becomes "=SUM(B1:B10)".
    out += a1(*place, ctx);
    i = close + 2;
  }
  out.append(text.substr(std::min(i, text.size())));
  return out;
}

Resolved<Json> walk(const Json& value, const std::string* key, const RunScope& ctx, std::size_t depth) {
  // Limits the recursion: counted from 0, a value at depth 64 is still read and one at 65 is an
  // error.
  if (depth >= 65) return std::unexpected(invalid("The step's parameters nest too deeply."));
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (key != nullptr && is_ref_key(*key)) {
      static constexpr std::array<std::string_view, 10> kPlaceKeys = {
          "to", "at", "from", "area", "areas", "target", "source", "sources", "location", "destination"};
      const std::string_view tt = uc::trim(text);
      // Under these keys a bare "row" or "column" is an ordinary word that the command takes as
      // its value. With a method after it, as in "Row.cell(1,2)", it is still a token.
      const bool word = (uc::eq_ignore_ascii_case(tt, "row") || uc::eq_ignore_ascii_case(tt, "column")) &&
                        std::any_of(kPlaceKeys.begin(), kPlaceKeys.end(),
                                    [&](auto k) { return uc::eq_ignore_ascii_case(k, *key); });
      if (!word && is_token(text, ctx)) {
        auto place = resolve_token(text, ctx);
        QUARN_TRY(place);
        return Json(a1(*place, ctx));
      }
    }
    // Also takes texts under reference keys that aren't tokens: "B2:C3" holds no braces and comes
    // back unchanged.
    auto s = interpolate(text, ctx);
    QUARN_TRY(s);
    return Json(std::move(*s));
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& e : value) {
      auto r = walk(e, key, ctx, depth + 1);
      if (!r) return r;
      out.push_back(std::move(*r));
    }
    return out;
  }
  if (value.is_object()) {
    // Markers count only as an object's single member with a text value; beside other members
    // "$ref" and "$text" are ordinary keys.
    if (value.size() == 1) {
      const auto it = value.begin();
      if (it.value().is_string() && it.key() == "$ref") {
        // "$ref" resolves its text under any key and, unlike a plain text under a reference key,
        // also takes cell references and names.
        auto place = resolve_ref(it.value().get_ref<const std::string&>(), ctx);
        QUARN_TRY(place);
        return Json(a1(*place, ctx));
      }
      // The marked text replaces the object without being interpolated, which gives back what the
      // recorder's literal put in.
      if (it.value().is_string() && it.key() == "$text") return it.value();
    }
    Json out = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
      auto r = walk(it.value(), &it.key(), ctx, depth + 1);
      if (!r) return r;
      out[it.key()] = std::move(*r);
    }
    return out;
  }
  return value;
}

}  // namespace quarn_engine::macros::resolve
