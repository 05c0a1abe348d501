#include "engine/doc_calc.h"

#include <algorithm>

#include "calc/recalc/calc.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::doc_calc {

DocCalc::DocCalc() : calc_(std::make_unique<quarn_calc::recalc::Calc>()) {}
DocCalc::DocCalc(DocCalc&&) noexcept = default;
DocCalc& DocCalc::operator=(DocCalc&&) noexcept = default;
DocCalc::~DocCalc() = default;

void DocCalc::recalc_all(Workbook& workbook) { calc_->recalc_all_graph_later(workbook); }

const quarn_calc::recalc::Graph& DocCalc::graph(const Workbook& current) const {
  calc_->build_pending_graph(current);
  return calc_->graph;
}

void DocCalc::rebuild(const Workbook& workbook) {
  calc_->rebuild(workbook);
}

namespace {

using quarn_calc::recalc::CellKey;
using quarn_core::RangeRef;
using quarn_model::sheet::Sheet;

// Blocks this small are passed on cell by cell; so are all blocks of an
// edit that has more than this many, so that finding the formulas reading
// them stays cheap however the graph is shaped.
constexpr std::uint64_t kSmallBlock = 64;
constexpr std::size_t kMaxBlocks = 16;

// The formula and Python cells of a sheet's block.
void code_cells(const Sheet& sheet, std::size_t si, const RangeRef& block, std::vector<CellKey>& out) {
  sheet.cells.each_code_cell(block.start.row, block.end.row, block.start.col, block.end.col,
                             [&](quarn_core::CellRef pos, const quarn_model::Cell&) { out.push_back(CellKey{si, pos}); });
}

// Edits writing fewer cells than this in blocks go the incremental way.
constexpr std::uint64_t kWholeRecalcCells = 65'536;

// Whether the edit wrote over every formula and Python cell of `previous`:
// none lies outside the written cells (sorted) and blocks, whose sheets
// keep their places and which do not overlap. A built graph counts its
// cells inside them; a pending one is not built for the question, the
// code cells of `previous` are looked at instead (the walk stops at the
// first one outside).
bool rewrites_all_code(const quarn_calc::recalc::Calc& calc, const Workbook& workbook, const Workbook& previous,
                       const std::vector<CellKey>& cells,
                       const std::vector<std::pair<std::size_t, quarn_core::RangeRef>>& blocks) {
  if (previous.sheet_count() != workbook.sheet_count()) return false;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const Sheet* now = workbook.sheet(blocks[i].first);
    const Sheet* before = previous.sheet(blocks[i].first);
    if (!now || !before || now->name != before->name) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (blocks[j].first == blocks[i].first && RangeRef::intersection(blocks[j].second, blocks[i].second)) return false;
  }
  auto in_block = [&](const CellKey& k) {
    return std::ranges::any_of(blocks, [&](const auto& b) { return b.first == k.sheet && b.second.contains(k.cell); });
  };
  if (calc.graph_pending()) {
    bool outside = false;
    for (std::size_t si = 0; si < previous.sheet_count() && !outside; ++si)
      previous.sheet(si)->cells.each_code_cell(0, UINT32_MAX, 0, UINT32_MAX,
                                               [&](quarn_core::CellRef pos, const quarn_model::Cell&) {
                                                 const CellKey k{si, pos};
                                                 outside = outside || (!in_block(k) &&
                                                                       !std::binary_search(cells.begin(), cells.end(), k));
                                               });
    return !outside;
  }
  const quarn_calc::recalc::Graph& graph = calc.graph;
  // The graph's cells inside the written ones, each counted once.
  std::size_t inside = 0;
  for (const auto& [si, block] : blocks)
    previous.sheet(si)->cells.each_code_cell(block.start.row, block.end.row, block.start.col, block.end.col,
                                             [&](quarn_core::CellRef pos, const quarn_model::Cell&) {
                                               inside += graph.has_node(CellKey{si, pos}) ? 1 : 0;
                                             });
  for (const CellKey& k : cells) {
    if (inside > graph.node_count()) break;
    if (!in_block(k) && graph.has_node(k)) ++inside;
  }
  return inside == graph.node_count();
}

}  // namespace

void DocCalc::cells_changed(Workbook& workbook, const Workbook& previous,
                            const std::vector<std::pair<std::size_t, quarn_core::CellRef>>& changed,
                            const std::vector<std::pair<std::size_t, quarn_core::RangeRef>>& blocks) {
  std::vector<CellKey> keys;
  keys.reserve(changed.size());
  for (const auto& [sheet, cell] : changed) keys.push_back(CellKey{sheet, cell});
  // A block edit that writes over every formula of the workbook (a fill of
  // a million formulas on a new sheet) computes what a full recalculation
  // computes; that way its formulas are not registered one by one first,
  // and the graph is built only when an edit after it needs one.
  std::uint64_t written = 0;
  for (const auto& [si, block] : blocks) written += block.cell_count();
  if (written >= kWholeRecalcCells && workbook.calc.mode == quarn_model::CalcMode::Automatic &&
      !workbook.calc.iterative) {
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    if (rewrites_all_code(*calc_, workbook, previous, keys, blocks)) {
      std::vector<quarn_calc::eval::Area> areas;
      for (const auto& [si, block] : blocks) areas.push_back(quarn_calc::eval::Area{block, si});
      calc_->rewritten_all_code(workbook, keys, areas);
      return;
    }
  }
  calc_->build_pending_graph(previous);
  // A block of plain values on a sheet without spills changes the graph
  // only at the cells that hold or held code; the rest counts through the
  // formulas reading the block, which are computed as if reached from it.
  std::vector<CellKey> readers;
  for (const auto& [si, block] : blocks) {
    const Sheet* now = workbook.sheet(si);
    if (now == nullptr) continue;
    const auto was = previous.sheet_index(now->name);
    const Sheet* before = was ? previous.sheet(*was) : nullptr;
    const bool quiet = blocks.size() <= kMaxBlocks && block.cell_count() > kSmallBlock && before != nullptr &&
                       *was == si && now->spill_ranges.empty() && now->spill_values.empty() &&
                       calc_->spill_shown.empty();
    if (!quiet) {
      for (quarn_core::CellRef cell : block.iter()) keys.push_back(CellKey{si, cell});
      continue;
    }
    code_cells(*now, si, block, keys);
    code_cells(*before, si, block, keys);
    calc_->graph.dependents_of_range(si, block, readers);
  }
  calc_->cells_changed(workbook, keys, readers);
}

void DocCalc::lines_moved(Workbook& workbook, const Workbook& previous,
                          const std::vector<std::pair<std::string, quarn_formula::adjust::Edit>>& edits) {
  std::vector<quarn_calc::recalc::LineMove> moves;
  moves.reserve(edits.size());
  for (const auto& [sheet, edit] : edits) {
    // A sheet no longer found makes the move one the engine cannot follow.
    const auto index = workbook.sheet_index(sheet);
    moves.push_back({index.value_or(workbook.sheet_count()), edit});
  }
  calc_->lines_moved(workbook, previous, moves);
}

void DocCalc::block_reordered(Workbook& workbook, const Workbook& previous, std::size_t si, const RangeRef& block) {
  // Whatever a reordering can change is a formula of the block or one
  // reading it. That path is taken only where it is known to give what a
  // full recalculation gives: no spills, no circular references, automatic
  // calculation without iteration, the same names and tables, and every
  // formula of the block readable.
  calc_->build_pending_graph(previous);
  const Sheet* now = workbook.sheet(si);
  const auto was = now ? previous.sheet_index(now->name) : std::nullopt;
  bool safe = was && *was == si && now->spill_ranges.empty() && now->spill_values.empty() &&
              calc_->spill_shown.empty() && workbook.calc.mode != quarn_model::CalcMode::Manual &&
              !workbook.calc.iterative && calc_->circular.empty() && !calc_->definitions_changed(workbook);
  std::vector<CellKey> keys;
  std::vector<CellKey> readers;
  if (safe) {
    // The graph stands for the cells before: its nodes are where code was.
    // Without any in the block, its cells now hold no code either but for
    // formulas that do not parse, which both paths leave alone.
    for (const CellKey& k : calc_->graph.node_keys())
      if (k.sheet == si && block.contains(k.cell)) keys.push_back(k);
    if (!keys.empty())
      for (auto item : now->cells.iter_range(block)) {
        if (!item.cell.formula && !item.cell.py) continue;
        // A formula whose text does not parse keeps its stored value on a
        // full recalculation, where the changed-cells path shows #NAME?.
        if (item.cell.formula && !item.cell.formula->parses()) safe = false;
        keys.push_back(CellKey{si, item.pos});
      }
    calc_->graph.dependents_of_range(si, block, readers);
  }
  if (!safe) {
    calc_->recalc_all(workbook);
    return;
  }
  calc_->cells_changed(workbook, keys, readers);
}

void DocCalc::formats_changed(Workbook& workbook) { calc_->formats_changed(workbook); }

bool DocCalc::definitions_changed(const Workbook& workbook) const { return calc_->definitions_changed(workbook); }

}  // namespace quarn_engine::doc_calc
