/*
 * Learns a text transformation from the filled cells of one column and applies it to the empty
 * cells beside the same block of source rows. The command resolves the sheet and anchor, then runs
 * the fill inside one transaction. The fill finds the block, splits its rows into examples and
 * targets, and builds two candidate programs from the first example. These are checked against all
 * the examples before any cell is written. Building and applying both cut the source text with
 * `tokens`, so a stored token index means the same thing in both places.
 */
#include "engine/cmd/edit/flash_fill.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/addr.h"
#include "core/try.h"
#include "core/unicode.h"
#include "core/value.h"
#include "engine/base/display.h"
#include "engine/params.h"
#include "engine/session_fwd.h"
#include "engine/transaction.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::fill {

namespace {

namespace unicode = quarn_core::unicode;
using quarn_core::Value;
using quarn_core::addr::kLastRow;
using quarn_model::cell::Cell;
using quarn_model::sheet::Sheet;

bool token_char(char32_t c) { return c == U'\'' || unicode::is_alphabetic(c) || unicode::is_numeric(c); }

// Case mapping can turn one character into as many as three, so the buffer has room for three and
// `n` tells how many to append.
void append_mapped(std::string& out, char32_t c, bool upper) {
  char32_t mapped[3];
  const int n = upper ? unicode::to_upper(c, mapped) : unicode::to_lower(c, mapped);
  for (int i = 0; i < n; ++i) unicode::append_utf8(out, mapped[i]);
}

// The first character of a text, as its own text.
std::string_view first_char(std::string_view text) {
  // `decode` moves `i` past one encoded character, so the cut does not split a multi-byte one.
  std::size_t i = 0;
  (void)unicode::decode(text, i);
  return text.substr(0, i);
}

// The order decides ties, because a later form replaces an earlier one only when it is strictly
// longer. For the token "a" and the output "A", Upper and Title both fit and Upper is kept.
constexpr Case kForms[] = {Case::AsIs, Case::Upper, Case::Lower, Case::Title};

// One candidate program: token indices from the front (0..n-1) or, with
// `from_end`, from the back (-n..-1).
Program synthesize(const std::vector<std::string>& toks, std::string_view out, bool from_end) {
  // Walks the output greedily from left to right, explaining each position by a whole token if
  // possible, else by an initial, else by one literal character. With the tokens Ann and Lee and
  // the output "A. Lee", the pieces are initial 0, literal ". " and token 1; with `from_end` the
  // indices are -2 and -1.
  Program p;
  const auto n = static_cast<std::int32_t>(toks.size());
  auto number = [&](std::size_t i) { return from_end ? static_cast<std::int32_t>(i) - n : static_cast<std::int32_t>(i); };
  std::size_t pos = 0;
  // If the step limit ends the loop early, the program covers only the start of the output.
  // `learn` then rejects it, since it cannot reproduce the example it was built from.
  for (int steps = 0; pos < out.size() && steps < kMaxSteps; ++steps) {
    const std::string_view rest = out.substr(pos);
    std::optional<Piece> found;
    std::size_t length = 0;
    for (std::size_t i = 0; i < toks.size(); ++i)
      for (Case c : kForms) {
        const std::string form = apply_case(toks[i], c);
        // The longest match wins: with the tokens An and Anna, the output "Anna" becomes the
        // second token, not the first one followed by literal text.
        if (form.size() > length && rest.starts_with(form)) {
          found = Piece::token(number(i), c);
          length = form.size();
        }
      }
    if (!found) {
      for (std::size_t i = 0; i < toks.size() && !found; ++i)
        for (Case c : {Case::AsIs, Case::Upper, Case::Lower}) {
          const std::string form = apply_case(first_char(toks[i]), c);
          if (!form.empty() && rest.starts_with(form)) {
            found = Piece::initial(number(i), c);
            length = form.size();
            break;
          }
        }
    }
    if (found) {
      p.pieces.push_back(std::move(*found));
      pos += length;
      continue;
    }
    std::size_t next = pos;
    (void)unicode::decode(out, next);
    const std::string_view ch = out.substr(pos, next - pos);
    if (!p.pieces.empty() && p.pieces.back().kind == Piece::Kind::Literal) p.pieces.back().text += ch;
    else p.pieces.push_back(Piece::literal(std::string(ch)));
    pos = next;
  }
  return p;
}

bool is_empty_at(const Sheet& s, std::uint32_t row, std::uint32_t col) {
  const Value* v = s.value_ref(row, col);
  return v == nullptr || v->is_empty();
}

}  // namespace

std::vector<std::string> tokens(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // `at` is where the current character starts and `i` where the next one does. A separator closes
  // the run before it and moves `start` past itself, so adjacent separators give no empty token:
  // "Lee, Ann" yields Lee and Ann.
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    if (!token_char(unicode::decode(text, i))) {
      if (at > start) out.emplace_back(text.substr(start, at - start));
      start = i;
    }
  }
  if (text.size() > start) out.emplace_back(text.substr(start));
  return out;
}

std::string apply_case(std::string_view text, Case c) {
  switch (c) {
    case Case::AsIs:
      return std::string(text);
    case Case::Upper:
      return unicode::upper(text);
    case Case::Lower:
      return unicode::lower(text);
    case Case::Title: {
      std::string out;
      bool first = true;
      for (std::size_t i = 0; i < text.size();) {
        append_mapped(out, unicode::decode(text, i), first);
        first = false;
      }
      return out;
    }
  }
  return std::string(text);
}

std::optional<std::string> Program::apply(std::string_view input) const {
  const auto toks = tokens(input);
  const auto n = static_cast<std::int64_t>(toks.size());
  std::string out;
  for (const Piece& p : pieces) {
    if (p.kind == Piece::Kind::Literal) {
      out += p.text;
      continue;
    }
    // A negative index counts from the end: with three tokens, -1 becomes 2. An input with too few
    // tokens gives no result at all, not a partial text.
    const std::int64_t i = p.index < 0 ? n + p.index : p.index;
    if (i < 0 || i >= n) return std::nullopt;
    const std::string& tok = toks[static_cast<std::size_t>(i)];
    out += apply_case(p.kind == Piece::Kind::Token ? std::string_view(tok) : first_char(tok), p.letter_case);
  }
  return out;
}

std::vector<Program> candidates(std::string_view input, std::string_view output) {
  const auto toks = tokens(input);
  // Both special cases return the same program twice, so callers get two candidates whatever the
  // input.
  if (output.empty()) return {Program{}, Program{}};
  if (toks.empty()) {
    const Program one{{Piece::literal(std::string(output))}};
    return {one, one};
  }
  return {synthesize(toks, output, false), synthesize(toks, output, true)};
}

std::optional<Program> learn(std::span<const Program> programs, std::span<const Example> examples) {
  // Counting from the front wins when both candidates fit. From "Ann Lee" giving "Lee" alone,
  // token 1 is learned and "Ann May Lee" would yield May; a second example "Ann May Lee" giving
  // "Lee" rules that out and selects token -1.
  for (const Program& p : programs) {
    const bool all = std::all_of(examples.begin(), examples.end(), [&](const Example& e) {
      const auto got = p.apply(e.first);
      return got && *got == e.second;
    });
    if (all) return p;
  }
  return std::nullopt;
}

Result<std::uint64_t> flash_fill(tx::Ctx& ctx, std::size_t index, std::uint32_t row, std::uint32_t col) {
  const Sheet* sheet = ctx.workbook.sheet(index);
  if (sheet == nullptr || col == 0) return 0;
  const std::uint32_t source = col - 1;
  // The block is the unbroken run of non-empty source cells around the anchor row; the first empty
  // cell in either direction ends it.
  std::uint32_t top = row;
  while (top > 0 && !is_empty_at(*sheet, top - 1, source)) --top;
  // The sum is formed in 64 bits and capped at the last row, so `bottom + 1` in the next loop
  // stays on the sheet.
  const std::uint64_t limit = std::min<std::uint64_t>(kLastRow, std::uint64_t{top} + kMaxBlockRows);
  std::uint32_t bottom = row;
  while (bottom < limit && !is_empty_at(*sheet, bottom + 1, source)) ++bottom;

  const auto text = [&](std::uint32_t r, std::uint32_t c) { return display::cell_text(ctx.workbook, *sheet, r, c); };
  std::vector<Example> examples;
  std::vector<std::pair<std::uint32_t, std::string>> targets;
  for (std::uint32_t r = top;; ++r) {
    if (is_empty_at(*sheet, r, col)) targets.emplace_back(r, text(r, source));
    else examples.emplace_back(text(r, source), text(r, col));
    if (r == bottom) break;
  }
  if (examples.empty() || targets.empty()) return 0;
  const auto programs = candidates(examples.front().first, examples.front().second);
  const auto program = learn(programs, examples);
  if (!program) return 0;

  // Every filled cell takes the style that the target column has in the block's top row.
  const auto style = sheet->style_id(top, col);
  auto s = ctx.sheet_mut(index);
  QUARN_TRY(s);
  std::uint64_t filled = 0;
  for (const auto& [r, input] : targets) {
    auto out = program->apply(input);
    // A row whose source has too few tokens stays empty and is not counted.
    if (!out) continue;
    (*s)->set_cell(r, col, Cell(Value::text(*out), style));
    ctx.touch(index, quarn_core::CellRef{r, col});
    ++filled;
  }
  return filled;
}

}  // namespace quarn_engine::fill

namespace quarn_engine::cmd::edit::fill {

Result<Json> flash_fill(Session& session, const Json& params) {
  auto sheet = params::target_sheet(session, params);
  QUARN_TRY(sheet);
  auto ranges = params::target_ranges(session, params);
  QUARN_TRY(ranges);
  const quarn_core::CellRef anchor = ranges->empty() ? quarn_core::CellRef{} : ranges->front().start;
  const std::size_t index = *sheet;
  // Failing inside the body leaves the document untouched.
  auto filled = tx::edit(session, [&](tx::Ctx& ctx) -> Result<std::uint64_t> {
    auto n = quarn_engine::fill::flash_fill(ctx, index, anchor.row, anchor.col);
    // Filling nothing is turned into an error here, whether the cause is an anchor in the first
    // column, a lack of examples or targets, or no program that fits.
    if (n && *n == 0) return std::unexpected(EngineError::message(std::string(kNoPattern)));
    return n;
  });
  QUARN_TRY(filled);
  return Json{{"filled", *filled}};
}

}  // namespace quarn_engine::cmd::edit::fill
