#include "engine/cmd/edit/paste_special.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/numtext.h"
#include "core/parse.h"
#include "core/value.h"
#include "engine/cmd/edit/clipboard.h"
#include "engine/cmd/edit/validation_cells.h"
#include "engine/cmd/sheet/rewrite.h"
#include "engine/params.h"
#include "engine/session.h"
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

// The numeric reading of a value for the arithmetic of an operation.
std::optional<double> numeric(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Empty: return 0.0;
    case Value::Kind::Number: return v.as_number();
    case Value::Kind::Bool: return v.as_bool() ? 1.0 : 0.0;
    case Value::Kind::Text: return quarn_core::parse::parse_number_text(v.as_text());
    case Value::Kind::Error: return std::nullopt;
    case Value::Kind::Array: {
      const auto data = v.as_array().data();
      if (data.empty()) return 0.0;
      return numeric(data.front());
    }
  }
  return std::nullopt;
}

// The taken cells of a move, looked up by position.
const Cell* find_taken(const std::vector<std::pair<CellRef, Cell>>& taken, CellRef p) {
  const auto it = std::lower_bound(taken.begin(), taken.end(), p,
                                   [](const std::pair<CellRef, Cell>& e, CellRef v) { return e.first < v; });
  return it != taken.end() && it->first == p ? &it->second : nullptr;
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
          if (auto fits = check_python_fits(code, target_name, t); !fits) return fits;
          next.py = PyCodeRef::make(std::move(code));
        }
      }
    }
    if (!sc->formula) return {};
    const Formula& f = *sc->formula;
    auto e = f.expr_arc();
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
      if (!cross && array == f.array) {
        next.formula = sc->formula;
        return {};
      }
      Formula nf = Formula::from_expr(cross ? qualify_local(std::move(*e), src_name) : std::move(*e));
      nf.array = array;
      nf.keep_mode(f);
      next.formula = FormulaRef::make(std::move(nf));
      return {};
    }
    if (!f.array && ((dr == 0 && dc == 0) || !adjust::has_relative_refs(*e))) {
      next.formula = sc->formula;  // the same text: share it
      return {};
    }
    Formula nf = Formula::from_expr(adjust::shift_relative(std::move(*e), dr, dc));
    nf.keep_mode(f);
    next.formula = FormulaRef::make(std::move(nf));
    return {};
  }

  Result<void> run(tx::Ctx& ctx) {
    auto got = ctx.sheet_mut(target);
    if (!got) return std::unexpected(got.error());
    const std::string target_name = (*got)->name;
    if (move) {
      auto from = ctx.sheet_mut(clip.sheet);
      if (!from) return std::unexpected(from.error());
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
    if (!again) return std::unexpected(again.error());
    Sheet& tgt = **again;
    auto& styles = ctx.workbook.styles;

    std::vector<CellRef> validated;
    std::vector<Validation> added;
    const RangeRef& range = clip.range;
    const std::uint64_t h = range.height(), w = range.width();
    for (std::uint64_t i = 0; i < row_repeats; ++i) {
      for (std::uint64_t j = 0; j < col_repeats; ++j) {
        for (std::uint64_t r = 0; r < h; ++r) {
          for (std::uint64_t c = 0; c < w; ++c) {
            const CellRef p{static_cast<std::uint32_t>(range.start.row + r),
                            static_cast<std::uint32_t>(range.start.col + c)};
            const std::uint64_t tr = anchor.row + i * block_rows + (opt.transpose ? c : r);
            const std::uint64_t tc = anchor.col + j * block_cols + (opt.transpose ? r : c);
            if (tr >= kMaxRows || tc >= kMaxCols) continue;
            const CellRef t{static_cast<std::uint32_t>(tr), static_cast<std::uint32_t>(tc)};
            const Cell* sc = stored(p);
            const PictureRef spic = picture(p);
            const Value current = src.value(p.row, p.col);
            if (opt.skip_blanks && !spic && current.is_empty() && (sc == nullptr || (!sc->formula && !sc->py)))
              continue;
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
                const auto key = std::make_pair(before.style, sstyle);
                auto it = mixed.find(key);
                if (it == mixed.end()) {
                  StyleId id = 0;
                  if (k == What::AllExceptBorders) {
                    auto style = styles.get(translate(sstyle, styles));
                    style.borders = styles.get(before.style).borders;
                    id = styles.intern(std::move(style));
                  } else {
                    const auto code = clip.workbook->styles.get(sstyle).num_fmt;
                    id = styles.derive(before.style, [&](quarn_model::style::Style& s) { s.num_fmt = code; });
                  }
                  it = mixed.emplace(key, id).first;
                }
                next.style = it->second;
              }
              if (opt.operation != "none" && takes_operation(k) && !next.formula && !next.py) {
                if (npic || tpic) {
                  npic.reset();
                  next.value = Value::error(CellError::Value);
                }
                apply_operation(opt.operation, old != nullptr ? &before : nullptr, next);
              }
              if (pastes_validation(k)) {
                validated.push_back(t);
                for (const Validation& rule : src.validations) {
                  if (std::none_of(rule.ranges.begin(), rule.ranges.end(),
                                   [&](const RangeRef& a) { return a.contains(p); }))
                    continue;
                  Validation copy = rule;
                  const CellRef tl = validation::rule_top_left(rule);
                  copy.ranges = {RangeRef::cell(t)};
                  copy.f1 = validation::move_rule_formula(rule.f1, tl.row, tl.col, t.row, t.col);
                  if (rule.f2) *copy.f2 = validation::move_rule_formula(*rule.f2, tl.row, tl.col, t.row, t.col);
                  added.push_back(std::move(copy));
                  break;
                }
              }
            }
            if (opt.what == What::All || opt.what == What::Comments)
              if (const auto it = src.comments.find(p); it != src.comments.end()) tgt.comments[t] = it->second;
            if (opt.what == What::All)
              if (const auto it = src.hyperlinks.find(p); it != src.hyperlinks.end()) tgt.hyperlinks[t] = it->second;
            if (opt.what == What::ColumnWidths)
              if (const auto* info = src.cols.find(p.col)) tgt.cols.set(t.col, *info);
            if (writes_cell(opt.what)) {
              tgt.set_cell(t.row, t.col, std::move(next));
              if (npic) tgt.set_picture(t.row, t.col, std::move(npic));
            }
            ctx.touch(target, t);
          }
        }
      }
    }
    if (!validated.empty()) {
      if (!tgt.validations.empty()) {
        const auto runs = row_runs(std::move(validated));
        validation::remove_validation_cells(tgt.validations, runs);
      }
      tgt.validations.insert(tgt.validations.end(), std::make_move_iterator(added.begin()),
                             std::make_move_iterator(added.end()));
    }
    if (auto merged = copy_merges(ctx.workbook, target, src, range, anchor, opt.what, opt.transpose); !merged)
      return merged;
    if (move) {
      const auto edit = target == clip.sheet ? quarn_formula::Edit::move_block(range, anchor)
                                             : quarn_formula::Edit::move_block_to_sheet(target_name, range, anchor);
      if (auto r = cmd::sheet::rewrite(ctx, src_name, edit); !r) return r;
      ctx.full_recalc = true;
    }
    const CellRef end{static_cast<std::uint32_t>(std::min<std::uint64_t>(
                          anchor.row + block_rows * row_repeats - 1, kLastRow)),
                      static_cast<std::uint32_t>(std::min<std::uint64_t>(
                          anchor.col + block_cols * col_repeats - 1, kLastCol))};
    ctx.selection.ranges = {RangeRef{anchor, end}};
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

void apply_operation(std::string_view operation, const Cell* old, Cell& next) {
  const Value d = old != nullptr ? old->value : Value();
  const Value s = next.value;
  const auto dn = numeric(d);
  const auto sn = numeric(s);
  const bool d_ok = d.is_empty() || d.is_number() || d.is_text();
  const bool s_ok = s.is_empty() || s.is_number();
  static constexpr std::pair<std::string_view, char> kOps[] = {
      {"add", '+'}, {"subtract", '-'}, {"multiply", '*'}, {"divide", '/'}};
  std::optional<char> op;
  for (const auto& [name, sign] : kOps)
    if (name == operation) op = sign;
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
        Formula::make("=(" + old->formula->text + ")" + *op + quarn_core::numtext::number_to_text(v)));
    next.value = Value();
  }
}

Result<void> copy_merges(Workbook& workbook, std::size_t target, const Sheet& source, const RangeRef& source_range,
                         CellRef dest, What what, bool transpose) {
  if ((what != What::All && what != What::Formats) || transpose) return {};
  std::vector<RangeRef> moved;
  const std::int64_t dr = std::int64_t{dest.row} - source_range.start.row;
  const std::int64_t dc = std::int64_t{dest.col} - source_range.start.col;
  for (const RangeRef& m : source.merges) {
    if (!source_range.contains(m.start) || !source_range.contains(m.end)) continue;
    const auto s = m.start.offset(dr, dc);
    const auto e = m.end.offset(dr, dc);
    if (s && e) moved.push_back(RangeRef{*s, *e});
  }
  if (moved.empty()) return {};
  Sheet* t = workbook.sheet_mut(target);
  if (t == nullptr) return std::unexpected(EngineError::message("no such sheet"));
  for (const RangeRef& m : moved) {
    std::erase_if(t->merges, [&](const RangeRef& x) { return RangeRef::intersection(x, m).has_value(); });
    t->merges.push_back(m);
  }
  return {};
}

Result<Json> paste_special(Session& session, const Json& params) {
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
  if (!sheet) return std::unexpected(sheet.error());
  DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  auto at = params::cell_param_on(session, params, "at", *sheet);
  if (!at) return std::unexpected(at.error());

  const RangeRef& range = clip->range;
  const RangeRef sel = doc->selection.ranges.empty() ? RangeRef::cell(doc->selection.active)
                                                     : doc->selection.ranges.back();
  const std::uint64_t block_rows = opt.transpose ? range.width() : range.height();
  const std::uint64_t block_cols = opt.transpose ? range.height() : range.width();
  std::uint64_t row_repeats = 1, col_repeats = 1;
  if (!*at && sel.cell_count() > 1 && !sel.is_whole_cols() && !sel.is_whole_rows() &&
      sel.cell_count() <= kMaxTiledCells && block_rows > 0 && block_cols > 0 && sel.height() % block_rows == 0 &&
      sel.width() % block_cols == 0) {
    row_repeats = sel.height() / block_rows;
    col_repeats = sel.width() / block_cols;
  }
  const CellRef anchor = *at ? **at : sel.start;
  const bool same_doc = clip->doc == doc->id;
  const bool move = opt.what == What::All && same_doc && clip->cut;
  if (move && (anchor.row + block_rows * row_repeats - 1 >= kMaxRows ||
               anchor.col + block_cols * col_repeats - 1 >= kMaxCols))
    return std::unexpected(EngineError::message(std::string(kCutDoesNotFit)));
  const Sheet* src = clip->workbook->sheet(clip->sheet);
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
  if (!(same_doc && clip->sheet == *sheet)) pass.link_prefix = quarn_core::addr::quote_sheet(src->name) + "!";

  auto done = tx::edit(session, [&](tx::Ctx& ctx) -> Result<void> { return pass.run(ctx); });
  if (!done) return std::unexpected(done.error());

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
