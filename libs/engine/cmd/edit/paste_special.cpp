#include "engine/cmd/edit/paste_special.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/numtext.h"
#include "core/parse.h"
#include "core/try.h"
#include "core/value.h"
#include "engine/base/rule_formulas.h"
#include "engine/cmd/edit/clipboard.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/structure/features.h"
#include "engine/structure/rewrite.h"
#include "engine/transaction.h"
#include "model/sheet.h"

namespace quarn_engine::cmd::edit::paste_special {

namespace {

namespace adjust = quarn_formula::adjust;
using quarn_core::CellError;
using quarn_core::Value;
using quarn_core::addr::kLastCol;
using quarn_core::addr::kLastRow;
using quarn_core::addr::kMaxCols;
using quarn_core::addr::kMaxRows;
using quarn_formula::Expr;
using quarn_model::Formula;
using quarn_model::FormulaRef;
using quarn_model::PictureRef;
using quarn_model::PyCodeRef;
using quarn_model::features::Validation;
using quarn_model::style::StyleId;

constexpr std::pair<std::string_view, What> kWhatNames[] = {
    {"all", What::All},
    {"formulas", What::Formulas},
    {"values", What::Values},
    {"formats", What::Formats},
    {"comments", What::Comments},
    {"notes", What::Comments},
    {"validation", What::Validation},
    {"allExceptBorders", What::AllExceptBorders},
    {"columnWidths", What::ColumnWidths},
    {"formulasAndNumberFormats", What::FormulasAndNumberFormats},
    {"valuesAndNumberFormats", What::ValuesAndNumberFormats},
};

bool pastes_content(What w) {
  return w == What::All || w == What::Formulas || w == What::AllExceptBorders || w == What::FormulasAndNumberFormats;
}
bool pastes_values(What w) { return w == What::Values || w == What::ValuesAndNumberFormats; }
bool writes_cell(What w) { return w != What::Comments && w != What::ColumnWidths; }
bool pastes_validation(What w) { return w == What::All || w == What::Validation || w == What::AllExceptBorders; }
bool takes_operation(What w) {
  return w == What::All || w == What::Formulas || w == What::Values || w == What::ValuesAndNumberFormats;
}

// The numeric reading of a value for the arithmetic of an operation; a
// date text is read in the workbook's date system.
std::optional<double> numeric(const Value& v, quarn_core::date::DateSystem ds) {
  switch (v.kind()) {
    case Value::Kind::Empty: return 0.0;
    case Value::Kind::Number: return v.as_number();
    case Value::Kind::Bool: return v.as_bool() ? 1.0 : 0.0;
    case Value::Kind::Text: return quarn_core::parse::parse_number_text_in(v.as_text(), ds);
    case Value::Kind::Error: return std::nullopt;
    case Value::Kind::Array: {
      const auto data = v.as_array().data();
      if (data.empty()) return 0.0;
      return numeric(data.front(), ds);
    }
  }
  return std::nullopt;
}

constexpr std::pair<std::string_view, char> kArithmetic[] = {
    {"add", '+'}, {"subtract", '-'}, {"multiply", '*'}, {"divide", '/'}};

std::optional<char> arithmetic(std::string_view operation) {
  for (const auto& [name, sign] : kArithmetic)
    if (name == operation) return sign;
  return std::nullopt;
}
bool is_arithmetic(std::string_view operation) { return arithmetic(operation).has_value(); }

// The taken cells of a move, looked up by position.
const Cell* find_taken(const std::vector<std::pair<CellRef, Cell>>& taken, CellRef p) {
  const auto it = std::lower_bound(taken.begin(), taken.end(), p,
                                   [](const std::pair<CellRef, Cell>& e, CellRef v) { return e.first < v; });
  return it != taken.end() && it->first == p ? &it->second : nullptr;
}

// The place in the pasted block of a source row offset, given the offsets
// of the rows pasted (empty: every row); none for a row left out.
std::optional<std::uint32_t> pasted_row(std::span<const std::uint32_t> shown, std::uint32_t offset) {
  if (shown.empty()) return offset;
  const auto it = std::lower_bound(shown.begin(), shown.end(), offset);
  if (it == shown.end() || *it != offset) return std::nullopt;
  return static_cast<std::uint32_t>(it - shown.begin());
}

// The offsets of the rows of `range` that are not hidden, when some are
// hidden and some not; empty otherwise (every row is pasted).
std::vector<std::uint32_t> shown_rows(const Sheet& sheet, const RangeRef& range) {
  const auto runs = sheet.rows.overlapping(range.start.row, range.end.row);
  if (std::none_of(runs.begin(), runs.end(), [](const auto& run) { return run.info.hidden; })) return {};
  std::vector<std::uint32_t> out;
  std::uint32_t next = range.start.row;  // the first row not looked at yet
  const auto keep = [&](std::uint32_t first, std::uint32_t last) {
    for (std::uint32_t r = first;; ++r) {
      out.push_back(r - range.start.row);
      if (r == last) break;
    }
  };
  for (const auto& run : runs) {
    const std::uint32_t first = std::max(run.first, range.start.row);
    const std::uint32_t last = std::min(run.last, range.end.row);
    if (first > next) keep(next, first - 1);
    if (!run.info.hidden) keep(first, last);
    next = last + 1;
  }
  if (next <= range.end.row) keep(next, range.end.row);
  if (out.empty() || out.size() == range.height()) return {};
  return out;
}

// The cells of a set, as runs along their rows.
std::vector<RangeRef> row_runs(std::vector<CellRef> cells) {
  std::sort(cells.begin(), cells.end());
  std::vector<RangeRef> runs;
  for (CellRef c : cells) {
    if (!runs.empty() && runs.back().end.row == c.row && runs.back().end.col + 1 == c.col)
      runs.back().end.col = c.col;
    else
      runs.push_back(RangeRef::cell(c));
  }
  return runs;
}

struct Options {
  What what = What::All;
  std::string operation = "none";
  bool skip_blanks = false;
  bool transpose = false;
  bool link = false;
};

// One paste: what it reads and where it writes.
struct Pass {
  Pass(const Clipboard& c, const Sheet& s, Options o) : clip(c), src(s), opt(std::move(o)) {}

  const Clipboard& clip;
  const Sheet& src;  // the snapshot's copied sheet
  Options opt;
  std::size_t target = 0;
  CellRef anchor;
  std::uint64_t block_rows = 0, block_cols = 0, row_repeats = 1, col_repeats = 1;
  bool same_doc = false;
  bool move = false;
  std::string src_name;
  std::string link_prefix;
  std::unordered_map<StyleId, StyleId> format_cache;
  // (target format, source format) → the mixed format of the kinds that
  // combine the two, so each pair is derived once.
  std::map<std::pair<StyleId, StyleId>, StyleId> mixed;
  // A move's cells and pictures, taken out of the working copy.
  std::vector<std::pair<CellRef, Cell>> taken;
  quarn_model::PictureMap moved_pictures;
  // The source rows pasted, as offsets into the copied range, when hidden
  // rows are left out (as the copied text leaves them out); empty: all.
  std::vector<std::uint32_t> shown;
  // The spills meeting the copied range from an anchor outside it: their
  // values are pasted as shown, as no pasted formula spills them again.
  std::vector<RangeRef> outer_spills;

  std::uint64_t source_rows() const { return shown.empty() ? clip.range.height() : shown.size(); }
  bool spilled_from_outside(CellRef p) const {
    return std::any_of(outer_spills.begin(), outer_spills.end(), [&](const RangeRef& r) { return r.contains(p); });
  }

  StyleId translate(StyleId id, quarn_model::style::StyleTable& to) {
    if (same_doc) return id;
    if (const auto it = format_cache.find(id); it != format_cache.end()) return it->second;
    const StyleId t = to.intern(clip.workbook->styles.get(id));
    format_cache.emplace(id, t);
    return t;
  }

  const Cell* stored(CellRef p) const { return move ? find_taken(taken, p) : src.cell(p.row, p.col); }
  PictureRef picture(CellRef p) const {
    const auto& map = move ? moved_pictures : src.cell_pictures;
    const auto it = map.find(p);
    return it != map.end() ? it->second : PictureRef();
  }

  // The content of the source cell, its formula moved to the target (a
  // copy) or kept pointing where it did (a move).
  Result<void> content(Cell& next, const Cell* sc, CellRef p, CellRef t, const std::string& target_name) {
    next.formula.reset();
    next.py.reset();
    if ((sc == nullptr || !sc->has_content()) && spilled_from_outside(p)) {
      next.value = src.value(p.row, p.col);
      return {};
    }
    if (sc == nullptr) {
      next.value = Value();
      return {};
    }
    next.value = sc->value;
    if (sc->py) {
      next.py = sc->py;
      if (move && target != clip.sheet) {
        const auto qualify = [&](Expr tree) { return qualify_local(std::move(tree), src_name); };
        if (auto text = quarn_model::python::rewrite_xl(sc->py->code, qualify)) {
          quarn_model::python::PyCode code = *sc->py;
          code.code = std::move(text->code);
          if (auto fits = structure::check_python_fits(code, target_name, t); !fits) return fits;
          next.py = PyCodeRef::make(std::move(code));
        }
      }
    }
    if (!sc->formula) return {};
    const Formula& f = *sc->formula;
    auto e = f.expr_arc(p);
    if (!e) return {};  // an unreadable formula arrives as its stored value
    const std::int64_t dr = std::int64_t{t.row} - p.row;
    const std::int64_t dc = std::int64_t{t.col} - p.col;
    next.value = Value();
    if (move) {
      const bool cross = target != clip.sheet;
      std::optional<RangeRef> array;
      if (f.array) {
        const auto s = f.array->start.offset(dr, dc);
        const auto en = f.array->end.offset(dr, dc);
        if (s && en) array = RangeRef{*s, *en};
      }
      if (!cross && array == f.array && !f.is_placed()) {
        next.formula = sc->formula;
        return {};
      }
      Formula nf = Formula::from_expr(cross ? qualify_local(std::move(*e), src_name) : std::move(*e));
      nf.array = array;
      nf.keep_mode(f);
      next.formula = FormulaRef::make(std::move(nf));
      return {};
    }
    if (!f.array && ((dr == 0 && dc == 0 && !opt.transpose) || !adjust::has_relative_refs(*e))) {
      next.formula = sc->formula;  // the same text: share it
      return {};
    }
    if (f.is_placed() && !opt.transpose && f.copies_to(p, t)) {
      // A placed record read at the target is the formula shifted there.
      next.formula = sc->formula;
      return {};
    }
    Formula nf = Formula::from_expr(opt.transpose ? adjust::transpose_relative(std::move(*e), p, t)
                                                  : adjust::shift_relative(std::move(*e), dr, dc));
    nf.keep_mode(f);
    next.formula = FormulaRef::make(std::move(nf));
    return {};
  }

  // The format of the kinds that mix the target's format with the
  // source's, each pair derived once.
  StyleId mixed_style(StyleId before, StyleId sstyle, quarn_model::style::StyleTable& styles) {
    const auto key = std::make_pair(before, sstyle);
    if (const auto it = mixed.find(key); it != mixed.end()) return it->second;
    StyleId id = 0;
    if (opt.what == What::AllExceptBorders) {
      auto style = styles.get(translate(sstyle, styles));
      style.borders = styles.get(before).borders;
      id = styles.intern(std::move(style));
    } else {
      const auto code = clip.workbook->styles.get(sstyle).num_fmt;
      id = styles.derive(before, [&](quarn_model::style::Style& s) { s.num_fmt = code; });
    }
    mixed.emplace(key, id);
    return id;
  }

  // Whether a blank source position pasted over a position without a cell
  // or picture leaves nothing: then only the positions that hold something
  // on either side need a visit. Links, arithmetic and a default format
  // that changes on the way write every position.
  bool blank_writes_nothing(quarn_model::style::StyleTable& styles) {
    const What k = opt.what;
    if (opt.link || (takes_operation(k) && is_arithmetic(opt.operation))) return false;
    if ((k == What::All || k == What::Formats) && translate(0, styles) != 0) return false;
    if ((k == What::AllExceptBorders || k == What::FormulasAndNumberFormats || k == What::ValuesAndNumberFormats) &&
        mixed_style(0, 0, styles) != 0)
      return false;
    return true;
  }

  // What the visits collect for after the walk.
  struct Collected {
    std::vector<CellRef> validated;  // targets cut out of the target's rules
    std::vector<Validation> added;   // the one-cell rules pasted
  };

  // Pastes source position p at target position t. `per_cell` also cuts t
  // out of the target's rules and copies p's column information here (a
  // walk that visits every position, or one that skips blanks); otherwise
  // the walk does both for whole areas and columns.
  Result<void> paste_at(tx::Ctx& ctx, Sheet& tgt, const std::string& target_name, CellRef p, CellRef t,
                        bool per_cell, Collected& out) {
    auto& styles = ctx.workbook.styles;
    const Cell* sc = stored(p);
    const PictureRef spic = picture(p);
    const Value current = src.value(p.row, p.col);
    if (opt.skip_blanks && !spic && current.is_empty() && (sc == nullptr || (!sc->formula && !sc->py))) return {};
    const Cell* old = tgt.cell(t.row, t.col);
    Cell next = old != nullptr ? *old : Cell();
    const Cell before = next;
    const auto tp = tgt.cell_pictures.find(t);
    const PictureRef tpic = tp != tgt.cell_pictures.end() ? tp->second : PictureRef();
    PictureRef npic = tpic;
    const StyleId sstyle = sc != nullptr ? sc->style : 0;

    if (opt.link) {
      next.formula = FormulaRef::make(Formula::make("=" + link_prefix + p.a1()));
      next.value = Value();
      next.py.reset();
      npic.reset();
    } else {
      const What k = opt.what;
      if (pastes_content(k)) {
        if (auto done = content(next, sc, p, t, target_name); !done) return done;
        npic = spic;
      } else if (pastes_values(k)) {
        next.value = current;
        next.formula.reset();
        next.py.reset();
        npic = spic;
      }
      if (k == What::All || k == What::Formats) {
        next.style = translate(sstyle, styles);
      } else if (k == What::AllExceptBorders || k == What::FormulasAndNumberFormats ||
                 k == What::ValuesAndNumberFormats) {
        next.style = mixed_style(before.style, sstyle, styles);
      }
      if (opt.operation != "none" && takes_operation(k) && !next.formula && !next.py) {
        if (npic || tpic) {
          npic.reset();
          next.value = Value::error(CellError::Value);
        }
        apply_operation(opt.operation, old != nullptr ? &before : nullptr, t, next, ctx.workbook.date_system);
      }
      if (pastes_validation(k)) {
        if (per_cell) out.validated.push_back(t);
        for (const Validation& rule : src.validations) {
          if (std::none_of(rule.ranges.begin(), rule.ranges.end(), [&](const RangeRef& a) { return a.contains(p); }))
            continue;
          Validation copy = rule;
          const CellRef tl = rule_formulas::rule_top_left(rule);
          copy.ranges = {RangeRef::cell(t)};
          copy.f1 = rule_formulas::move_rule_formula(rule.f1, tl.row, tl.col, t.row, t.col);
          if (rule.f2) *copy.f2 = rule_formulas::move_rule_formula(*rule.f2, tl.row, tl.col, t.row, t.col);
          out.added.push_back(std::move(copy));
          break;
        }
      }
    }
    if (opt.what == What::All || opt.what == What::Comments)
      if (const auto it = src.comments.find(p); it != src.comments.end()) tgt.comments[t] = it->second;
    if (opt.what == What::All)
      if (const auto it = src.hyperlinks.find(p); it != src.hyperlinks.end()) tgt.hyperlinks[t] = it->second;
    if (per_cell && opt.what == What::ColumnWidths)
      if (const auto* info = src.cols.find(p.col)) tgt.cols.set(t.col, *info);
    if (writes_cell(opt.what)) {
      tgt.set_cell(t.row, t.col, std::move(next));
      if (npic) tgt.set_picture(t.row, t.col, std::move(npic));
    }
    ctx.touch(target, t);
    return {};
  }

  // The target of source offset (r, c) in tile (i, j); none off the grid.
  std::optional<CellRef> target_of(std::uint64_t i, std::uint64_t j, std::uint64_t r, std::uint64_t c) const {
    const std::uint64_t tr = anchor.row + i * block_rows + (opt.transpose ? c : r);
    const std::uint64_t tc = anchor.col + j * block_cols + (opt.transpose ? r : c);
    if (tr >= kMaxRows || tc >= kMaxCols) return std::nullopt;
    return CellRef{static_cast<std::uint32_t>(tr), static_cast<std::uint32_t>(tc)};
  }
  CellRef source_at(std::uint64_t r, std::uint64_t c) const {
    const std::uint64_t row = shown.empty() ? r : shown[static_cast<std::size_t>(r)];
    return CellRef{static_cast<std::uint32_t>(clip.range.start.row + row),
                   static_cast<std::uint32_t>(clip.range.start.col + c)};
  }
  // The pasted area: every tile, cut to the grid.
  RangeRef region() const {
    return RangeRef{anchor, CellRef{static_cast<std::uint32_t>(
                                        std::min<std::uint64_t>(anchor.row + block_rows * row_repeats - 1, kLastRow)),
                                    static_cast<std::uint32_t>(
                                        std::min<std::uint64_t>(anchor.col + block_cols * col_repeats - 1, kLastCol))}};
  }

  // Every position of every tile, row by row: the walk of a paste whose
  // blank positions write something.
  Result<void> walk_every(tx::Ctx& ctx, Sheet& tgt, const std::string& target_name, Collected& out) {
    const std::uint64_t h = source_rows(), w = clip.range.width();
    for (std::uint64_t i = 0; i < row_repeats; ++i)
      for (std::uint64_t j = 0; j < col_repeats; ++j)
        for (std::uint64_t r = 0; r < h; ++r)
          for (std::uint64_t c = 0; c < w; ++c)
            if (const auto t = target_of(i, j, r, c))
              if (auto done = paste_at(ctx, tgt, target_name, source_at(r, c), *t, true, out); !done) return done;
    return {};
  }

  using Offset = std::pair<std::uint32_t, std::uint32_t>;  // (row, column) within the source range

  // The source positions that hold something a paste reads: stored (or
  // taken) cells, pictures, spilled values, and the comments, links and
  // rules the kind copies.
  std::vector<Offset> source_offsets() const {
    const RangeRef& range = clip.range;
    std::vector<Offset> out;
    auto add = [&](CellRef p) {
      if (!range.contains(p)) return;
      if (const auto row = pasted_row(shown, p.row - range.start.row)) out.emplace_back(*row, p.col - range.start.col);
    };
    auto add_keys = [&](const auto& map) {
      for (auto it = map.lower_bound(CellRef{range.start.row, 0}); it != map.end() && it->first.row <= range.end.row;
           ++it)
        add(it->first);
    };
    if (move) {
      for (const auto& [p, cell] : taken) add(p);
    } else {
      for (const auto item : src.cells.iter_range(range)) add(item.pos);
    }
    add_keys(move ? moved_pictures : src.cell_pictures);
    add_keys(src.spill_values);
    if (opt.what == What::All || opt.what == What::Comments) add_keys(src.comments);
    if (opt.what == What::All) add_keys(src.hyperlinks);
    if (pastes_validation(opt.what))
      for (const Validation& rule : src.validations)
        for (const RangeRef& area : rule.ranges)
          if (const auto part = RangeRef::intersection(area, range))
            for (CellRef p : part->iter()) add(p);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }

  // A position of the pasted area that holds a cell or picture now.
  struct TargetHit {
    std::uint64_t i, j;
    Offset at;
    auto operator<=>(const TargetHit&) const = default;
  };
  std::vector<TargetHit> target_hits(const Sheet& tgt) const {
    const RangeRef area = region();
    std::vector<TargetHit> out;
    auto add = [&](CellRef t) {
      if (!area.contains(t)) return;
      const std::uint64_t dr = t.row - anchor.row, dc = t.col - anchor.col;
      const auto r = static_cast<std::uint32_t>(dr % block_rows), c = static_cast<std::uint32_t>(dc % block_cols);
      out.push_back({dr / block_rows, dc / block_cols, opt.transpose ? Offset{c, r} : Offset{r, c}});
    };
    for (const auto item : tgt.cells.iter_range(area)) add(item.pos);
    for (auto it = tgt.cell_pictures.lower_bound(CellRef{area.start.row, 0});
         it != tgt.cell_pictures.end() && it->first.row <= area.end.row; ++it)
      add(it->first);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());  // a cell that holds a picture
    return out;
  }

  // The positions that hold something on either side, in the order of the
  // walk over every position; rules and column information go by areas.
  Result<void> walk_stored(tx::Ctx& ctx, Sheet& tgt, const std::string& target_name, Collected& out) {
    const std::vector<Offset> from = source_offsets();
    // With blanks skipped, a position without a source is left alone.
    const std::vector<TargetHit> hits = opt.skip_blanks ? std::vector<TargetHit>{} : target_hits(tgt);
    if (from.empty()) {
      // Only the tiles holding target cells change: a blank block tiled over
      // a whole sheet visits what the sheet holds, not every tile.
      for (const TargetHit& h : hits)
        if (const auto t = target_of(h.i, h.j, h.at.first, h.at.second))
          if (auto done = paste_at(ctx, tgt, target_name, source_at(h.at.first, h.at.second), *t, false, out); !done)
            return done;
      if (!opt.skip_blanks && opt.what == What::ColumnWidths) copy_column_lines(tgt);
      return {};
    }
    auto hit = hits.begin();
    std::vector<Offset> tile;
    for (std::uint64_t i = 0; i < row_repeats; ++i) {
      for (std::uint64_t j = 0; j < col_repeats; ++j) {
        tile.clear();
        for (; hit != hits.end() && hit->i == i && hit->j == j; ++hit) tile.push_back(hit->at);
        std::vector<Offset> visit;
        visit.reserve(from.size() + tile.size());
        std::set_union(from.begin(), from.end(), tile.begin(), tile.end(), std::back_inserter(visit));
        for (const auto& [r, c] : visit)
          if (const auto t = target_of(i, j, r, c))
            if (auto done = paste_at(ctx, tgt, target_name, source_at(r, c), *t, opt.skip_blanks, out); !done)
              return done;
      }
    }
    if (opt.skip_blanks) return {};
    if (opt.what == What::ColumnWidths) copy_column_lines(tgt);
    return {};
  }

  // Column information of "columnWidths" by runs of columns: each target
  // column takes what the walk over every position would leave there
  // (source columns without information leave theirs alone).
  void copy_column_lines(Sheet& tgt) const {
    const RangeRef& range = clip.range;
    const auto assign = [&](std::uint64_t first, std::uint64_t last, const quarn_model::lines::LineInfo& info) {
      if (first >= kMaxCols) return;
      tgt.cols.assign(static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(std::min<std::uint64_t>(last, kLastCol)),
                      info);
    };
    if (!opt.transpose) {
      for (const auto& run : src.cols.overlapping(range.start.col, range.end.col)) {
        const std::uint64_t first = std::max(run.first, range.start.col) - range.start.col;
        const std::uint64_t last = std::min(run.last, range.end.col) - range.start.col;
        for (std::uint64_t j = 0; j < col_repeats; ++j)
          assign(anchor.col + j * block_cols + first, anchor.col + j * block_cols + last, run.info);
      }
      return;
    }
    // Transposed, every target column meets every source column; the last
    // one with information whose target row is on the grid wins.
    const std::uint64_t on_grid = range.start.col + (std::uint64_t{kLastRow} - anchor.row);
    const auto runs = src.cols.overlapping(range.start.col, range.end.col);
    for (auto it = runs.end(); it != runs.begin();) {
      --it;
      const std::uint64_t last = std::min<std::uint64_t>({it->last, range.end.col, on_grid});
      if (last < std::max(it->first, range.start.col)) continue;
      for (std::uint64_t j = 0; j < col_repeats; ++j)
        assign(anchor.col + j * block_cols, anchor.col + j * block_cols + block_cols - 1, it->info);
      return;
    }
  }

  // A formats paste changes formats only: a pasted merged area that would
  // cover content beside its top-left cell would discard it, as merging
  // does, so the paste is refused instead. A multi-cell array formula
  // cannot lose a part either.
  Result<void> refuse_merges_over_content(const tx::Ctx& ctx) const {
    const RangeRef area = region();
    const Sheet& now = *ctx.workbook.sheet(target);
    for (const RangeRef& m : now.merges) {
      if (!area.contains(m.start) || !area.contains(m.end)) continue;
      if (auto r = tx::refuse_merging_array_parts(now, m, false); !r) return r;
      for (auto item : now.cells.iter_range(m))
        if (item.pos != m.start && item.cell.has_content())
          return std::unexpected(EngineError::message(std::string(kMergeDiscards)));
    }
    return {};
  }

  Result<void> run(tx::Ctx& ctx, Walk walk) {
    auto got = ctx.sheet_mut(target);
    QUARN_TRY(got);
    const std::string target_name = (*got)->name;
    if (move) {
      auto from = ctx.sheet_mut(clip.sheet);
      QUARN_TRY(from);
      Sheet& s = **from;
      const RangeRef& r = clip.range;
      for (auto it = s.cell_pictures.lower_bound(CellRef{r.start.row, 0});
           it != s.cell_pictures.end() && it->first.row <= r.end.row; ++it)
        if (r.contains(it->first)) moved_pictures.emplace(it->first, it->second);
      taken = s.take_cells(r);
      const auto erase_in = [&](auto& map) {
        for (auto it = map.lower_bound(CellRef{r.start.row, 0}); it != map.end() && it->first.row <= r.end.row;) {
          if (r.contains(it->first)) it = map.erase(it);
          else ++it;
        }
      };
      erase_in(s.comments);
      erase_in(s.hyperlinks);
      std::erase_if(s.merges, [&](const RangeRef& m) { return r.contains(m.start) && r.contains(m.end); });
      for (const auto& [pos, cell] : taken) ctx.touch(clip.sheet, pos);
    }
    auto again = ctx.sheet_mut(target);
    QUARN_TRY(again);
    Sheet& tgt = **again;

    Collected out;
    const bool stored_only = walk == Walk::Stored && blank_writes_nothing(ctx.workbook.styles);
    if (auto done = stored_only ? walk_stored(ctx, tgt, target_name, out) : walk_every(ctx, tgt, target_name, out);
        !done)
      return done;
    if (stored_only && !opt.skip_blanks && pastes_validation(opt.what)) {
      const RangeRef area = region();
      rule_formulas::remove_validation_cells(tgt.validations, std::span<const RangeRef>(&area, 1));
    } else if (!out.validated.empty() && !tgt.validations.empty()) {
      const auto runs = row_runs(std::move(out.validated));
      rule_formulas::remove_validation_cells(tgt.validations, runs);
    }
    tgt.validations.insert(tgt.validations.end(), std::make_move_iterator(out.added.begin()),
                           std::make_move_iterator(out.added.end()));
    const RangeRef& range = clip.range;
    if (auto merged = copy_merges(ctx.workbook, target, src, range, region(), opt.what, opt.transpose, shown); !merged)
      return merged;
    if (opt.what == What::Formats)
      if (auto r = refuse_merges_over_content(ctx); !r) return r;
    if (move) {
      const auto edit = target == clip.sheet ? quarn_formula::Edit::move_block(range, anchor)
                                             : quarn_formula::Edit::move_block_to_sheet(target_name, range, anchor);
      if (auto r = structure::rewrite(ctx, src_name, edit); !r) return r;
      auto from = ctx.sheet_mut(clip.sheet);
      QUARN_TRY(from);
      auto to = ctx.sheet_mut(target);
      QUARN_TRY(to);
      structure::follow_cut_print_area(**from, **to, edit);
      if (!structure::follow_cut_tables(**from, **to, edit))
        return std::unexpected(EngineError::message("A table can't overlap another table."));
      ctx.full_recalc = true;
    }
    ctx.selection.ranges = {region()};
    ctx.selection.active = anchor;
    ctx.selection.anchor = anchor;
    return {};
  }
};

}  // namespace

std::optional<What> what_of(std::string_view text) {
  for (const auto& [name, what] : kWhatNames)
    if (name == text) return what;
  return std::nullopt;
}

void apply_operation(std::string_view operation, const Cell* old, CellRef at, Cell& next,
                     quarn_core::date::DateSystem ds) {
  const Value d = old != nullptr ? old->value : Value();
  const Value s = next.value;
  const auto dn = numeric(d, ds);
  const auto sn = numeric(s, ds);
  const bool d_ok = d.is_empty() || d.is_number() || d.is_text();
  const bool s_ok = s.is_empty() || s.is_number();
  const std::optional<char> op = arithmetic(operation);
  if (dn && sn && d_ok && s_ok) {
    if (op) {
      double x = 0;
      bool div0 = false;
      switch (*op) {
        case '+': x = *dn + *sn; break;
        case '-': x = *dn - *sn; break;
        case '*': x = *dn * *sn; break;
        default:
          div0 = *sn == 0;
          x = div0 ? 0 : *dn / *sn;
      }
      if (div0) next.value = Value::error(CellError::Div0);
      else if (!std::isfinite(x)) next.value = Value::error(CellError::Num);
      else next.value = Value::number(x == 0 ? 0.0 : x);
    }
  } else if ((d.is_text() || d.is_error()) && s_ok) {
    next.value = d;
  }
  if (old != nullptr && old->formula && s_ok && op) {
    const double v = s.is_number() ? s.as_number() : 0.0;
    next.formula = FormulaRef::make(
        Formula::make("=(" + old->formula->text_at(at) + ")" + *op + quarn_core::numtext::number_to_text(v)));
    next.value = Value();
  }
}

Result<void> copy_merges(Workbook& workbook, std::size_t target, const Sheet& source, const RangeRef& source_range,
                         const RangeRef& region, What what, bool transpose, std::span<const std::uint32_t> shown) {
  if (what != What::All && what != What::Formats) return {};
  const CellRef dest = region.start;
  std::vector<RangeRef> moved;
  const std::int64_t dc = std::int64_t{dest.col} - source_range.start.col;
  for (const RangeRef& m : transpose ? std::span<const RangeRef>() : std::span<const RangeRef>(source.merges)) {
    if (!source_range.contains(m.start) || !source_range.contains(m.end)) continue;
    const auto top = pasted_row(shown, m.start.row - source_range.start.row);
    const auto bottom = pasted_row(shown, m.end.row - source_range.start.row);
    if (!top || !bottom || *bottom - *top != m.end.row - m.start.row) continue;  // a row of it was left out
    const std::int64_t dr = std::int64_t{dest.row} + *top - m.start.row;
    const auto s = m.start.offset(dr, dc);
    const auto e = m.end.offset(dr, dc);
    if (s && e) moved.push_back(RangeRef{*s, *e});
  }
  // The pasted cells' merges replace those of the target lying inside the
  // pasted area; one that only reaches into it stays.
  const auto inside_region = [&](const RangeRef& x) { return region.contains(x.start) && region.contains(x.end); };
  const Sheet* now = workbook.sheet(target);
  const bool clears = now != nullptr && std::any_of(now->merges.begin(), now->merges.end(), inside_region);
  if (moved.empty() && !clears) return {};
  Sheet* t = workbook.sheet_mut(target);
  if (t == nullptr) return std::unexpected(EngineError::message("no such sheet"));
  std::erase_if(t->merges, inside_region);
  for (const RangeRef& m : moved) {
    std::erase_if(t->merges, [&](const RangeRef& x) { return RangeRef::intersection(x, m).has_value(); });
    t->merges.push_back(m);
  }
  return {};
}

Result<Json> paste_special(Session& session, const Json& params) { return paste_special(session, params, Walk::Stored); }

Result<Json> paste_special(Session& session, const Json& params, Walk walk) {
  if (!session.clipboard) return std::unexpected(EngineError::message(std::string(clipboard::kNothingToPaste)));
  const std::shared_ptr<Clipboard> clip = session.clipboard;
  Options opt;
  if (const auto w = params::str_param(params, "what")) {
    const auto known = what_of(*w);
    if (!known) return std::unexpected(bad("edit.pasteSpecial", "unknown `what`: " + *w));
    opt.what = *known;
  }
  opt.operation = params::str_param(params, "operation").value_or("none");
  opt.skip_blanks = params::bool_param(params, "skipBlanks").value_or(false);
  opt.transpose = params::bool_param(params, "transpose").value_or(false);
  opt.link = params::bool_param(params, "link").value_or(false);
  if (opt.link && !clip->areas.empty())
    return std::unexpected(EngineError::message(std::string(clipboard::kMultipleSelections)));
  auto sheet = params::target_sheet(session, params);
  QUARN_TRY(sheet);
  DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  auto at = params::cell_param_on(session, params, "at", *sheet);
  QUARN_TRY(at);

  const RangeRef& range = clip->range;
  const Sheet* src = clip->workbook->sheet(clip->sheet);
  const bool same_doc = clip->doc == doc->id;
  const bool move = opt.what == What::All && same_doc && clip->cut;
  // A copy leaves out the rows hidden in the source, as its text does; a
  // move takes the block whole.
  std::vector<std::uint32_t> shown = src != nullptr && !move ? shown_rows(*src, range) : std::vector<std::uint32_t>();
  const std::uint64_t height = shown.empty() ? range.height() : shown.size();
  const RangeRef sel = doc->selection.ranges.empty() ? RangeRef::cell(doc->selection.active)
                                                     : doc->selection.ranges.back();
  const std::uint64_t block_rows = opt.transpose ? range.width() : height;
  const std::uint64_t block_cols = opt.transpose ? height : range.width();
  std::uint64_t row_repeats = 1, col_repeats = 1;
  if (!*at && sel.cell_count() > 1 && !sel.is_whole_cols() && !sel.is_whole_rows() &&
      sel.cell_count() <= kMaxTiledCells && block_rows > 0 && block_cols > 0 && sel.height() % block_rows == 0 &&
      sel.width() % block_cols == 0) {
    row_repeats = sel.height() / block_rows;
    col_repeats = sel.width() / block_cols;
  }
  const CellRef anchor = *at ? **at : sel.start;
  if (move && (anchor.row + block_rows * row_repeats - 1 >= kMaxRows ||
               anchor.col + block_cols * col_repeats - 1 >= kMaxCols))
    return std::unexpected(EngineError::message(std::string(kCutDoesNotFit)));
  if (src == nullptr) return std::unexpected(EngineError::message(std::string(kNoSourceSheet)));

  Pass pass{*clip, *src, opt};
  pass.target = *sheet;
  pass.anchor = anchor;
  pass.block_rows = block_rows;
  pass.block_cols = block_cols;
  pass.row_repeats = row_repeats;
  pass.col_repeats = col_repeats;
  pass.same_doc = same_doc;
  pass.move = move;
  pass.src_name = src->name;
  pass.shown = std::move(shown);
  if (!move)
    for (const auto& [head, spill] : src->spill_ranges)
      if (!range.contains(head) && RangeRef::intersection(spill, range)) pass.outer_spills.push_back(spill);
  if (!(same_doc && clip->sheet == *sheet)) pass.link_prefix = quarn_core::addr::quote_sheet(src->name) + "!";

  auto done = tx::edit(session, [&](tx::Ctx& ctx) -> Result<void> { return pass.run(ctx, walk); });
  QUARN_TRY(done);

  DocState* now = session.active_doc();
  if (now == nullptr) return std::unexpected(EngineError::no_workbook());
  const bool carries_formulas =
      opt.link || (opt.what != What::Values && opt.what != What::Formats && opt.what != What::ValuesAndNumberFormats);
  if (!same_doc && opt.what != What::Comments && opt.what != What::ColumnWidths && carries_formulas &&
      clip->trust == Trust::FromFile)
    now->trust = Trust::FromFile;
  if (move) session.clipboard.reset();
  return Json{{"pasted", now->selection.text()}};
}

}  // namespace quarn_engine::cmd::edit::paste_special
