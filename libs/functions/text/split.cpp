/*
 * Joins texts with delimiters and cuts them apart again. The cutting functions decode the text to
 * characters, let find_matches locate the delimiters and slice the original by the positions
 * found. When case is ignored, matching runs on a folded copy, which works because folding maps
 * each character to exactly one and so keeps positions equal. Pieces stay views into the decoded
 * text until they are encoded as UTF-8 for the result.
 */
#include "functions/text/split.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "functions/text/text.h"
#include "functions/util.h"

namespace quarn_functions::text::split {

namespace {

using util::Outcome;
using Err = std::unexpected<CellError>;
using Args = std::span<const Arg>;
using Text = std::expected<std::string, CellError>;
using Delims = std::expected<std::vector<std::string>, CellError>;

// Delimiters as character lists, folded when case is ignored.
std::vector<std::u32string> delimiter_chars(const std::vector<std::string>& ds, bool ignore_case) {
  std::vector<std::u32string> out;
  out.reserve(ds.size());
  for (const std::string& d : ds) out.push_back(ignore_case ? fold(d) : chars(d));
  return out;
}

bool any_nonempty(const std::vector<std::string>& ds) {
  return std::any_of(ds.begin(), ds.end(), [](const std::string& d) { return !d.empty(); });
}

// The pieces between the forward matches (the whole text without a
// non-empty delimiter).
std::vector<std::u32string_view> split_by(std::u32string_view text, std::u32string_view compared,
                                          const std::vector<std::u32string>& delims) {
  // Without this guard find_matches would report an empty match at every position and cut the text
  // into single characters. `text` and `compared` must have the same length. Neighbouring
  // delimiters leave an empty piece: "a,,b" gives "a", "" and "b".
  if (std::none_of(delims.begin(), delims.end(), [](const std::u32string& d) { return !d.empty(); }))
    return {text};
  std::vector<std::u32string_view> out;
  std::size_t prev = 0;
  for (const Match& m : find_matches(compared, delims, false)) {
    out.push_back(text.substr(prev, m.first - prev));
    prev = m.second;
  }
  out.push_back(text.substr(prev));
  return out;
}

// A match mode argument, present at position i (0 = exact, 1 = ignore case).
std::expected<bool, CellError> match_mode(Args args, std::size_t i) { return flag_arg(args, i); }

// Reads args[0] without a length test, so the function's minimum argument count must cover it.
Outcome textjoin(Args args) {
  const Delims delims = delimiters(args[0].value);
  if (!delims) return Err(delims.error());
  const std::expected<bool, CellError> ignore = util::boolean(args, 1);
  if (!ignore) return Err(ignore.error());
  std::string out;
  std::size_t items = 0;
  for (std::size_t i = 2; i < args.size(); ++i) {
    const util::ArrayView a = util::as_array(args[i].value);
    for (const Value& e : a.data()) {
      Text t = e.to_text();
      if (!t) return Err(t.error());
      // Skipped before items is raised, so an ignored item uses up no delimiter.
      if (*ignore && t->empty()) continue;
      // The delimiters are used in turn: with "-" and "/", joining a, b, c and d gives "a-b/c-d".
      if (items > 0 && !delims->empty()) out += (*delims)[(items - 1) % delims->size()];
      out += *t;
      ++items;
      // Tested after each item so that a huge join stops early; check_len applies the limit in
      // characters at the end.
      if (out.size() > kMaxJoinBytes) return Err(CellError::Value);
    }
  }
  return check_len(std::move(out));
}

// Picks the nth delimiter, counted from the end when n is negative, and returns the text on one
// side of it. On "a-b-c" with "-", TEXTBEFORE gives "a" for 1 and "a-b" for -1.
Outcome text_before_after(Args args, bool before) {
  const Text t = util::text(args, 0);
  if (!t) return Err(t.error());
  const Delims delims = delimiters(args[1].value);
  if (!delims) return Err(delims.error());
  int64_t n = 1;
  if (!omitted(args, 2)) {
    const std::expected<int64_t, CellError> k = util::integer(args, 2);
    if (!k) return Err(k.error());
    n = *k;
  }
  int64_t mode = 0;
  if (args.size() >= 4) {
    const std::expected<int64_t, CellError> k = util::integer(args, 3);
    if (!k) return Err(k.error());
    mode = *k;
  }
  const std::expected<bool, CellError> match_end = util::opt_bool(args, 4, false);
  if (!match_end) return Err(match_end.error());
  if (n == 0 || (mode != 0 && mode != 1)) return Err(CellError::Value);
  const std::u32string text = chars(*t);
  const std::size_t len = text.size();
  const uint64_t magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  // An instance number beyond the text length is #VALUE!, not a missing match. The floor of 1 lets
  // an empty text accept 1 and -1.
  if (magnitude > std::max<uint64_t>(len, 1)) return Err(CellError::Value);
  const bool ignore_case = mode == 1;
  const std::u32string compared = ignore_case ? fold(*t) : std::u32string();
  std::vector<Match> m =
      find_matches(ignore_case ? compared : text, delimiter_chars(*delims, ignore_case), n < 0);
  // The far edge of the text counts as one more delimiter, unless an empty match already sits
  // there. For "a-b" and instance 2, the added match is [3, 3), so TEXTBEFORE returns "a-b" and
  // TEXTAFTER an empty text.
  if (*match_end) {
    if (n > 0 && (m.empty() || m.back().first != len)) m.emplace_back(len, len);
    if (n < 0 && (m.empty() || m.front().first != 0)) m.insert(m.begin(), Match{0, 0});
  }
  if (magnitude > m.size()) {
    // The fallback applies only when all six arguments were passed.
    if (args.size() == 6) return args[5].value.scalar();
    return Err(CellError::NA);
  }
  const Match& pick = n > 0 ? m[magnitude - 1] : m[m.size() - magnitude];
  const std::u32string_view v(text);
  return check_len(utf8(before ? v.substr(0, pick.first) : v.substr(pick.second)));
}

// Cuts the text into rows first, then each row into cells, and pads short rows to the widest.
// "a=1;b" with column delimiter "=" and row delimiter ";" gives a, 1 in the first row and b, #N/A
// in the second.
Outcome textsplit(Args args) {
  const Text t = util::text(args, 0);
  if (!t) return Err(t.error());
  std::vector<std::string> cols, rows;
  if (!omitted(args, 1)) {
    Delims d = delimiters(args[1].value);
    if (!d) return Err(d.error());
    cols = std::move(*d);
  }
  if (!omitted(args, 2)) {
    Delims d = delimiters(args[2].value);
    if (!d) return Err(d.error());
    rows = std::move(*d);
  }
  // At least one delimiter of either kind must be non-empty.
  if (!any_nonempty(cols) && !any_nonempty(rows)) return Err(CellError::Value);
  const std::expected<bool, CellError> ignore = util::opt_bool(args, 3, false);
  if (!ignore) return Err(ignore.error());
  bool ignore_case = false;
  if (args.size() >= 5) {
    const std::expected<bool, CellError> m = match_mode(args, 4);
    if (!m) return Err(m.error());
    ignore_case = *m;
  }
  const Value pad = args.size() < 6 || omitted(args, 5) ? Value::error(CellError::NA) : args[5].value.scalar();

  const std::u32string text = chars(*t);
  const std::u32string folded = ignore_case ? fold(*t) : std::u32string();
  const std::u32string_view compared = ignore_case ? std::u32string_view(folded) : std::u32string_view(text);
  const std::vector<std::u32string> row_delims = delimiter_chars(rows, ignore_case);
  const std::vector<std::u32string> col_delims = delimiter_chars(cols, ignore_case);
  // Rows cut from the compared text keep the positions of the original.
  std::vector<std::vector<std::u32string_view>> grid;
  std::size_t width = 1;
  for (const std::u32string_view cmp_row : split_by(compared, compared, row_delims)) {
    if (*ignore && cmp_row.empty()) continue;
    // The row is a view into compared, so the pointer difference is its character position, which
    // holds for the original text as well.
    const auto offset = static_cast<std::size_t>(cmp_row.data() - compared.data());
    const std::u32string_view orig_row = std::u32string_view(text).substr(offset, cmp_row.size());
    std::vector<std::u32string_view> cells = split_by(orig_row, cmp_row, col_delims);
    // Empty cells are dropped before the width is taken, and a row left without cells disappears.
    if (*ignore) {
      std::erase_if(cells, [](std::u32string_view c) { return c.empty(); });
      if (cells.empty()) continue;
    }
    width = std::max(width, cells.size());
    grid.push_back(std::move(cells));
  }
  // Reached when ignoring empties has removed every row.
  if (grid.empty()) return Err(CellError::Calc);
  // The product is checked for overflow and against the cell limit before memory is reserved for
  // it.
  const std::optional<std::size_t> total = util::checked_mul(grid.size(), width);
  if (!total || *total > util::kMaxResultCells) return Err(CellError::Num);
  std::vector<Value> values;
  values.reserve(*total);
  for (const auto& cells : grid) {
    for (const std::u32string_view c : cells) values.push_back(Value::text(utf8(c)));
    for (std::size_t k = cells.size(); k < width; ++k) values.push_back(pad);
  }
  return util::array_val(grid.size(), width, std::move(values));
}

}  // namespace

Delims delimiters(const Value& v) {
  const util::ArrayView a = util::as_array(v);
  std::vector<std::string> out;
  out.reserve(a.data().size());
  for (const Value& e : a.data()) {
    Text t = e.to_text();
    if (!t) return Err(t.error());
    out.push_back(std::move(*t));
  }
  return out;
}

// Matches never overlap, because the scan jumps over each one it takes. With "-" and "--" as
// delimiters, "a--b" has the single match [1, 3).
std::vector<Match> find_matches(std::u32string_view text, const std::vector<std::u32string>& delims,
                                bool from_end) {
  std::vector<std::u32string_view> ds;
  for (const std::u32string& d : delims)
    if (!d.empty()) ds.push_back(d);
  const std::size_t len = text.size();
  std::vector<Match> out;
  // Includes the position after the last character, so a text of two characters gives three empty
  // matches.
  if (ds.empty()) {
    out.reserve(len + 1);
    for (std::size_t i = 0; i <= len; ++i) out.emplace_back(i, i);
    return out;
  }
  if (!from_end) {
    for (std::size_t i = 0; i < len;) {
      std::size_t best = 0;
      for (const std::u32string_view d : ds)
        if (d.size() > best && text.substr(i).starts_with(d)) best = d.size();
      if (best == 0) {
        ++i;
        continue;
      }
      out.emplace_back(i, i + best);
      i += best;
    }
    return out;
  }
  // Scanning backward can pair characters differently: "aa" in "aaa" matches [1, 3) here but [0,
  // 2) going forward.
  for (std::size_t e = len; e > 0;) {
    std::size_t best = 0;
    for (const std::u32string_view d : ds)
      if (d.size() > best && text.substr(0, e).ends_with(d)) best = d.size();
    if (best == 0) {
      --e;
      continue;
    }
    out.emplace_back(e - best, e);
    e -= best;
  }
  // Put back in ascending order, so callers index the list the same way for either direction.
  std::reverse(out.begin(), out.end());
  return out;
}

Value h_textjoin(Args args, CallContext&) { return util::finish(textjoin(args)); }
Value h_textbefore(Args args, CallContext&) { return util::finish(text_before_after(args, true)); }
Value h_textafter(Args args, CallContext&) { return util::finish(text_before_after(args, false)); }
Value h_textsplit(Args args, CallContext&) { return util::finish(textsplit(args)); }

}  // namespace quarn_functions::text::split
