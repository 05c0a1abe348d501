#include "pivot/compute.h"

#include <algorithm>
#include <atomic>
#include <fmt/format.h>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <tuple>

#include "core/numtext.h"
#include "core/sums.h"
#include "core/try.h"
#include "core/unicode.h"
#include "core/workers.h"
#include "pivot/calc.h"
#include "model/sheet.h"
#include "model/store.h"

namespace quarn_pivot {

namespace unicode = quarn_core::unicode;
using quarn_core::CellError;
using quarn_model::PivotFilter;
using quarn_model::PivotLayout;
using quarn_model::PivotShowAs;
using quarn_model::PivotValue;
using calc::CalcSet;

namespace {

struct ValSrc {
  bool calc = false;
  std::size_t index = 0;  // source column or calculated field
};

struct FilterEntry {
  std::size_t column = 0;
  const PivotFilter* filter = nullptr;
  PivotDateGroup group = PivotDateGroup::None;
  bool page = false;
  // The label of the first item the selection named by another text than
  // its label (a number by its General text, as files do), shown for a lone
  // selection.
  std::optional<std::string> chosen;
};

const Value kEmpty;

RowKind line_kind(const Line& line) {
  switch (line.kind) {
    case 1:
      return RowKind::BoldItemRow;
    case 2:
      return RowKind::SubtotalRow;
    case 3:
      return RowKind::GrandTotalRow;
    default:
      return RowKind::ItemRow;
  }
}

// One record's values by source column, as each_record hands them on.
class RecordValues {
 public:
  // The value in a source column, good until the next call.
  const Value& at(std::size_t column) {
    if (!in_sheet_) return column < record_.size() ? record_[column] : kEmpty;
    const std::uint32_t slot = column < slot_of_.size() ? slot_of_[column] : kNone;
    const Value* v = slot == kNone ? nullptr : record_value(shown_[slot], scratch_);
    return v != nullptr ? *v : kEmpty;
  }

 private:
  friend void each_record(const Workbook&, const Source&, std::span<const std::size_t>,
                          const std::function<bool(std::size_t, RecordValues&)>&);
  static constexpr std::uint32_t kNone = UINT32_MAX;
  bool in_sheet_ = false;
  std::span<const Value> record_;
  std::vector<std::uint32_t> slot_of_;   // in the sheet: by source column, its place among the read ones
  const Value* const* shown_ = nullptr;  // in the sheet: the record's read values (null for none)
  Value scratch_;
};

// Hands every record of the source to `each` in order, until it answers
// false. Of records left in the sheet only `columns` are read, in blocks
// on several threads a few blocks ahead of `each`, which takes them in
// order, one call at a time, on whichever thread.
void each_record(const Workbook& workbook, const Source& source, std::span<const std::size_t> columns,
                 const std::function<bool(std::size_t, RecordValues&)>& each) {
  RecordValues values;
  if (!source.in_sheet) {
    for (std::size_t r = 0; r < source.records.size(); ++r) {
      values.record_ = source.records[r];
      if (!each(r, values)) return;
    }
    return;
  }
  const quarn_model::Sheet* sheet = workbook.sheet(source.sheet);
  if (sheet == nullptr) return;
  values.in_sheet_ = true;
  std::vector<std::uint32_t> read;  // source columns, each once
  for (const std::size_t c : columns) {
    if (c >= source.range.width()) continue;
    if (c >= values.slot_of_.size()) values.slot_of_.resize(c + 1, RecordValues::kNone);
    if (values.slot_of_[c] != RecordValues::kNone) continue;
    values.slot_of_[c] = static_cast<std::uint32_t>(read.size());
    read.push_back(static_cast<std::uint32_t>(source.range.start.col + c));
  }
  constexpr std::size_t kBlock = 16384;
  const std::span<const std::uint32_t> rows = source.rows_in_sheet;
  const std::size_t blocks = (rows.size() + kBlock - 1) / kBlock;
  const std::size_t threads = blocks > 1 ? quarn_core::workers::count(0) : 1;
  const std::size_t window = 2 * threads;
  // By block % window, its records' values one run after another; the
  // sheet does not change meanwhile, so they are pointers into it.
  std::vector<std::vector<const Value*>> shown(window);
  std::atomic<bool> stopped = false;
  quarn_core::workers::run_ordered(
      blocks, threads, window,
      [&](std::size_t k, std::size_t) {
        if (stopped.load(std::memory_order_relaxed)) return;
        auto& out = shown[k % window];
        out.clear();
        quarn_model::store::CellCursor cursor(sheet->cells);
        for (std::size_t r = k * kBlock; r < std::min(rows.size(), (k + 1) * kBlock); ++r) {
          for (const std::uint32_t col : read)
            out.push_back(sheet->value_ref_of(cursor.get(rows[r], col), rows[r], col));
        }
      },
      [&](std::size_t k) {
        if (stopped.load(std::memory_order_relaxed)) return;
        const auto& in = shown[k % window];
        // What some records ahead will read is fetched meanwhile: their
        // values (the threads that found them have them, this one not
        // yet), then, once those are in, their texts.
        constexpr std::size_t kAhead = 32;
        const std::size_t width = read.size();
        for (std::size_t r = k * kBlock, i = 0; r < std::min(rows.size(), (k + 1) * kBlock); ++r, i += width) {
          for (std::size_t j = i + kAhead * width; j < std::min(in.size(), i + (kAhead + 1) * width); ++j)
            if (in[j] != nullptr) __builtin_prefetch(in[j]);
          for (std::size_t j = i + kAhead / 2 * width; j < std::min(in.size(), i + (kAhead / 2 + 1) * width); ++j)
            if (in[j] != nullptr && in[j]->is_text()) __builtin_prefetch(in[j]->as_text().data());
          values.shown_ = in.data() + i;
          if (!each(r, values)) {
            stopped = true;
            return;
          }
        }
      });
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// Report cells by (row prefix, column prefix), each its summaries' cell.
// Without column fields (or without row fields) one of the two is always
// the empty key and every prefix of the other axis is a cell: the cell
// numbered by its trie id.
class CellIndex {
 public:
  enum class Dense : std::uint8_t { No, ByRow, ByColumn };
  void set_dense(Dense dense) { dense_ = dense; }
  Dense dense() const { return dense_; }
  // Hashed cells: the cell's number, `first` stored there first when there
  // is none; and whether it was stored.
  std::pair<std::uint32_t, bool> try_emplace(std::uint32_t row, std::uint32_t col, std::uint32_t first) {
    const auto [at, fresh] = map_.try_emplace(pair(row, col), first);
    return {*at, fresh};
  }
  // Dense cells: the prefixes numbered below `count` are cells now.
  void reach(std::size_t count) { size_ = std::max(size_, count); }
  std::optional<std::uint32_t> find(std::uint32_t row, std::uint32_t col) const {
    if (dense_ == Dense::No) {
      const std::uint32_t* at = map_.find(pair(row, col));
      return at == nullptr ? std::nullopt : std::optional<std::uint32_t>(*at);
    }
    const std::uint32_t id = dense_ == Dense::ByRow ? row : col;
    if ((dense_ == Dense::ByRow ? col : row) != 0 || id >= size_) return std::nullopt;
    return id;
  }
  std::size_t size() const { return dense_ == Dense::No ? map_.size() : size_; }

 private:
  static std::uint64_t pair(std::uint32_t row, std::uint32_t col) { return (std::uint64_t{row} << 32) | col; }
  Dense dense_ = Dense::No;
  IdMap map_;
  std::size_t size_ = 0;  // dense cells
};

struct Aggregate {
  std::vector<FieldItems> row_items;
  std::vector<FieldItems> col_items;
  PrefixTrie rows;
  PrefixTrie cols;
  CellIndex cells;
  Accumulators accs;
  std::size_t stride = 0;
};

class Computation {
 public:
  // `spent`: the source's records, let go once summed up.
  Computation(const Workbook& workbook, const PivotTable& pivot, const Source& source, DetailProbe* probe,
              Records* spent = nullptr)
      : wb_(workbook), pivot_(pivot), src_(source), probe_(probe), spent_(spent), calc_(pivot, source.names) {}

  Answer<Output> run();
  // After run: the probe's records whose keys lie under the captured cell.
  void match_probe();

 private:
  Answer<void> aggregate();
  // The value field's value in the cell of a row and a column prefix.
  std::optional<Value> get(std::uint32_t row, std::uint32_t col, std::size_t v) const;
  std::optional<Value> show_as(std::uint32_t row, std::uint32_t col, std::size_t v) const;
  std::optional<std::string> value_format(std::size_t v) const;
  Answer<void> resolve_fields();
  void build_trees();
  Answer<void> lay_out();
  // Walks the report's row lines in order: the row tree, then the grand
  // totals.
  void walk_lines(const LineSink& sink) const;
  Answer<Output> write_grid();
  // The lines a pivot part lists, as far as they go before the row lines:
  // for the compact form with values on columns (see record_lines).
  quarn_model::PivotReportLines start_lines() const;
  void record_row(quarn_model::PivotReportLines& out, const Line& line, std::uint32_t& prev, Key& own) const;
  void finish_lines(quarn_model::PivotReportLines& out) const;
  void take_labels(quarn_model::PivotReportLines& out);
  Answer<void> write_page_filters(Grid& grid, std::size_t pages) const;
  Answer<void> write_headers(Grid& grid) const;
  void write_line(Grid& grid, const Line& line, std::span<const LabelCell> labels, Output& out) const;
  void name_series(Output& out) const;
  std::string grand_total() const { return pivot_.grand_total_caption.value_or("Grand Total"); }

  const Workbook& wb_;
  const PivotTable& pivot_;
  const Source& src_;
  DetailProbe* probe_;
  Records* spent_;
  CalcSet calc_;

  std::vector<std::pair<std::size_t, PivotField>> row_fields_;
  std::vector<std::pair<std::size_t, PivotField>> col_fields_;
  std::vector<PivotField> row_defs_;
  std::vector<PivotField> col_defs_;
  std::vector<std::pair<ValSrc, PivotValue>> values_;
  std::vector<std::size_t> calc_cols_;
  std::vector<FilterEntry> filters_;
  std::optional<std::size_t> values_position_;
  std::vector<std::string> row_formats_;
  std::vector<std::string> col_formats_;

  Aggregate agg_;
  Tree row_tree_;
  Tree col_tree_;
  // Ranks and running totals read every sibling or every top item of a
  // cell: what they read is gathered once per parent (per row tail for
  // running totals) and column, on first use, not once per cell.
  using ShowKey = std::tuple<std::uint32_t, std::uint32_t, std::size_t>;  // (row prefix or tail, column, value)
  const std::vector<double>& sibling_values(std::uint32_t parent, std::uint32_t col, std::size_t v) const;
  double running_total(std::uint32_t row, std::uint32_t col, std::size_t v) const;
  mutable std::map<ShowKey, std::vector<double>> sibling_values_;  // the siblings' numbers, sorted
  // Row tails (a row key without its top item) numbered in a trie of their
  // own: by row prefix, its tail and its top item's position among the top
  // items; by tail, its (position, row prefix) entries in that order.
  struct Tails {
    std::vector<std::uint32_t> tail;
    std::vector<std::uint32_t> position;
    std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> entries;
  };
  mutable std::optional<Tails> tails_;
  mutable std::map<ShowKey, std::vector<double>> running_;  // by tail entry, the sum up to it

  std::vector<ColSpec> specs_;
  std::vector<DataColumn> data_cols_;
  // The grid's numbers of the value fields' formats and the row fields'.
  std::vector<std::uint32_t> value_formats_;
  std::vector<std::uint32_t> level_formats_;
  std::size_t label_cols_ = 0;
  bool row_lines_ = false;
};

Answer<void> Computation::aggregate() {
  const std::size_t nr = row_fields_.size();
  const std::size_t nc = col_fields_.size();
  const std::size_t nv = values_.size();
  agg_.row_items.resize(nr);
  agg_.col_items.resize(nc);
  agg_.stride = nv + calc_cols_.size();
  const bool nothing = nr == 0 && nc == 0 && nv == 0;

  // A filter labels each distinct value once and remembers its verdict.
  std::vector<FieldItems> filter_items(filters_.size());
  std::vector<std::vector<std::int8_t>> verdicts(filters_.size());
  std::vector<std::vector<std::int8_t>> collapsed(nc);
  IdMap visible;
  std::vector<std::uint32_t> rid(nr + 1, 0);
  std::vector<std::uint32_t> cid(nc + 1, 0);
  std::vector<std::uint32_t> citem(nc, 0);
  std::vector<std::size_t> source_cols;
  for (const auto& [vs, def] : values_) source_cols.push_back(vs.calc ? SIZE_MAX : vs.index);
  for (const auto c : calc_cols_) source_cols.push_back(c);
  // Each slot keeps what the function it is read with needs; calculated
  // fields read their sources' sums and keep nothing of their own.
  std::vector<std::optional<PivotFunc>> funcs;
  for (const auto& [vs, def] : values_) funcs.push_back(vs.calc ? std::nullopt : std::optional<PivotFunc>(def.func));
  funcs.resize(agg_.stride, PivotFunc::Sum);
  agg_.accs = Accumulators(funcs);
  const std::size_t combos = (nr + 1) * (nc + 1);
  IdMap leaf_slots;
  agg_.cells.set_dense(nc == 0 ? CellIndex::Dense::ByRow
                               : (nr == 0 ? CellIndex::Dense::ByColumn : CellIndex::Dense::No));
  const bool dense = agg_.cells.dense() != CellIndex::Dense::No;
  const std::vector<std::uint32_t>& dense_ids = nc == 0 ? rid : cid;  // the cells of a record, when dense
  const PrefixTrie& dense_axis = nc == 0 ? agg_.rows : agg_.cols;
  std::vector<std::uint32_t> slots;  // hashed: per leaf pair, its combos' cells
  std::vector<std::size_t> cells(combos);  // a record's cells
  // The columns the records are read in.
  std::vector<std::size_t> read;
  for (const auto& entry : filters_) read.push_back(entry.column);
  for (const auto& [col, field] : row_fields_) read.push_back(col);
  for (const auto& [col, field] : col_fields_) read.push_back(col);
  for (const auto c : source_cols)
    if (c != SIZE_MAX) read.push_back(c);
  if (probe_ != nullptr && probe_->target) probe_->records.reserve(src_.records.size());
  std::optional<std::string> failed;
  each_record(wb_, src_, read, [&](std::size_t r, RecordValues& record) {
    const auto index = static_cast<std::uint32_t>(r);
    bool keep = true;
    for (std::size_t f = 0; f < filters_.size() && keep; ++f) {
      const auto& entry = filters_[f];
      if (!entry.filter->selected) continue;
      const auto item = filter_items[f].intern(wb_, record.at(entry.column), entry.group,
                                               src_.format(entry.column), index);
      auto& verdict = verdicts[f];
      if (item >= verdict.size()) verdict.resize(item + 1, -1);
      if (verdict[item] < 0) {
        const FieldItems& items = filter_items[f];
        verdict[item] = std::ranges::any_of(*entry.filter->selected,
                                            [&](const std::string& s) { return items.names(item, s); })
                            ? 1
                            : 0;
        const std::string_view label = items.label(item);
        const auto by_label = [&](const std::string& s) { return unicode::eq_ignore_ascii_case(s, label); };
        if (verdict[item] == 1 && !filters_[f].chosen && std::ranges::none_of(*entry.filter->selected, by_label))
          filters_[f].chosen = std::string(label);
      }
      keep = verdict[item] == 1;
    }
    if (!keep || nothing) return true;

    for (std::size_t l = 0; l < nr; ++l) {
      const auto& [col, field] = row_fields_[l];
      const auto item = agg_.row_items[l].intern(wb_, record.at(col), field.date_group, src_.format(col), index);
      rid[l + 1] = agg_.rows.child(rid[l], item);
    }
    for (std::size_t l = 0; l < nc; ++l) {
      const auto& [col, field] = col_fields_[l];
      const auto item = agg_.col_items[l].intern(wb_, record.at(col), field.date_group, src_.format(col), index);
      cid[l + 1] = agg_.cols.child(cid[l], item);
      citem[l] = item;
    }
    // Every record of one leaf pair (full row key, full column key) adds to
    // the same cells, one per row prefix and column prefix: they are found
    // once per pair, when it is first met (dense: when the axis grew).
    std::uint32_t slot = 0;
    bool fresh_leaf = false;
    if (dense) {
      fresh_leaf = dense_axis.size() > agg_.cells.size();
      if (fresh_leaf) {
        agg_.accs.add_cells(dense_axis.size() - agg_.cells.size());
        agg_.cells.reach(dense_axis.size());
      }
    } else {
      const std::uint64_t leaf = (static_cast<std::uint64_t>(rid[nr]) << 32) | cid[nc];
      const auto [at, fresh] = leaf_slots.try_emplace(leaf, static_cast<std::uint32_t>(slots.size()));
      slot = *at;
      fresh_leaf = fresh;
      if (fresh_leaf) {
        for (std::size_t a = 0; a <= nr; ++a) {
          for (std::size_t b = 0; b <= nc; ++b) {
            const auto [first, made] =
                agg_.cells.try_emplace(rid[a], cid[b], static_cast<std::uint32_t>(agg_.accs.size()));
            slots.push_back(first);
            if (made) agg_.accs.add_cells(1);
          }
        }
      }
    }
    if (fresh_leaf) {
      // The visible column key stops after the first collapsed item.
      std::uint32_t shown = cid[nc];
      for (std::size_t l = 0; l + 1 < nc; ++l) {
        const auto item = citem[l];
        auto& flags = collapsed[l];
        if (item >= flags.size()) flags.resize(item + 1, -1);
        if (flags[item] < 0) flags[item] = is_collapsed(col_fields_[l].second, agg_.col_items[l], item) ? 1 : 0;
        if (flags[item] == 1) {
          shown = cid[l + 1];
          break;
        }
      }
      if (nc > 0) visible.try_emplace(shown, 1);
      if (nc > 0 && data_cols_exceed_sheet(visible.size(), pivot_.grand_totals_rows, nv)) {
        failed = std::string(kWillNotFit);
        return false;
      }
      if (agg_.cells.size() > kMaxMapCells) {
        failed = std::string(kReportTooLarge);
        return false;
      }
    }
    for (std::size_t k = 0; k < combos; ++k) cells[k] = dense ? std::size_t{dense_ids[k]} : slots[slot + k];
    for (std::size_t s = 0; s < source_cols.size(); ++s) {
      if (source_cols[s] != SIZE_MAX) agg_.accs.add(cells, s, record.at(source_cols[s]));
    }
    if (probe_ != nullptr && probe_->target) {
      probe_->records.push_back({index, rid[nr], cid[nc]});
    }
    return true;
  });
  if (failed) return std::unexpected(std::move(*failed));
  return {};
}

void Computation::match_probe() {
  if (probe_ == nullptr || !probe_->captured) return;
  const auto [row_at, col_at] = *probe_->captured;
  // Many records share a full key: each key is judged once.
  std::vector<std::int8_t> row_in(agg_.rows.size(), -1);
  std::vector<std::int8_t> col_in(agg_.cols.size(), -1);
  const auto under = [](const PrefixTrie& trie, std::uint32_t id, std::uint32_t top, std::vector<std::int8_t>& memo) {
    if (memo[id] < 0) memo[id] = trie.under(id, top) ? 1 : 0;
    return memo[id] == 1;
  };
  for (const auto& [index, row, col] : probe_->records)
    if (under(agg_.rows, row, row_at, row_in) && under(agg_.cols, col, col_at, col_in))
      probe_->matched.push_back(index);
}

std::optional<Value> Computation::get(std::uint32_t row, std::uint32_t col, std::size_t v) const {
  if (v >= values_.size()) return std::nullopt;
  const auto first = agg_.cells.find(row, col);
  if (!first) return std::nullopt;
  const auto& [vs, def] = values_[v];
  if (!vs.calc) return agg_.accs.result(*first, v);
  return calc_.value(wb_, vs.index, [&](std::string_view name) -> Value {
    if (const auto col_index = src_.col(name)) {
      for (std::size_t k = 0; k < calc_cols_.size(); ++k) {
        if (calc_cols_[k] == *col_index) return agg_.accs.result(*first, values_.size() + k);
      }
    }
    return Value::number(0);
  });
}

}  // namespace

Value ratio(const Value& value, const std::optional<Value>& total) {
  if (value.is_error()) return value;
  if (total && total->is_number()) {
    if (!value.is_number()) return value;
    if (total->as_number() == 0) return Value::error(CellError::Div0);
    return finite_number(value.as_number() / total->as_number());
  }
  if (total && total->is_error()) return *total;
  return value;
}

namespace {

std::optional<Value> Computation::show_as(std::uint32_t row, std::uint32_t col, std::size_t v) const {
  auto x = get(row, col, v);
  if (!x) return std::nullopt;
  switch (values_[v].second.show_as) {
    case PivotShowAs::Normal:
      return x;
    case PivotShowAs::PercentOfGrandTotal:
      return ratio(*x, get(0, 0, v));
    case PivotShowAs::PercentOfColumnTotal:
      return ratio(*x, get(0, col, v));
    case PivotShowAs::PercentOfRowTotal:
      return ratio(*x, get(row, 0, v));
    case PivotShowAs::RunningTotal:
      if (row == 0 || !x->is_number()) return x;
      return finite_number(running_total(row, col, v));
    case PivotShowAs::Rank: {
      if (row == 0 || !x->is_number()) return x;
      const auto& values = sibling_values(agg_.rows.parent(row), col, v);
      const auto greater = values.end() - std::ranges::upper_bound(values, x->as_number());
      return Value::number(1 + static_cast<double>(greater));
    }
  }
  return x;
}

const std::vector<double>& Computation::sibling_values(std::uint32_t parent, std::uint32_t col, std::size_t v) const {
  ShowKey key{parent, col, v};
  if (const auto it = sibling_values_.find(key); it != sibling_values_.end()) return it->second;
  std::vector<double> values;
  for (const Node& sibling : row_tree_.children(parent)) {
    if (const auto y = get(sibling.id, col, v); y && y->is_number()) values.push_back(y->as_number());
  }
  std::ranges::sort(values);
  return sibling_values_.emplace(key, std::move(values)).first->second;
}

// The sum of the row's value over the top items up to its own, in their
// order, each row with the same tail under another top item adding its
// number: the additions run in the order a walk over the top items makes.
double Computation::running_total(std::uint32_t row, std::uint32_t col, std::size_t v) const {
  if (!tails_) {
    Tails& t = tails_.emplace();
    const std::size_t n = agg_.rows.size();
    t.tail.assign(n, 0);
    t.position.assign(n, 0);
    const auto top = row_tree_.top();
    for (std::size_t i = 0; i < top.size(); ++i) t.position[top[i].id] = static_cast<std::uint32_t>(i);
    // A parent is numbered before its children.
    PrefixTrie tails;
    for (std::uint32_t id = 1; id < n; ++id) {
      const std::uint32_t parent = agg_.rows.parent(id);
      if (parent == 0) continue;
      t.tail[id] = tails.child(t.tail[parent], agg_.rows.item(id));
      t.position[id] = t.position[parent];
    }
    t.entries.resize(tails.size());
    for (std::uint32_t id = 1; id < n; ++id) t.entries[t.tail[id]].emplace_back(t.position[id], id);
    for (auto& entries : t.entries) std::ranges::sort(entries);
  }
  const std::uint32_t tail = tails_->tail[row];
  const auto& entries = tails_->entries[tail];
  ShowKey key{tail, col, v};
  auto sums = running_.find(key);
  if (sums == running_.end()) {
    std::vector<double> out;
    out.reserve(entries.size());
    quarn_core::sums::Sum sum(0.0);
    for (const auto& [position, id] : entries) {
      if (const auto y = get(id, col, v); y && y->is_number()) sum += y->as_number();
      out.push_back(sum.value());
    }
    sums = running_.emplace(key, std::move(out)).first;
  }
  const std::uint32_t own = tails_->position[row];
  const auto upto = std::ranges::upper_bound(entries, own, {}, [](const auto& e) { return e.first; });
  if (upto == entries.begin()) return 0;
  return sums->second[static_cast<std::size_t>(upto - entries.begin()) - 1];
}

std::optional<std::string> Computation::value_format(std::size_t v) const {
  const auto& [vs, def] = values_[v];
  if (def.number_format) return def.number_format;
  switch (def.show_as) {
    case PivotShowAs::PercentOfGrandTotal:
    case PivotShowAs::PercentOfColumnTotal:
    case PivotShowAs::PercentOfRowTotal:
      return "0.00%";
    case PivotShowAs::Rank:
      return std::nullopt;
    default:
      break;
  }
  if (def.func == quarn_model::PivotFunc::Count || def.func == quarn_model::PivotFunc::CountNumbers || vs.calc) {
    return std::nullopt;
  }
  const std::string_view code = src_.format(vs.index);
  if (code == "General") return std::nullopt;
  return std::string(code);
}

Answer<void> Computation::write_headers(Grid& grid) const {
  const bool compact = pivot_.layout == PivotLayout::Compact;
  const std::size_t nv = values_.size();
  const bool on_rows = values_position_.has_value();
  const auto captions = [&](std::size_t row) {
    if (!row_lines_ || !pivot_.show_headers) return;
    if (compact) {
      grid.set(row, 0, Value::text(pivot_.row_header_caption.value_or("Row Labels")), CellRole::Caption);
      return;
    }
    std::vector<std::string> names;
    for (const auto& f : row_defs_) names.push_back(f.source_col);
    if (on_rows) {
      names.insert(names.begin() + static_cast<std::ptrdiff_t>(*values_position_),
                   pivot_.data_caption.value_or("Values"));
    }
    for (std::size_t i = 0; i < names.size(); ++i) grid.set(row, i, Value::text(names[i]), CellRole::Caption);
  };
  if (col_fields_.empty()) {
    if (pivot_.values_row && nv >= 2 && !on_rows) {
      auto top = grid.push_row(RowKind::HeaderRow);
      QUARN_TRY(top);
      if (pivot_.show_headers) {
        grid.set(*top, label_cols_, Value::text(pivot_.data_caption.value_or("Values")), CellRole::Caption);
      }
    }
    auto h = grid.push_row(RowKind::HeaderRow);
    QUARN_TRY(h);
    captions(*h);
    for (std::size_t j = 0; j < data_cols_.size(); ++j) {
      if (data_cols_[j].value) {
        grid.set(*h, label_cols_ + j, Value::text(values_[*data_cols_[j].value].second.name), CellRole::Caption);
      } else if (on_rows) {
        grid.set(*h, label_cols_ + j, Value::text("Total"), CellRole::Caption);
      }
    }
    return {};
  }
  auto h = grid.push_row(RowKind::HeaderRow);
  QUARN_TRY(h);
  if (nv == 1 && label_cols_ >= 1) grid.set(*h, 0, Value::text(values_[0].second.name), CellRole::Caption);
  if (pivot_.show_headers) {
    grid.set(*h, label_cols_,
             Value::text(compact ? pivot_.col_header_caption.value_or("Column Labels") : col_defs_[0].source_col),
             CellRole::Caption);
  }
  const std::size_t first = *h + 1;
  const std::size_t extra = nv >= 2 && !on_rows ? 1 : 0;
  for (std::size_t i = 0; i < col_fields_.size() + extra; ++i) {
    if (auto r = grid.push_row(RowKind::HeaderRow); !r) return std::unexpected(r.error());
  }
  const std::size_t values_row = first + col_fields_.size();
  for (std::size_t j = 0; j < data_cols_.size(); ++j) {
    const auto& dc = data_cols_[j];
    const auto& spec = specs_[dc.spec];
    const std::size_t gc = label_cols_ + j;
    const bool named = nv >= 2 && dc.value.has_value();
    if (spec.kind == 0) {
      const ColSpec* prev = j > 0 ? &specs_[data_cols_[j - 1].spec] : nullptr;
      for (std::size_t n = 0; n < spec.key.size(); ++n) {
        if (prev != nullptr && prev->kind != 2 && prev->key.size() > n &&
            std::equal(spec.key.begin(), spec.key.begin() + static_cast<std::ptrdiff_t>(n + 1), prev->key.begin())) {
          continue;
        }
        const auto& items = agg_.col_items[n];
        if (spec.key[n] >= items.size()) continue;
        const Item& item = items.items()[spec.key[n]];
        grid.set(first + n, gc, item.value, CellRole::ColumnLabel, 0,
                 item.plain_number ? grid.format(col_formats_[n]) : 0);
      }
    } else if (spec.kind == 1) {
      const std::size_t n = spec.key.size() - 1;
      const std::string_view label = agg_.col_items[n].label(spec.key[n]);
      const std::string text = named ? fmt::format("{} {}", label, values_[*dc.value].second.name)
                                     : pivot_.item_total(label);
      grid.set(first + n, gc, Value::text(text), CellRole::ColumnLabel);
    } else {
      const std::string text = named ? fmt::format("Total {}", values_[*dc.value].second.name) : grand_total();
      grid.set(first, gc, Value::text(text), CellRole::ColumnLabel);
    }
    if (named) grid.set(values_row, gc, Value::text(values_[*dc.value].second.name), CellRole::ColumnLabel);
  }
  captions(grid.rows.size() - 1);
  return {};
}

Answer<Output> Computation::run() {
  if (auto found = resolve_fields(); !found) return std::unexpected(found.error());
  if (auto done = aggregate(); !done) return std::unexpected(done.error());
  // Nothing is interned or read from the records after this.
  if (spent_ != nullptr) *spent_ = Records();
  for (auto& items : agg_.row_items) items.drop_lookups();
  for (auto& items : agg_.col_items) items.drop_lookups();
  agg_.rows.drop_index();
  agg_.cols.drop_index();
  build_trees();
  if (auto laid = lay_out(); !laid) return std::unexpected(laid.error());
  return write_grid();
}

// The definition's fields found in the source, the calculated fields' own
// source columns, the filters with the axis they sit on, and where the
// values' pseudo-field goes among the row fields.
Answer<void> Computation::resolve_fields() {
  for (const auto& f : pivot_.rows) {
    if (const auto c = src_.col(f.source_col)) row_fields_.emplace_back(*c, f);
  }
  for (const auto& f : pivot_.columns) {
    if (const auto c = src_.col(f.source_col)) col_fields_.emplace_back(*c, f);
  }
  for (const auto& v : pivot_.values) {
    if (const auto c = src_.col(v.source_col)) {
      values_.emplace_back(ValSrc{false, *c}, v);
    } else if (const auto k = calc_.index(v.source_col)) {
      values_.emplace_back(ValSrc{true, *k}, v);
    }
  }
  for (const auto& [vs, def] : values_) {
    if (!vs.calc) continue;
    for (const auto& name : calc_.source_refs(vs.index)) {
      if (const auto c = src_.col(name); c && std::ranges::find(calc_cols_, *c) == calc_cols_.end()) {
        calc_cols_.push_back(*c);
      }
    }
  }
  if (row_fields_.size() + col_fields_.size() > kMaxAxisFields) {
    return std::unexpected(fmt::format("A PivotTable can have at most {} row and column fields.", kMaxAxisFields));
  }
  if (values_.size() > kMaxValueFields) {
    return std::unexpected(fmt::format("A PivotTable can have at most {} value fields.", kMaxValueFields));
  }
  for (const auto& f : pivot_.filters) {
    const auto c = src_.col(f.source_col);
    if (!c) continue;
    FilterEntry entry{*c, &f, PivotDateGroup::None, true, std::nullopt};
    const auto on = [&](const std::vector<PivotField>& axis) {
      for (const auto& a : axis) {
        if (same_field(a.source_col, f.source_col)) {
          entry.group = a.date_group;
          entry.page = false;
          return true;
        }
      }
      return false;
    };
    if (!on(pivot_.rows)) on(pivot_.columns);
    filters_.push_back(entry);
  }
  if (values_.size() >= 2 && pivot_.values_on_rows) {
    const std::size_t model = pivot_.values_position && *pivot_.values_position < pivot_.rows.size()
                                  ? *pivot_.values_position
                                  : pivot_.rows.size();
    std::size_t pos = 0;
    for (std::size_t i = 0; i < model; ++i) {
      if (src_.col(pivot_.rows[i].source_col)) ++pos;
    }
    values_position_ = pos;
  }
  for (const auto& [c, f] : row_fields_) {
    row_formats_.emplace_back(src_.format(c));
    row_defs_.push_back(f);
  }
  for (const auto& [c, f] : col_fields_) {
    col_formats_.emplace_back(src_.format(c));
    col_defs_.push_back(f);
  }
  return {};
}

// The item trees of both axes, in each field's order.
void Computation::build_trees() {
  // An unsorted field keeps the item order its definition lists.
  const auto follow = [](const std::vector<PivotField>& defs, std::vector<FieldItems>& items) {
    for (std::size_t l = 0; l < defs.size() && l < items.size(); ++l) {
      if (defs[l].sort == quarn_model::PivotSort::None) items[l].follow(defs[l].item_order);
    }
  };
  follow(row_defs_, agg_.row_items);
  follow(col_defs_, agg_.col_items);
  row_tree_ = build_tree(agg_.rows, row_defs_, agg_.row_items);
  col_tree_ = build_tree(agg_.cols, col_defs_, agg_.col_items);
}

// The report's column specs, the data columns under them and the width of
// the label area.
Answer<void> Computation::lay_out() {
  const std::size_t nv = values_.size();
  row_lines_ = !row_fields_.empty() || values_position_.has_value();
  if (!col_fields_.empty()) {
    Key path;
    flatten_cols(col_tree_.top(), col_tree_, 0, col_defs_, agg_.col_items, pivot_.subtotals, path, specs_);
    if (pivot_.grand_totals_rows) specs_.push_back(ColSpec{{}, 0, 2});
  } else {
    specs_.push_back(ColSpec{{}, 0, 0});
  }
  for (std::size_t s = 0; s < specs_.size(); ++s) {
    if (values_position_ || (nv == 0 && !col_fields_.empty())) {
      data_cols_.push_back(DataColumn{s, std::nullopt});
    } else {
      for (std::size_t v = 0; v < nv; ++v) data_cols_.push_back(DataColumn{s, v});
    }
    if (data_cols_.size() > kMaxDataColumns) return std::unexpected(std::string(kWillNotFit));
  }
  const bool compact = pivot_.layout == PivotLayout::Compact;
  if (row_lines_) {
    label_cols_ = compact ? 1 : std::max<std::size_t>(row_fields_.size() + (values_position_ ? 1 : 0), 1);
  } else {
    label_cols_ = col_fields_.empty() ? 0 : 1;
  }
  return {};
}

void Computation::walk_lines(const LineSink& sink) const {
  const std::size_t nv = values_.size();
  RowWalk ctx;
  ctx.values_position = values_position_;
  ctx.pivot = &pivot_;
  ctx.row_fields = row_defs_;
  ctx.row_items = &agg_.row_items;
  ctx.tree = &row_tree_;
  ctx.sink = sink;
  ctx.trie = &agg_.rows;
  if (agg_.cells.dense() == CellIndex::Dense::ByRow) ctx.cells = &agg_.accs;
  for (const auto& [vs, def] : values_) ctx.value_captions.push_back(def.name);
  if (row_lines_) {
    if (pivot_.layout == PivotLayout::Tabular) {
      std::vector<LabelCell> chain;
      ctx.flatten_tabular(row_tree_.top(), 0, std::nullopt, 0, chain, 0);
    } else {
      ctx.flatten(row_tree_.top(), 0, std::nullopt, 0);
    }
  } else {
    ctx.emit(0, {}, std::nullopt, true, true, 0);
  }
  if (pivot_.grand_totals_cols && !row_fields_.empty()) {
    if (values_position_) {
      for (std::size_t i = 0; i < nv; ++i) {
        const LabelCell total{Value::text(fmt::format("Total {}", values_[i].second.name)), 0, std::nullopt, 0, 0};
        ctx.emit(0, {&total, 1}, static_cast<std::uint32_t>(i), false, true, 3);
      }
    } else {
      const LabelCell total{Value::text(grand_total()), 0, std::nullopt, 0, 0};
      ctx.emit(0, {&total, 1}, std::nullopt, false, true, 3);
    }
  }
}

namespace {

// An item line whose items are `full`, sharing its leading items with the
// line before (`prev`), which it then becomes.
void item_line(quarn_model::PivotAxisLines& axis, const Key& full, Key& prev, std::uint32_t value) {
  std::size_t r = 0;
  while (r < full.size() && r < prev.size() && full[r] == prev[r]) ++r;
  if (r == full.size() && r > 0) --r;  // a line lists at least its own item
  axis.add(quarn_model::PivotLineType::Data, static_cast<std::uint32_t>(r), value, std::span(full).subspan(r));
  prev = full;
}

}  // namespace

// The lines of the compact form with values on columns, in the terms of
// pivot parts (rowItems, colItems). Other forms (outline and tabular lines
// carry several items and blank lines), values on rows, collapsed items and
// column subtotals of several values are not recorded: they start, and
// stay, unrecorded.
quarn_model::PivotReportLines Computation::start_lines() const {
  quarn_model::PivotReportLines out;
  const std::size_t nv = values_.size();
  const bool collapsed = std::ranges::any_of(row_defs_, [](const auto& f) { return !f.collapsed_items.empty(); }) ||
                         std::ranges::any_of(col_defs_, [](const auto& f) { return !f.collapsed_items.empty(); });
  if (pivot_.layout != PivotLayout::Compact || values_position_ || collapsed) return out;
  if (nv >= 2 && std::ranges::any_of(specs_, [](const ColSpec& s) { return s.kind == 1; })) return out;
  // The labels follow once the lines are written (take_labels).
  for (std::size_t l = 0; l < row_defs_.size() && l < agg_.row_items.size(); ++l) {
    out.rows.fields.push_back(row_defs_[l].source_col);
    out.rows.labels.emplace_back();
  }
  for (std::size_t l = 0; l < col_defs_.size() && l < agg_.col_items.size(); ++l) {
    out.cols.fields.push_back(col_defs_[l].source_col);
    out.cols.labels.emplace_back();
  }
  if (nv >= 2) {
    out.cols.marker = out.cols.fields.size();
    out.cols.fields.emplace_back();
    out.cols.labels.emplace_back();
  }
  out.recorded = true;
  return out;
}

// One row line after the line before's key (`prev`, in the row trie); a
// subtotal of the empty key leaves the lines unrecorded.
void Computation::record_row(quarn_model::PivotReportLines& out, const Line& line, std::uint32_t& prev,
                             Key& own) const {
  using quarn_model::PivotLineType;
  if (!out.recorded) return;
  const PrefixTrie& trie = agg_.rows;
  if (line.kind == 3) {
    const std::uint32_t zero = 0;
    out.rows.add(PivotLineType::Grand, 0, 0, {&zero, 1});
    prev = 0;
  } else if (line.kind == 2) {
    if (line.row == 0) {
      out = quarn_model::PivotReportLines();
      return;
    }
    const std::uint32_t item = trie.item(line.row);
    out.rows.add(PivotLineType::Default, trie.depth(line.row) - 1, 0, {&item, 1});
    prev = line.row;
  } else {
    // The items it shares with the line before are the key of the two
    // keys' last common prefix; a line lists at least its own item.
    std::uint32_t a = line.row;
    std::uint32_t b = prev;
    while (trie.depth(b) > trie.depth(a)) b = trie.parent(b);
    while (trie.depth(a) > trie.depth(b)) a = trie.parent(a);
    while (a != b) {
      a = trie.parent(a);
      b = trie.parent(b);
    }
    const std::uint32_t depth = trie.depth(line.row);
    std::uint32_t shared = trie.depth(a);
    if (shared == depth && shared > 0) --shared;
    own.resize(depth - shared);
    std::uint32_t at = line.row;
    for (std::size_t i = own.size(); i > 0; --i) {
      own[i - 1] = trie.item(at);
      at = trie.parent(at);
    }
    out.rows.add(PivotLineType::Data, shared, 0, own);
    prev = line.row;
  }
}

// The recorded lines' item labels, by the engine's item index, taken from
// the items once nothing reads them, with the summaries and trees let go
// first: the labels and what they are taken from are not held twice over.
void Computation::take_labels(quarn_model::PivotReportLines& out) {
  if (!out.recorded) return;
  agg_.accs = Accumulators();
  row_tree_ = Tree();
  col_tree_ = Tree();
  for (std::size_t l = 0; l < agg_.row_items.size() && l < out.rows.labels.size(); ++l) {
    out.rows.labels[l] = agg_.row_items[l].release_labels();
  }
  for (std::size_t l = 0; l < agg_.col_items.size() && l < out.cols.labels.size(); ++l) {
    if (out.cols.marker != l) out.cols.labels[l] = agg_.col_items[l].release_labels();
  }
}

// The column lines, after the row lines.
void Computation::finish_lines(quarn_model::PivotReportLines& out) const {
  using quarn_model::PivotLineType;
  if (!out.recorded) return;
  const std::size_t nv = values_.size();
  const std::uint32_t zero = 0;
  Key prev;
  for (const ColSpec& spec : specs_) {
    for (std::size_t v = 0; v < (nv >= 2 ? nv : 1); ++v) {
      const auto value = static_cast<std::uint32_t>(nv >= 2 ? v : 0);
      if (spec.kind == 2) {
        out.cols.add(PivotLineType::Grand, 0, value, {&zero, 1});
        prev.clear();
      } else if (spec.kind == 1) {
        out.cols.add(PivotLineType::Default, static_cast<std::uint32_t>(spec.key.size() - 1), 0,
                     {&spec.key.back(), 1});
        prev = spec.key;
      } else {
        Key full = spec.key;
        if (nv >= 2) full.push_back(value);
        item_line(out.cols, full, prev, value);
      }
    }
  }
}

// The report grid: the page filters, then the headers, every line with its
// values and the series names of bound charts.
Answer<Output> Computation::write_grid() {
  std::size_t pages = 0;
  for (const auto& f : filters_) pages += f.page ? 1 : 0;
  Grid grid(std::max<std::size_t>(label_cols_ + data_cols_.size(), pages > 0 ? 2 : 1));
  if (auto done = write_page_filters(grid, pages); !done) return std::unexpected(done.error());
  Output out;
  out.filter_rows = static_cast<std::uint32_t>(grid.rows.size());
  out.lines = start_lines();
  std::uint32_t prev = 0;
  Key full;
  std::optional<std::string> failed;
  const auto finish = [&] {
    out.width = static_cast<std::uint32_t>(grid.width);
    out.cells = std::move(grid.rows);
    out.row_kinds = std::move(grid.row_kinds);
    out.formats = std::move(grid.formats);
    return std::move(out);
  };
  if (row_fields_.empty() && col_fields_.empty() && values_.empty()) {
    auto r = grid.push_row(RowKind::MessageRow);
    QUARN_TRY(r);
    grid.set(*r, 0, Value::text(fmt::format("{} \u2014 choose fields", pivot_.name)), CellRole::MessageCell);
    walk_lines([&](const Line& line, std::span<const LabelCell>) { record_row(out.lines, line, prev, full); });
    finish_lines(out.lines);
    take_labels(out.lines);
    return finish();
  }
  if (auto h = write_headers(grid); !h) return std::unexpected(h.error());
  for (std::size_t v = 0; v < values_.size(); ++v) value_formats_.push_back(grid.format(value_format(v)));
  for (const auto& code : row_formats_) level_formats_.push_back(grid.format(code));
  walk_lines([&](const Line& line, std::span<const LabelCell> labels) {
    if (failed) return;
    auto r = grid.push_row(line_kind(line));
    if (!r) {
      failed = std::move(r.error());
      return;
    }
    write_line(grid, line, labels, out);
    record_row(out.lines, line, prev, full);
  });
  if (failed) return std::unexpected(std::move(*failed));
  finish_lines(out.lines);
  if (!values_.empty()) name_series(out);
  take_labels(out.lines);
  out.has_row_area = row_lines_;
  const bool compact = pivot_.layout == PivotLayout::Compact;
  out.last_label_col = row_lines_ && !compact
                           ? static_cast<std::uint32_t>(row_fields_.size() + (values_position_ ? 1 : 0)) - 1
                           : 0;
  return finish();
}

// A row per page filter, showing its selection, and a blank row under them.
Answer<void> Computation::write_page_filters(Grid& grid, std::size_t pages) const {
  for (const auto& f : filters_) {
    if (!f.page) continue;
    auto r = grid.push_row(RowKind::FilterRow);
    QUARN_TRY(r);
    grid.set(*r, 0, Value::text(src_.names[f.column]), CellRole::FilterCell);
    const auto& sel = f.filter->selected;
    const std::string shown = !sel                ? pivot_.all_caption.value_or("(All)")
                             : sel->size() == 1 ? f.chosen.value_or((*sel)[0])
                                                : pivot_.multiple_items_caption.value_or("(Multiple Items)");
    grid.set(*r, 1, Value::text(shown), CellRole::FilterCell);
  }
  if (pages > 0) {
    if (auto r = grid.push_row(RowKind::BlankRow); !r) return std::unexpected(r.error());
  }
  return {};
}

// Every line's labels and values; the probe learns the keys of its target
// cell and, when asked, every value cell.
// A line's labels and values, on the last row of the grid; the probe
// learns the keys of its target cell.
void Computation::write_line(Grid& grid, const Line& line, std::span<const LabelCell> labels, Output& out) const {
  const std::size_t nv = values_.size();
  const std::size_t r = grid.rows.size() - 1;
  CellRole label_role = CellRole::RowLabel;
  CellRole value_role = CellRole::ValueCell;
  if (line.kind == 2) {
    label_role = value_role = CellRole::SubtotalCell;
  } else if (line.kind == 3) {
    label_role = value_role = CellRole::GrandTotalCell;
  }
  if (line.leaf && nv > 0) out.category_rows.push_back(static_cast<std::uint32_t>(r));
  for (const LabelCell& l : labels) {
    if (!l.item) {
      grid.set(r, l.column, l.value, label_role, l.indent);
      continue;
    }
    const Item& item = agg_.row_items[l.level].items()[*l.item];
    grid.set(r, l.column, item.value, label_role, l.indent, item.plain_number ? level_formats_[l.level] : 0);
  }
  if (!line.has_values) return;
  for (std::size_t j = 0; j < data_cols_.size(); ++j) {
    const std::optional<std::size_t> v = data_cols_[j].value ? data_cols_[j].value
                                         : line.value      ? std::optional<std::size_t>(*line.value)
                                                           : std::nullopt;
    if (!v || *v >= nv) continue;
    const std::uint32_t col = specs_[data_cols_[j].spec].id;
    auto value = show_as(line.row, col, *v);
    if (!value) continue;
    const std::size_t gc = label_cols_ + j;
    grid.set(r, gc, std::move(*value), value_role, 0, value_formats_[*v]);
    const auto pos = std::pair{static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(gc)};
    if (probe_ != nullptr && probe_->target == pos) probe_->captured = std::pair{line.row, col};
  }
}

// The series name of every leaf data column: its column items and value.
void Computation::name_series(Output& out) const {
  const std::size_t nv = values_.size();
  for (std::size_t j = 0; j < data_cols_.size(); ++j) {
    const auto& dc = data_cols_[j];
    const auto& spec = specs_[dc.spec];
    if (spec.kind != 0) continue;
    std::vector<std::string> parts;
    for (std::size_t n = 0; n < spec.key.size(); ++n) {
      parts.emplace_back(n < agg_.col_items.size() ? agg_.col_items[n].label(spec.key[n]) : std::string_view());
    }
    if (dc.value && (nv >= 2 || spec.key.empty())) {
      parts.push_back(values_[*dc.value].second.name);
    } else if (!dc.value && spec.key.empty()) {
      parts.emplace_back("Total");
    }
    out.series.emplace_back(static_cast<std::uint32_t>(label_cols_ + j), join(parts, " - "));
  }
}

}  // namespace

Answer<Output> compute_from(const Workbook& workbook, const PivotTable& pivot, const Source& source,
                            DetailProbe* probe) {
  Computation computation(workbook, pivot, source, probe);
  auto out = computation.run();
  if (out) computation.match_probe();
  return out;
}

Answer<Output> compute_from(const Workbook& workbook, const PivotTable& pivot, Source&& source) {
  Source own = std::move(source);
  return Computation(workbook, pivot, own, nullptr, &own.records).run();
}

Answer<std::optional<DetailRecords>> detail_records(const Workbook& workbook, const PivotTable& pivot,
                                                    Source source, std::size_t sheet, std::uint32_t grid_row,
                                                    std::uint32_t grid_col) {
  DetailProbe probe;
  probe.target = std::pair{grid_row, grid_col};
  auto out = compute_from(workbook, pivot, source, &probe);
  QUARN_TRY(out);
  const quarn_model::Sheet* on = workbook.sheet(sheet);
  if (on == nullptr) return std::unexpected("There's no such sheet.");
  const auto stale = [] { return std::unexpected(std::string(kOutOfDate)); };
  if (!pivot.last_range) return stale();
  const auto& range = *pivot.last_range;
  if (range.height() != std::max<std::size_t>(out->cells.size(), 1) ||
      range.width() != std::max<std::uint32_t>(out->width, 1)) {
    return stale();
  }
  for (std::size_t r = 0; r < out->cells.size(); ++r) {
    for (std::size_t c = 0; c < out->cells[r].size(); ++c) {
      const auto shown = on->value(static_cast<std::uint32_t>(range.start.row + r),
                                   static_cast<std::uint32_t>(range.start.col + c));
      if (!out->cells[r][c].value.eq(shown)) return stale();
    }
  }
  if (!probe.captured) return std::optional<DetailRecords>{};
  DetailRecords details;
  details.records = std::move(probe.matched);
  details.source = std::move(source);
  return std::optional<DetailRecords>(std::move(details));
}

}  // namespace quarn_pivot
