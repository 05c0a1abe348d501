#pragma once
// A document's recalculation state. Kept behind this small wrapper so that
// the session's header does not pull in the calculation engine's.

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/addr.h"

namespace quarn_calc::recalc {
class Calc;
class Graph;
}
namespace quarn_model::workbook {
class Workbook;
}
namespace quarn_formula::adjust {
struct Edit;
}

namespace quarn_engine::doc_calc {

using quarn_model::workbook::Workbook;

class DocCalc {
 public:
  DocCalc();
  DocCalc(DocCalc&&) noexcept;
  DocCalc& operator=(DocCalc&&) noexcept;
  ~DocCalc();

  // Evaluates every formula; the dependency graph is built when first
  // needed, from the version recalculated (a document opened and read
  // never builds it).
  void recalc_all(Workbook& workbook);
  // Rebuilds the dependency graph without evaluating (after a version was
  // put back).
  void rebuild(const Workbook& workbook);
  // Recalculates what depends on the changed cells (sheet index, cell) and
  // on every cell of the changed blocks; `previous` is the version the
  // graph was built for.
  void cells_changed(Workbook& workbook, const Workbook& previous,
                     const std::vector<std::pair<std::size_t, quarn_core::CellRef>>& changed,
                     const std::vector<std::pair<std::size_t, quarn_core::RangeRef>>& blocks = {});
  // Recalculates after whole lines moved on the named sheets (the edits
  // in the order made) and references followed them, `previous` being the
  // version the graph stands for: what the moves can change, not everything.
  void lines_moved(Workbook& workbook, const Workbook& previous,
                   const std::vector<std::pair<std::string, quarn_formula::adjust::Edit>>& edits);
  // Recalculates after the cells of one block of sheet `sheet` were moved
  // among the block's own positions (a sort reordering its rows or
  // columns, formulas re-anchored) and nothing else changed, `previous`
  // being the version the graph stands for: the block's formulas and what
  // reads the block, or everything where that cannot be vouched for.
  void block_reordered(Workbook& workbook, const Workbook& previous, std::size_t sheet,
                       const quarn_core::RangeRef& block);
  // Recalculates the formulas calling CELL, and what reads them, after an
  // edit that changed no cell (a format, a column width).
  void formats_changed(Workbook& workbook);
  // Whether names or tables changed since the graph was built: formulas
  // reading through them then need recalculating though no cell changed.
  bool definitions_changed(const Workbook& workbook) const;

  // The dependency graph, built first when it is pending; `current` is
  // the version it stands for (the document's).
  const quarn_calc::recalc::Graph& graph(const Workbook& current) const;

  // The engine itself; its graph may still be pending (use graph()).
  quarn_calc::recalc::Calc& get() { return *calc_; }
  const quarn_calc::recalc::Calc& get() const { return *calc_; }

 private:
  std::unique_ptr<quarn_calc::recalc::Calc> calc_;
};

}  // namespace quarn_engine::doc_calc

namespace quarn_engine {
using doc_calc::DocCalc;
}  // namespace quarn_engine
