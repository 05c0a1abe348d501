#include "engine/cmd/data/text_columns.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "core/addr.h"
#include "core/try.h"
#include "core/unicode.h"
#include "core/value.h"
#include "engine/cmd/data/range.h"
#include "engine/params.h"
#include "engine/session_fwd.h"
#include "engine/transaction.h"
#include "engine/typed_input.h"
#include "model/cell.h"
#include "model/sheet.h"
#include "model/store.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::data::text_columns {

namespace {

namespace uni = quarn_core::unicode;
using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_core::addr::kLastCol;
using quarn_core::addr::kLastRow;
using quarn_model::cell::Cell;
using quarn_model::sheet::Sheet;

// How delimited text is split, settled once for all the texts of a call.
struct Delimiting {
  Delimiting(std::u32string_view delimiters_, bool consecutive_, char32_t qualifier_)
      : delimiters(delimiters_), consecutive(consecutive_), qualifier(qualifier_) {
    for (const char32_t d : delimiters)
      if (d < 0x80) marks[d] = true;
    if (qualifier < 0x80) marks[qualifier] = true;
  }
  bool is_delimiter(char32_t c) const { return delimiters.find(c) != std::u32string_view::npos; }

  std::u32string_view delimiters;
  bool consecutive;
  char32_t qualifier;
  std::array<bool, 0x80> marks{};  // ASCII characters that are a delimiter or the qualifier
};

// Calls `emit(piece)` for each delimited piece of `text`; `piece` is the
// caller's buffer, reused from one piece to the next. Characters that are
// neither a delimiter nor the qualifier join the piece a run at a time.
template <class Emit>
void each_delimited(std::string_view text, const Delimiting& d, std::string& piece, Emit&& emit) {
  piece.clear();
  bool quoted = false;
  bool after_delimiter = false;
  std::size_t run = 0;  // where the characters not yet in the piece start
  const auto take_run = [&](std::size_t to) {
    if (to == run) return;
    piece.append(text.substr(run, to - run));
    after_delimiter = false;
  };
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const auto byte = static_cast<unsigned char>(text[i]);
    char32_t c = byte;
    if (byte < 0x80) {
      ++i;
      if (!d.marks[byte]) continue;
    } else {
      c = uni::decode(text, i);
      if (c != d.qualifier && (quoted || !d.is_delimiter(c))) continue;
    }
    if (c == d.qualifier) {
      take_run(at);
      run = i;
      if (!quoted) {
        quoted = true;
        continue;
      }
      std::size_t next = i;
      if (next < text.size() && uni::decode(text, next) == d.qualifier) {
        piece.append(text.substr(at, i - at));
        i = next;
        run = i;
        continue;
      }
      quoted = false;
      continue;
    }
    if (quoted) continue;  // a delimiter inside quotes is part of the piece
    take_run(at);
    run = i;
    if (!d.consecutive || !after_delimiter) {
      emit(std::string_view(piece));
      piece.clear();
    }
    after_delimiter = true;
  }
  take_run(text.size());
  emit(std::string_view(piece));
}

// Sorted cut positions without repeats.
std::vector<std::uint64_t> sorted_cuts(std::vector<std::uint64_t> positions) {
  std::ranges::sort(positions);
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  return positions;
}

// Calls `emit(piece)` for each fixed-position piece of `text`, trimmed;
// `cuts` sorted without repeats.
template <class Emit>
void each_fixed(std::string_view text, const std::vector<std::uint64_t>& cuts, Emit&& emit) {
  std::size_t from = 0;
  std::uint64_t chars = 0;
  auto cut = cuts.begin();
  for (std::size_t i = 0; i < text.size();) {
    (void)uni::decode(text, i);
    ++chars;
    while (cut != cuts.end() && *cut < chars) ++cut;
    if (cut != cuts.end() && *cut == chars && i < text.size()) {
      emit(uni::trim(text.substr(from, i - from)));
      from = i;
      ++cut;
    }
  }
  emit(uni::trim(text.substr(from)));
}

struct Options {
  std::u32string delimiters;
  bool consecutive = false;
  char32_t qualifier = U'"';
  std::optional<std::vector<std::uint64_t>> cuts;  // fixed-position mode
};

// The first character of a non-empty string value.
std::optional<char32_t> first_char(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  if (text.empty()) return std::nullopt;
  std::size_t i = 0;
  return uni::decode(text, i);
}

// The longest text a cell holds, in characters: no cut lies beyond it.
constexpr std::uint64_t kMaxCut = 32'767;

Result<Options> read_options(const Json& params) {
  Options o;
  if (const Json* list = params::member(params, "delimiters"); list != nullptr && list->is_array()) {
    for (const Json& d : *list)
      if (const auto c = first_char(d)) o.delimiters.push_back(*c);
  } else {
    o.delimiters.push_back(U'\t');
  }
  if (const Json* other = params::member(params, "other"); other != nullptr)
    if (const auto c = first_char(*other)) o.delimiters.push_back(*c);
  if (const Json* widths = params::member(params, "fixedWidths"); widths != nullptr && widths->is_array()) {
    std::vector<std::uint64_t> cuts;
    for (const Json& w : *widths) {
      const auto n = whole_number(&w);
      if (!n || *n > kMaxCut)
        return std::unexpected(bad("fixedWidths", "each entry must be a whole number of characters from 0 to 32767"));
      cuts.push_back(*n);
    }
    o.cuts = sorted_cuts(std::move(cuts));
  }
  o.consecutive = params::bool_param(params, "treatConsecutive").value_or(false);
  if (const Json* q = params::member(params, "textQualifier"); q != nullptr)
    if (const auto c = first_char(*q)) o.qualifier = *c;
  return o;
}

inline constexpr std::string_view kOffGrid =
    "Text to Columns can't place the pieces: some would fall past the last row or column of the sheet.";

// Splits the area's first column and enters every piece as typed input,
// placed from `to`, row after row. Sources and formats are read from the
// cells as they were before the command (a piece may land on a source
// not yet read), so every position is typed as it would be alone. Empty
// pieces that would fall off the grid are dropped (they would clear
// nothing); any other piece there refuses the command. A piece typed
// input refuses never fails the command: it stays as its text.
Result<void> enter_pieces(tx::Ctx& ctx, std::size_t index, const RangeRef& area, CellRef to, const Options& o) {
  auto got = ctx.sheet_mut(index);
  QUARN_TRY(got);
  Sheet& sheet = **got;
  const quarn_model::CellStore before = sheet.cells;
  quarn_model::CellCursor source(before), there(before);
  typed_input::FormulaMemo memo;
  // A piece that comes again down its column under the same format is
  // typed once.
  typed_input::RepeatedTexts repeats;
  // The pieces come row by row, each position once, so every band of the
  // sheet is rewritten once (a long block's on helper threads).
  quarn_model::StoreBuilder cells(sheet.cells, quarn_model::StoreBuilder::Existing::ByBand, 0);
  const Delimiting delimiting(o.delimiters, o.consecutive, o.qualifier);
  std::string buffer, shown;
  const std::uint32_t from_col = area.start.col;
  for (std::uint64_t r = area.start.row; r <= area.end.row; ++r) {
    const std::uint64_t row = to.row + (r - area.start.row);
    std::uint64_t col = to.col;
    bool off_grid = false;
    const auto enter = [&](std::string_view piece) {
      if (row > kLastRow || col > kLastCol) {
        off_grid = off_grid || !piece.empty();
        ++col;
        return;
      }
      const auto at_row = static_cast<std::uint32_t>(row), at_col = static_cast<std::uint32_t>(col++);
      const Cell* old = there.get(at_row, at_col);
      const quarn_model::style::StyleId format = sheet.style_id_of(old, at_row, at_col);
      Result<std::optional<Cell>> cell;
      if (const Cell* seen = repeats.find(at_col, format, piece)) {
        cell = std::optional<Cell>(*seen);
      } else {
        cell = typed_input::input_to_cell_in(piece, at_row, at_col, format, ctx.workbook, &memo);
        if (cell && *cell) repeats.keep(at_col, format, piece, **cell);
      }
      if (!sheet.cell_pictures.empty()) sheet.drop_picture(at_row, at_col);
      if (cell && *cell) {
        cells.set(at_row, at_col, std::move(**cell));
      } else if (!cell) {
        // A piece typing refuses (a Python formula, a formula that does not
        // parse) is kept as the text it is: nothing of the source is lost.
        cells.set(at_row, at_col, Cell(Value::text(piece), format));
      } else if (old != nullptr) {
        cells.set(at_row, at_col, Cell());
      } else {
        return;  // nothing was there: nothing changed
      }
      ctx.touch_next(index, CellRef{at_row, at_col});
    };
    // A text value is split where it lies; any other value through its
    // text (a spilled one included).
    const auto src_row = static_cast<std::uint32_t>(r);
    const Value* value = sheet.value_ref_of(source.get(src_row, from_col), src_row, from_col);
    std::string_view text;
    if (value != nullptr && value->is_text()) {
      text = value->as_text();
    } else {
      shown = value_text(value ? *value : Value());
      text = shown;
    }
    if (o.cuts)
      each_fixed(text, *o.cuts, enter);
    else
      each_delimited(text, delimiting, buffer, enter);
    if (off_grid) return std::unexpected(EngineError::message(std::string(kOffGrid)));
  }
  cells.flush();
  return {};
}

}  // namespace

std::vector<std::string> split_delimited(std::string_view text, std::u32string_view delimiters, bool consecutive,
                                         char32_t qualifier) {
  std::vector<std::string> out;
  std::string buffer;
  each_delimited(text, Delimiting(delimiters, consecutive, qualifier), buffer,
                 [&](std::string_view piece) { out.emplace_back(piece); });
  return out;
}

std::vector<std::string> split_fixed(std::string_view text, std::vector<std::uint64_t> positions) {
  std::vector<std::string> out;
  each_fixed(text, sorted_cuts(std::move(positions)), [&](std::string_view piece) { out.emplace_back(piece); });
  return out;
}

Result<Json> text_to_columns(Session& session, const Json& params) {
  auto ranges = params::target_ranges(session, params);
  QUARN_TRY(ranges);
  const RangeRef area = ranges->empty() ? RangeRef::cell(CellRef{}) : ranges->front();
  auto index = params::target_sheet(session, params);
  QUARN_TRY(index);
  const auto read = read_options(params);
  QUARN_TRY(read);
  const Options& options = *read;
  auto destination = params::cell_param_on(session, params, "destination", *index);
  QUARN_TRY(destination);
  const CellRef to = destination->value_or(area.start);
  auto done = tx::edit(session, [&](tx::Ctx& ctx) -> Result<void> {
    if (ctx.workbook.sheet(*index) == nullptr) return {};
    return enter_pieces(ctx, *index, area, to, options);
  });
  QUARN_TRY(done);
  return Json(nullptr);
}

}  // namespace quarn_engine::cmd::data::text_columns
