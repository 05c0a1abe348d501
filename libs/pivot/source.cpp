/*
 * Finds the rectangle a source text means and reads it into a Source. Text goes through
 * resolve_inner first, and read_source then checks the size of the rectangle, makes field names
 * from its first row, takes formats from its second and reads the rest in blocks. Worker tasks
 * each fill a Block of their own, and the calling thread joins the blocks in index order, which
 * keeps records in sheet order. Failures come back as sentences in an Answer, not as exceptions
 * thrown here.
 */
#include "pivot/source.h"

#include <unordered_map>
#include <unordered_set>

#include "core/try.h"
#include "core/unicode.h"
#include "core/workers.h"
#include "model/sheet.h"
#include "model/store.h"
#include "numfmt/number_format.h"

namespace quarn_pivot {

namespace unicode = quarn_core::unicode;
using quarn_core::CellRef;

std::optional<std::size_t> find_name(const std::vector<std::string>& names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (same_field(names[i], name)) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> Source::col(std::string_view name) const { return find_name(names, name); }

std::string_view Source::format(std::size_t column) const {
  return column < formats.size() ? std::string_view(formats[column]) : std::string_view("General");
}

namespace {

// Trims on both sides of the equals signs, so " == A1:D7 " gives "A1:D7". Signs are removed only
// while they touch: "= =A1" keeps its second one.
std::string_view strip_equals(std::string_view text) {
  text = unicode::trim(text);
  while (!text.empty() && text.front() == '=') text.remove_prefix(1);
  return unicode::trim(text);
}

Answer<std::pair<std::size_t, RangeRef>> bad() { return std::unexpected(std::string(kBadReference)); }

}  // namespace

// Tries a table name, then a reference, then a defined name, so a table wins over a defined name
// spelled the same. A defined name's formula goes through the same steps and may itself name a
// table or another name.
Answer<std::pair<std::size_t, RangeRef>> resolve_inner(const Workbook& workbook, std::string_view text,
                                                       std::size_t sheet, int depth) {
  text = strip_equals(text);
  // The limit also ends names that refer to each other in a circle. Four nested names reach their
  // range at depth 4; a fifth would need depth 5 and fails.
  if (depth > 4 || text.empty()) return bad();
  if (const auto found = workbook.table(text)) {
    const quarn_model::Sheet* owner = workbook.sheet(found->first);
    if (owner != nullptr && found->second < owner->tables.size()) {
      const auto& table = owner->tables[found->second];
      if (!table.header_row) return std::unexpected(std::string(kNeedsHeaderRow));
      RangeRef range = table.range;
      // The totals row is not data and would be counted as a record. The test against 0 keeps the
      // row index from wrapping.
      if (table.totals_row && range.end.row > 0) range.end.row -= 1;
      // A one-row table with a totals row would otherwise end above its start; it keeps that one
      // row.
      if (range.end.row < range.start.row) range.end.row = range.start.row;
      return std::pair{found->first, range};
    }
  }
  const auto split = quarn_core::addr::split_sheet(text);
  if (const auto parsed = RangeRef::parse(split.rest)) {
    std::size_t at = sheet;
    if (split.sheet) {
      const auto match = workbook.sheet_index(*split.sheet);
      if (!match) return bad();
      at = *match;
    }
    const quarn_model::Sheet* target = workbook.sheet(at);
    if (target == nullptr) return bad();
    // Whole columns or rows are cut to the used range before the size is checked: A:B on a sheet
    // used in A1:D7 becomes A1:B7. An empty sheet, or no overlap, is a bad reference.
    if (parsed->is_whole_cols() || parsed->is_whole_rows()) {
      const auto used = target->used_range();
      if (!used) return bad();
      const auto cut = RangeRef::intersection(*parsed, *used);
      if (!cut) return bad();
      return std::pair{at, *cut};
    }
    return std::pair{at, *parsed};
  }
  // Text with a sheet prefix is not looked up as a defined name.
  if (!split.sheet) {
    if (const auto* name = workbook.name(text, sheet)) return resolve_inner(workbook, name->formula, sheet, depth + 1);
  }
  return bad();
}

std::string range_text(std::string_view sheet_name, const RangeRef& range) {
  const auto corner = [](const CellRef& c) {
    return "$" + quarn_core::addr::col_to_letters(c.col) + "$" + std::to_string(c.row + 1);
  };
  return quarn_core::addr::quote_sheet(sheet_name) + "!" + corner(range.start) + ":" + corner(range.end);
}

Answer<Source> read_source(const Workbook& workbook, std::string_view text, std::size_t sheet,
                          const HeaderText& header_text, SourceRows rows) {
  auto resolved = resolve_inner(workbook, text, sheet);
  QUARN_TRY(resolved);
  const auto [at, range] = *resolved;
  const quarn_model::Sheet* data = workbook.sheet(at);
  if (data == nullptr) return std::unexpected(std::string(kBadReference));
  // The header row counts towards the limit, and the check comes before anything is allocated by
  // size: A1:J1000001 has 10,000,010 cells and is refused.
  if (range.cell_count() > kMaxSourceCells) return std::unexpected(std::string(kSourceTooLarge));

  Source out;
  out.sheet = at;
  out.range = range;
  const auto width = static_cast<std::size_t>(range.width());
  const auto first_col = range.start.col;
  // The next number to try for each base name, so a header repeated many times does not start
  // again from 2 each time.
  std::unordered_map<std::string, std::uint64_t> next_suffix;
  std::unordered_set<std::string> given;
  out.names.reserve(width);
  for (std::size_t c = 0; c < width; ++c) {
    const auto col = static_cast<std::uint32_t>(first_col + c);
    const std::string shown = header_text(*data, range.start.row, col);
    const std::string base(unicode::trim(shown));
    if (base.empty()) return std::unexpected(std::string(kBadFieldName));
    const std::string base_key = field_key(base);
    auto& suffix = next_suffix.try_emplace(base_key, 2).first->second;
    std::string candidate = base;
    // Loops because a numbered name may itself be a header: Sales2, Sales, Sales gives Sales2,
    // Sales, Sales3. Keys ignore case while the header's own spelling stays, so Sales, sales
    // becomes Sales, sales2.
    while (given.contains(field_key(candidate))) {
      candidate = base + std::to_string(suffix);
      ++suffix;
    }
    given.insert(field_key(candidate));
    out.names.push_back(std::move(candidate));
  }
  const bool has_data = range.height() > 1;
  for (std::size_t c = 0; c < width; ++c) {
    if (!has_data) {
      out.formats.emplace_back("General");
      continue;
    }
    // The row just below the header decides the format, even where its cell is empty.
    const auto id = data->style_id(range.start.row + 1, static_cast<std::uint32_t>(first_col + c));
    out.formats.push_back(workbook.styles.get(id).num_fmt.code());
  }

  // The rows are read a block at a time, the blocks on several threads,
  // and filed in order: the same rows land in the same places whatever the
  // threads.
  out.records = Records(width);
  const std::uint64_t data_rows = range.height() - 1;
  const std::uint64_t per = out.records.block_rows();
  // Rounds up, and gives no blocks for a header alone. With 6 columns a block holds 8192 rows, so
  // 17,000 data rows make 3 blocks, the last of 616 rows.
  const auto blocks = static_cast<std::size_t>((data_rows + per - 1) / per);
  // Flags are gathered per block because the vector<bool> members of Source pack neighbouring
  // flags together, and setting them from several threads would race.
  struct Block {
    std::vector<Value> values;
    std::vector<std::uint32_t> rows;  // in the sheet: the rows that are records
    std::vector<char> any, other;     // per field: a value, a value not a number
  };
  std::vector<Block> read(blocks);
  // The blocks' room is taken here, not on the threads that fill them: the
  // records are let go on this thread once summed up, and memory a thread
  // of its own took would stay with that thread's heap.
  for (std::size_t k = 0; k < blocks; ++k) {
    read[k].any.assign(width, 0);
    read[k].other.assign(width, 0);
    const std::uint64_t block_rows = std::min(data_rows, (k + 1) * per) - k * per;
    if (rows == SourceRows::Kept) read[k].values.reserve(block_rows * width);
    if (rows == SourceRows::InSheet) read[k].rows.reserve(block_rows);
  }
  quarn_core::workers::run(blocks, blocks > 1 ? quarn_core::workers::count(0) : 1, [&](std::size_t k, std::size_t) {
    Block& got = read[k];
    const std::uint64_t r0 = k * per, r1 = std::min(data_rows, r0 + per);
    quarn_model::store::CellCursor cursor(data->cells);
    for (std::uint64_t r = r0; r < r1; ++r) {
      const auto row = static_cast<std::uint32_t>(range.start.row + 1 + r);
      // Where this row's values begin, so that a row found empty can be taken back.
      const std::size_t start = got.values.size();
      bool all_empty = true;
      for (std::size_t c = 0; c < width; ++c) {
        // Read along the rows; the sheet answers for what no stored value
        // holds (a spill shows there, or nothing does).
        const auto col = static_cast<std::uint32_t>(first_col + c);
        // Must outlive the use of v, which points here when the cell holds an array.
        Value first;
        const Value* v = record_value(data->value_ref_of(cursor.get(row, col), row, col), first);
        // An empty text is a value: a row holding just "" is a record, and its column is not
        // numeric.
        if (v != nullptr && !v->is_empty()) {
          all_empty = false;
          got.any[c] = 1;
          if (!v->is_number()) got.other[c] = 1;
        }
        // Gaps are stored as empty values, since Records finds a row by multiplying by the width.
        if (rows == SourceRows::Kept) got.values.push_back(v != nullptr ? *v : Value());
      }
      if (all_empty) {
        // Values are stored in Kept mode alone; in the other modes this resizes an empty vector to
        // 0.
        got.values.resize(start);
      } else if (rows == SourceRows::InSheet) {
        got.rows.push_back(row);
      }
    }
  });
  out.in_sheet = rows == SourceRows::InSheet;
  if (out.in_sheet) {
    std::size_t records = 0;
    for (const Block& got : read) records += got.rows.size();
    out.rows_in_sheet.reserve(records);
  }
  std::vector<bool> any(width, false);
  out.numeric.assign(width, true);
  // Must go in block order: rows_in_sheet is ascending only because each block's rows follow those
  // of the block before.
  for (Block& got : read) {
    for (std::size_t c = 0; c < width; ++c) {
      if (got.any[c]) any[c] = true;
      if (got.other[c]) out.numeric[c] = false;
    }
    // A block without values, from empty rows or a mode that keeps none, is ignored by
    // append_block.
    out.records.append_block(std::move(got.values));
    out.rows_in_sheet.insert(out.rows_in_sheet.end(), got.rows.begin(), got.rows.end());
    // Assigning a new vector gives the memory back now, where clear() would hold it until the loop
    // ends.
    got.rows = std::vector<std::uint32_t>();
  }
  out.dates.assign(width, false);
  for (std::size_t c = 0; c < width; ++c) {
    // A column without values met no non-number and would still be marked numeric.
    if (!any[c]) out.numeric[c] = false;
    // One text among the dates makes the column neither numeric nor a date column, whatever its
    // format.
    out.dates[c] = out.numeric[c] && quarn_numfmt::NumberFormat::parse_cached(out.formats[c]).is_date();
  }
  return out;
}

}  // namespace quarn_pivot
