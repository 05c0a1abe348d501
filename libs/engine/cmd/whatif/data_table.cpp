/*
 * Fills the body of a what-if table with computed constants. After the range and input cells are
 * checked, the edge values are copied out, and trial runs put them into the input cells and read
 * back formula results. With two inputs each body cell has a run of its own and the corner formula
 * is read; with one input a run yields a whole row or column, read from the formulas on the
 * opposite edge. The results gather in `body`, and the document changes only in the single edit at
 * the end.
 */
#include "engine/cmd/whatif/data_table.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/try.h"
#include "engine/cell_args.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "engine/trial.h"
#include "model/cell.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::whatif {

using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_model::workbook::Workbook;

namespace {

using trial::Trial;
using trial::TrialInput;
using trial::TrialOutput;

constexpr std::string_view kDataTable = "data.dataTable";
constexpr std::uint64_t kMaxBodyCells = 100'000;

// An input key counts as given only when it holds a non-empty string.
bool given(const Json& params, std::string_view key) {
  const auto text = params::str_param(params, key);
  return text && !text->empty();
}

}  // namespace

Result<Json> data_table(session::Session& session, const Json& params) {
  const session::DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  const Workbook& wb = *doc->workbook;
  const auto range_text = params::str_param(params, "range");
  if (!range_text) return std::unexpected(bad(kDataTable, "missing `range`"));
  auto table = cell_args::parse_range(wb, *range_text, kDataTable);
  QUARN_TRY(table);
  std::optional<cell_args::SheetCell> row_input, col_input;
  if (given(params, "rowInput")) {
    auto c = cell_args::cell_arg(session, params, "rowInput", kDataTable);
    QUARN_TRY(c);
    row_input = *c;
  }
  if (given(params, "columnInput")) {
    auto c = cell_args::cell_arg(session, params, "columnInput", kDataTable);
    QUARN_TRY(c);
    col_input = *c;
  }
  if (!row_input && !col_input) return std::unexpected(bad(kDataTable, "give `rowInput`, `columnInput` or both"));
  const RangeRef r = table->range;
  if (r.height() < 2 || r.width() < 2)
    return std::unexpected(bad(kDataTable, "the table needs at least two rows and two columns"));
  // The size test above keeps these at 1 or more, so the subtraction can't wrap. For A1:D3 there
  // are 2 body rows and 3 body columns, with B1:D1 as top edge and A2:A3 as left edge.
  const std::uint64_t body_rows = r.height() - 1, body_cols = r.width() - 1;
  if (body_rows * body_cols > kMaxBodyCells)
    return std::unexpected(
        bad(kDataTable, "the table body is too large (" + std::to_string(kMaxBodyCells) + " cells max)"));
  // An input inside the table would have the runs overwrite an edge or the corner they depend on,
  // or a body cell about to be filled. The same address on another sheet is allowed.
  for (const auto& input : {row_input, col_input})
    if (input && input->sheet == table->sheet && r.contains(input->cell))
      return std::unexpected(EngineError::message("Input cell reference is not valid."));

  const auto* sheet = wb.sheet(table->sheet);
  if (sheet == nullptr) return std::unexpected(EngineError::message("no such sheet"));
  const std::uint32_t top = r.start.row, left = r.start.col;
  // The edges' values, read before any run (runs may be on other threads).
  std::vector<Value> top_edge(static_cast<std::size_t>(body_cols)), left_edge(static_cast<std::size_t>(body_rows));
  for (std::uint64_t j = 0; j < body_cols; ++j) top_edge[j] = sheet->value(top, static_cast<std::uint32_t>(left + 1 + j));
  for (std::uint64_t i = 0; i < body_rows; ++i) left_edge[i] = sheet->value(static_cast<std::uint32_t>(top + 1 + i), left);
  std::vector<Value> body(static_cast<std::size_t>(body_rows * body_cols));
  // Row by row layout. The two-variable runs index `body` directly with k, so their split of k
  // into i and j must match this formula.
  const auto at = [&](std::uint64_t i, std::uint64_t j) -> Value& {
    return body[static_cast<std::size_t>(i * body_cols + j)];
  };
  Trial trial(*doc);
  std::string mode;
  if (row_input && col_input) {
    mode = "twoVariable";
    const std::array<TrialOutput, 1> out{TrialOutput{table->sheet, r.start}};
    // Run k stands for one body cell: with 3 body columns, k 4 is row 1, column 1. The row input
    // takes the top edge value and the column input the left one. Each result goes to its own slot
    // of `body`, which already has its full size, so results may arrive in any order.
    trial.run_many(
        static_cast<std::size_t>(body_rows * body_cols), 0, out,
        [&](std::size_t k, std::vector<TrialInput>& in) {
          const std::uint64_t i = k / body_cols, j = k % body_cols;
          in.push_back({row_input->sheet, row_input->cell, top_edge[j]});
          in.push_back({col_input->sheet, col_input->cell, left_edge[i]});
        },
        [&](std::size_t k, std::vector<Value>&& got) { body[k] = std::move(got[0]); });
  } else if (col_input) {
    mode = "column";
    std::vector<TrialOutput> out;
    for (std::uint64_t j = 0; j < body_cols; ++j)
      out.push_back({table->sheet, CellRef{top, static_cast<std::uint32_t>(left + 1 + j)}});
    // One run per body row is enough, since the formulas along the top edge are all read from the
    // same run. A body of 3 rows and 4 columns takes 3 runs, not 12.
    trial.run_many(
        static_cast<std::size_t>(body_rows), 0, out,
        [&](std::size_t i, std::vector<TrialInput>& in) {
          in.push_back({col_input->sheet, col_input->cell, left_edge[i]});
        },
        [&](std::size_t i, std::vector<Value>&& got) {
          for (std::uint64_t j = 0; j < body_cols; ++j) at(i, j) = std::move(got[j]);
        });
  } else {
    mode = "row";
    std::vector<TrialOutput> out;
    for (std::uint64_t i = 0; i < body_rows; ++i)
      out.push_back({table->sheet, CellRef{static_cast<std::uint32_t>(top + 1 + i), left}});
    // The mirror case: run j puts in one top edge value, and got[i] is the result of the left edge
    // formula in body row i, so each run fills a column.
    trial.run_many(
        static_cast<std::size_t>(body_cols), 0, out,
        [&](std::size_t j, std::vector<TrialInput>& in) {
          in.push_back({row_input->sheet, row_input->cell, top_edge[j]});
        },
        [&](std::size_t j, std::vector<Value>&& got) {
          for (std::uint64_t i = 0; i < body_rows; ++i) at(i, j) = std::move(got[i]);
        });
  }

  const RangeRef body_range{CellRef{top + 1, left + 1}, r.end};
  auto done = tx::edit_sheet(session, table->sheet, [&](tx::Ctx& ctx, tx::Sheet& sh) -> Result<void> {
    for (std::uint64_t i = 0; i < body_rows; ++i)
      for (std::uint64_t j = 0; j < body_cols; ++j) {
        const auto row = static_cast<std::uint32_t>(top + 1 + i), col = static_cast<std::uint32_t>(left + 1 + j);
        // Read before the cell is replaced, as the new cell is built from a value and a style and
        // would otherwise lose its formatting.
        const auto style = sh.style_id(row, col);
        sh.set_cell(row, col, quarn_model::cell::Cell(std::move(at(i, j)), style));
      }
    // The body is reported as one block instead of cell by cell, which could mean 100,000 entries.
    // The edges and the corner aren't part of it, as they weren't written.
    ctx.touched_blocks.emplace_back(table->sheet, body_range);
    return {};
  });
  QUARN_TRY(done);
  Json out = Json::object();
  out["range"] = body_range.a1();
  out["cells"] = body_rows * body_cols;
  out["mode"] = mode;
  out["static"] = true;
  return out;
}

}  // namespace quarn_engine::cmd::whatif
