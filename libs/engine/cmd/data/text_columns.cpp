#include "engine/cmd/data/text_columns.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "core/addr.h"
#include "core/unicode.h"
#include "core/value.h"
#include "engine/cmd/data/range.h"
#include "engine/cmd/edit/cell.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/transaction.h"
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
    o.delimiters = U"\t";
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

// The pieces of every row, gathered before anything is written: one text
// holds them all, each entry naming its cell and its bytes.
struct Pieces {
  struct Entry {
    std::uint32_t row;
    std::uint32_t col;
    std::size_t offset;
    std::size_t size;
  };
  std::string chars;
  std::vector<Entry> entries;

  std::string_view text(const Entry& e) const { return std::string_view(chars).substr(e.offset, e.size); }
};

inline constexpr std::string_view kOffGrid =
    "Text to Columns can't place the pieces: some would fall past the last row or column of the sheet.";

// Splits the area's first column into pieces placed from `to`. Empty
// pieces that would fall off the grid are dropped (they would clear
// nothing); any other piece there refuses the command.
Result<Pieces> split_area(const Sheet& sheet, const RangeRef& area, CellRef to, const Options& o) {
  Pieces out;
  std::string buffer;
  const Delimiting delimiting(o.delimiters, o.consecutive, o.qualifier);
  for (std::uint64_t r = area.start.row; r <= area.end.row; ++r) {
    const std::uint64_t row = to.row + (r - area.start.row);
    std::uint64_t col = to.col;
    bool off_grid = false;
    const auto emit = [&](std::string_view piece) {
      if (row > kLastRow || col > kLastCol) {
        off_grid = off_grid || !piece.empty();
      } else {
        out.entries.push_back(Pieces::Entry{static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(col),
                                            out.chars.size(), piece.size()});
        out.chars += piece;
      }
      ++col;
    };
    // A text value is split where it lies; any other value through its text.
    const Value value = sheet.value(static_cast<std::uint32_t>(r), area.start.col);
    std::string shown;
    if (!value.is_text()) shown = value_text(value);
    const std::string_view text = value.is_text() ? value.as_text() : std::string_view(shown);
    if (o.cuts)
      each_fixed(text, *o.cuts, emit);
    else
      each_delimited(text, delimiting, buffer, emit);
    if (off_grid) return std::unexpected(EngineError::message(std::string(kOffGrid)));
  }
  return out;
}

// Enters every piece as typed input. A piece typed input refuses never
// fails the command: it stays as its text.
Result<void> write_pieces(tx::Ctx& ctx, std::size_t index, const Pieces& pieces) {
  auto got = ctx.sheet_mut(index);
  if (!got) return std::unexpected(got.error());
  Sheet& sheet = **got;
  edit::cell::FormulaMemo memo;
  // A piece that comes again down its column under the same format is
  // typed once; the memo keys on the pieces' own characters.
  edit::cell::RepeatedTexts repeats;
  // The pieces come row by row, each position once, so every band of the
  // sheet is rewritten once; typed input reads a position's format before
  // anything lands there, as it would cell by cell.
  quarn_model::StoreBuilder cells(sheet.cells, quarn_model::StoreBuilder::Existing::ByBand);
  for (const Pieces::Entry& e : pieces.entries) {
    const std::string_view piece = pieces.text(e);
    const quarn_model::style::StyleId format = sheet.style_id(e.row, e.col);
    Result<std::optional<Cell>> cell;
    if (const Cell* seen = repeats.find(e.col, format, piece)) {
      cell = std::optional<Cell>(*seen);
    } else {
      cell = edit::cell::input_to_cell_in(piece, e.row, e.col, format, ctx.workbook, &memo);
      if (cell && *cell) repeats.keep(e.col, format, piece, **cell);
    }
    sheet.drop_picture(e.row, e.col);
    if (cell && *cell) {
      cells.set(e.row, e.col, std::move(**cell));
    } else if (!cell) {
      // A piece typing refuses (a Python formula, a formula that does not
      // parse) is kept as the text it is: nothing of the source is lost.
      cells.set(e.row, e.col, Cell(Value::text(std::string(piece)), format));
    } else if (cells.get(e.row, e.col) != nullptr) {
      cells.set(e.row, e.col, Cell());
    } else {
      continue;  // nothing was there: nothing changed
    }
    ctx.touch_next(index, CellRef{e.row, e.col});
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
  if (!ranges) return std::unexpected(ranges.error());
  const RangeRef area = ranges->empty() ? RangeRef::cell(CellRef{}) : ranges->front();
  auto index = params::target_sheet(session, params);
  if (!index) return std::unexpected(index.error());
  const auto read = read_options(params);
  if (!read) return std::unexpected(read.error());
  const Options& options = *read;
  auto destination = params::cell_param_on(session, params, "destination", *index);
  if (!destination) return std::unexpected(destination.error());
  const CellRef to = destination->value_or(area.start);
  auto done = tx::edit(session, [&](tx::Ctx& ctx) -> Result<void> {
    const Sheet* source = ctx.workbook.sheet(*index);
    if (source == nullptr) return {};
    auto pieces = split_area(*source, area, to, options);
    if (!pieces) return std::unexpected(pieces.error());
    return write_pieces(ctx, *index, *pieces);
  });
  if (!done) return std::unexpected(done.error());
  return Json(nullptr);
}

}  // namespace quarn_engine::cmd::data::text_columns
