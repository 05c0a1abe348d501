#pragma once
// Typed input: the one place that decides what a text typed into a cell
// becomes — a formula, a value with the number format its way of writing
// implies, text, or nothing at all. Every command that enters typed text
// goes through input_to_cell; JSON parameters reach it through
// json_to_input.
//
// Typed input stores nothing itself: it hands back the cell to store and
// only ever adds derived formats to the workbook's format table.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/base/error.h"
#include "formula/ast.h"
#include "formula/shape.h"
#include "model/cell.h"

namespace quarn_model::workbook {
class Workbook;
}
namespace quarn_model::sheet {
class Sheet;
}

namespace quarn_engine::typed_input {

using quarn_formula::Expr;
using quarn_core::CellRef;
using quarn_model::cell::Cell;
using quarn_model::workbook::Workbook;

// The refusal for typed Python formulas.
inline constexpr std::string_view kPythonRefusal =
    "Python cells are made with the python.set command (the code as `code`), not by typing =PY(\u2026).";

// The last formulas one command entered, one per column for a few
// columns. A formula whose text has the same relative shape as the one
// remembered for its column, entered on a cell of the same format, gets
// the remembered formula, placed, instead of a parse: the later cells of a
// column of "A1*2+1", "A2*2+1", ... share one formula record. Valid for
// one command on one workbook (defined names and formats do not change
// meanwhile).
class FormulaMemo {
 public:
  // The cell for formula text `body` at (row, col) of format `format`,
  // when a remembered formula vouches for it.
  std::optional<Cell> reuse(std::string_view body, std::uint32_t row, std::uint32_t col,
                            quarn_model::style::StyleId format);
  // Remembers `made`, entered from `body`, when its text is `body` itself
  // and its tree is covered by the shape.
  void remember(std::string_view body, std::uint32_t row, std::uint32_t col, quarn_model::style::StyleId format,
                const Cell& made);

 private:
  // Keyed by the format entered on; the value is the format stored.
  quarn_formula::shape::Memo memo_;
  // Each remembered formula and where it was entered, the latest last;
  // placed when a later cell first takes it.
  struct Remembered {
    quarn_formula::Expr tree;
    quarn_model::cell::FormulaRef own;
    CellRef at;
    quarn_model::cell::FormulaRef placed;
  };
  std::vector<Remembered> remembered_;
};

// Texts that come again down a column of a block (a region, a status, a
// category) are typed once: a text that types to a plain cell in its
// position's own format gives that cell wherever it comes under the same
// format, so the cell is copied, sharing its characters. A column whose
// texts hardly repeat stops asking soon, and the whole memo is bounded.
// Valid for one command on one workbook, as FormulaMemo is.
class RepeatedTexts {
 public:
  // The cell typed before for the text in that column under the format.
  const Cell* find(std::uint64_t col, quarn_model::style::StyleId format, std::string_view text);
  // Keeps a typed cell; the memo keeps its own copy of `text`.
  void keep(std::uint64_t col, quarn_model::style::StyleId format, std::string_view text, const Cell& cell);

 private:
  // Long enough to see a column of a few thousand distinct texts repeat.
  static constexpr std::uint64_t kTrial = 8192;
  static constexpr std::size_t kMaxKept = 1u << 16;

  struct Entry {
    std::uint64_t hash;
    std::size_t at;  // the text's bytes in `chars`
    std::uint32_t size;
    Cell cell;
  };
  // A slot of the table: the high half of its entry's hash, which a probe
  // compares before it reads the entry, and the entry's index + 1 (0 for
  // none).
  struct Slot {
    std::uint32_t tag;
    std::uint32_t id;
  };
  // An open-addressing table over the texts' hashes (format mixed in): a
  // lookup reads slots and, where the tag matches, one entry.
  struct Column {
    std::vector<Entry> entries;
    std::vector<Slot> slots;
    std::string chars;
    // The entry found or kept last, tried first: a column often holds the
    // same text row after row.
    std::size_t last = 0;
    std::uint64_t asked = 0, found = 0;
    bool off = false;
  };

  Column* column(std::uint64_t col);
  static std::uint64_t hash(quarn_model::style::StyleId format, std::string_view text) noexcept;
  // The entry of the text under the format, or none; `h` is its hash.
  static const Entry* lookup(const Column& c, std::uint64_t h, quarn_model::style::StyleId format,
                             std::string_view text) noexcept;
  static void grow(Column& c);

  std::vector<Column> columns_;
  std::size_t kept_ = 0;
};

// The cell that `text` typed at (sheet, row, col) stores; none means the
// position ends up without a stored cell. Fails with a Message error for
// Python formulas, formulas that do not parse and wrong argument counts;
// a failing entry adds no format. May intern derived formats into
// `workbook`'s format table. With a memo, formulas shaped like one entered
// before in the same column skip the parse.
Result<std::optional<Cell>> input_to_cell(std::string_view text, std::size_t sheet, std::uint32_t row,
                                          std::uint32_t col, Workbook& workbook, FormulaMemo* memo = nullptr);
// The same for a position whose format `f` the caller has read already.
Result<std::optional<Cell>> input_to_cell_in(std::string_view text, std::uint32_t row, std::uint32_t col,
                                             quarn_model::style::StyleId f, Workbook& workbook,
                                             FormulaMemo* memo = nullptr);

// The format a non-empty text typed at a position of format `f` is stored
// with when typing keeps it as it stands (a text format, or a word that
// reads as no value: `f`, or `f` wrapping its line feeds); none when typing
// may read it as something else. May intern a derived format.
std::optional<quarn_model::style::StyleId> kept_text_style(std::string_view text, quarn_model::style::StyleId f,
                                                           Workbook& workbook);

// The formula text as typed (the parser drops one leading "=") parsed, up
// to eight missing closing parentheses forgiven; the parser's first
// message otherwise, as
// "There's a problem with this formula: {}".
Result<Expr> parse_typed_formula(std::string_view text, std::size_t typed_before = 0);

// Refuses the first worksheet-function call with an argument count its
// registry row does not accept: "{name} has too {many|few} arguments. Use
// {signature}". Names the registry does not know are not checked.
Result<void> check_arg_counts(const Expr& expr);

// The format `id` with text wrapping on when `text` holds a line feed and
// `id` does not wrap yet; `id` itself otherwise. May intern the derived
// format into `workbook`'s format table.
quarn_model::style::StyleId wrap_for_line_feeds(std::string_view text, quarn_model::style::StyleId id,
                                                Workbook& workbook);

// Stores an edited cell text at `at` of `sheet` (sheet `index` of
// `workbook`) as typed input; text typing refuses is stored as the text it
// is, and input giving nothing removes the cell (Replace and Spelling).
void reenter(Workbook& workbook, quarn_model::sheet::Sheet& sheet, std::size_t index, CellRef at,
             const std::string& text);

// A JSON parameter as typed text: null "", booleans "TRUE"/"FALSE",
// numbers and containers as their compact JSON text, strings themselves.
std::string json_to_input(const nlohmann::json& value);

// At most 32 characters; a longer text is cut there and gets "…".
std::string clipped(std::string_view text);

// A non-empty entry in the row just below the sheet's own AutoFilter range
// and within its columns extends that range by the row (unless a table has
// exactly that range).
void grow_autofilter(quarn_model::sheet::Sheet& sheet, std::uint32_t row, std::uint32_t col);
// The same for the cell `stored` there (none: nothing is stored), for a
// command whose cells reach the sheet later in one block.
void grow_autofilter(quarn_model::sheet::Sheet& sheet, std::uint32_t row, std::uint32_t col, const Cell* stored);

}  // namespace quarn_engine::typed_input
