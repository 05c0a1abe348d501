#pragma once
// The conditional aggregates: SUMIF, SUMIFS, COUNTIF, COUNTIFS, AVERAGEIF,
// AVERAGEIFS, MAXIFS and MINIFS. Ranges are taken whole; the criteria are
// lifted by the registry, so every operation here sees single criteria.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "functions/registry.h"
#include "functions/util.h"

namespace quarn_functions::lookups {
class Memo;
}

namespace quarn_functions::math::criteria {

using Numbers = std::expected<std::vector<double>, CellError>;
// One flag per cell of a rows x cols shape, row by row; set = selected.
using Mask = std::vector<uint8_t>;

struct Shape {
  std::size_t rows = 0, cols = 0;
  std::uint64_t cells() const { return static_cast<std::uint64_t>(rows) * cols; }
};
// The rows and columns a range argument spans: those of its whole
// reference when it was read only as far as the used range.
Shape spanned(const Arg& range);

// The positions every pair selects in ranges of one spanned shape. The mask
// covers the rows x cols where some range holds cells; past them every
// range is empty, and `beyond` counts those positions when every criterion
// takes an empty cell (so a whole column is never walked cell by cell).
struct Selection {
  std::size_t rows = 0, cols = 0;
  Mask mask;
  std::uint64_t beyond = 0;
};

// Criteria read date texts in the workbook's date system `ds`.
//
// The numbers SUMIF and AVERAGEIF select: the cells of the range (argument
// 0) that match the criterion (argument 1), or the cells at the same
// positions of the sum range (argument 2) when one is given. Only numbers
// count; the first selected error is the result.
Numbers if_numbers(std::span<const Arg> args, DateSystem ds);
// The cells satisfying every (criteria range, criterion) pair from position
// `start` on; the mask covers at least `held`. #VALUE! unless the pairs are
// whole and every criteria range spans `whole`.
std::expected<Selection, CellError> criteria_mask(std::span<const Arg> args, std::size_t start, Shape whole,
                                                  Shape held, DateSystem ds);
// The numbers of the target range (argument 0) where every pair holds
// (SUMIFS, AVERAGEIFS, MAXIFS, MINIFS). With a memo, those functions look
// one equality pair over ranges met before in the calculation (the
// criteria of a whole column of formulas, or lifted from a column) up in
// the figures of what the range's values select of the target.
Numbers ifs_numbers(std::span<const Arg> args, DateSystem ds);

util::Outcome sumif(std::span<const Arg> args, DateSystem ds);
util::Outcome sumifs(std::span<const Arg> args, DateSystem ds, lookups::Memo* memo = nullptr);
util::Outcome averageif(std::span<const Arg> args, DateSystem ds);
util::Outcome averageifs(std::span<const Arg> args, DateSystem ds, lookups::Memo* memo = nullptr);
util::Outcome maxifs(std::span<const Arg> args, DateSystem ds, lookups::Memo* memo = nullptr);
util::Outcome minifs(std::span<const Arg> args, DateSystem ds, lookups::Memo* memo = nullptr);
// COUNTIF; with a memo, an equality over a range it has counted before in
// the calculation is looked up in the range's counts. COUNTIFS with one
// pair counts as COUNTIF does.
util::Outcome countif(std::span<const Arg> args, DateSystem ds, lookups::Memo* memo = nullptr);
util::Outcome countifs(std::span<const Arg> args, DateSystem ds, lookups::Memo* memo = nullptr);

}  // namespace quarn_functions::math::criteria
