#include "engine/cmd/format/sizes.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

#include <fmt/format.h>

#include "core/addr.h"
#include "core/try.h"
#include "core/unicode.h"
#include "model/line_size.h"
#include "engine/base/display.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "numfmt/number_format.h"

namespace quarn_engine::cmd::format::sizes {

namespace {

using quarn_core::RangeRef;
using quarn_model::LineInfo;
using quarn_model::sheet::Sheet;
// A host's own text measurer, when it installed one.
using TextMeasure = decltype(session::Session::text_measure);

constexpr std::uint64_t kMaxSpanLines = 1'048'576;
constexpr std::uint64_t kMaxFitRows = 100'001;
constexpr std::uint32_t kMaxFitCols = 16'384;
constexpr double kMaxRowPixels = 546;
constexpr double kMaxRowPoints = quarn_model::line_size::kMaxRowPoints;
constexpr double kMaxColPixels = 1800;
constexpr double kMaxColChars = quarn_model::line_size::kMaxWidthChars;
constexpr float kMinFitWidth = 8;
constexpr float kMaxFitWidth = 1785;
constexpr std::uint64_t kMeasurerFlagCalls = 2'000;

// Whether General shows the number as its digits alone: a whole number of
// ten digits and a sign fits the eleven characters it shows.
bool shows_whole_digits(double x) { return std::fabs(x) < 1e10 && x == std::trunc(x); }

// The widest line of the numbers a format shows through the formatter, by
// style and value: columns of prices and amounts repeat their values, and
// formatting one costs far more than finding it. Open addressing, the table
// doubling from a small one as it fills; once it holds its share it only
// answers.
class NumberWidths {
 public:
  std::optional<float> find(quarn_model::style::StyleId id, std::uint64_t bits) const {
    if (slots_.empty() || id == kEmpty) return std::nullopt;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = index(id, bits, mask);; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.id == kEmpty) return std::nullopt;
      if (s.id == id && s.bits == bits) return s.width;
    }
  }
  // Keeps a width find() did not have.
  void keep(quarn_model::style::StyleId id, std::uint64_t bits, float width) {
    if (id == kEmpty || kept_ >= kMaxKept) return;
    if ((kept_ + 1) * 2 > slots_.size()) grow();
    place(Slot{bits, id, width});
    ++kept_;
  }

 private:
  static constexpr quarn_model::style::StyleId kEmpty = std::numeric_limits<quarn_model::style::StyleId>::max();
  static constexpr std::size_t kFirstSlots = 1024;
  static constexpr std::size_t kMaxKept = std::size_t{1} << 17;  // at most 4 MiB of slots
  struct Slot {
    std::uint64_t bits = 0;
    quarn_model::style::StyleId id = kEmpty;
    float width = 0;
  };
  static std::size_t index(quarn_model::style::StyleId id, std::uint64_t bits, std::size_t mask) {
    const std::uint64_t h = (bits ^ (std::uint64_t{id} * 0x9E3779B97F4A7C15ull)) * 0xBF58476D1CE4E5B9ull;
    return static_cast<std::size_t>(h >> 32) & mask;
  }
  void place(const Slot& slot) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = index(slot.id, slot.bits, mask);
    while (slots_[i].id != kEmpty) i = (i + 1) & mask;
    slots_[i] = slot;
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? kFirstSlots : old.size() * 2, Slot{});
    for (const Slot& s : old)
      if (s.id != kEmpty) place(s);
  }

  std::vector<Slot> slots_;
  std::size_t kept_ = 0;
};

// The last line of a span, at most `cap` lines from its first.
std::uint32_t capped_last(const Span& s, std::uint64_t cap) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(s.second, std::uint64_t{s.first} + cap - 1));
}

template <class F>
void each_line(const Span& s, std::uint64_t cap, F&& f) {
  const std::uint32_t last = capped_last(s, cap);
  for (std::uint32_t i = s.first;; ++i) {
    f(i);
    if (i == last) break;
  }
}

// Runs `body` on the target sheet inside the edit transaction.
template <class F>
Result<Json> edit_sheet(Session& session, std::size_t sheet, F&& body) {
  return tx::edit_sheet(session, sheet, [&](tx::Ctx& ctx, tx::Sheet& s) -> Result<Json> {
    body(ctx, s);
    return Json(nullptr);
  });
}

// The lines of the text of one cell: split at line feeds (a CR before one
// dropped); no line for an empty text and none after a final line feed.
template <class F>
void each_text_line(std::string_view text, F&& f) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    std::size_t stop = lf == std::string_view::npos ? text.size() : lf;
    std::size_t len = stop - start;
    if (lf != std::string_view::npos && len > 0 && text[stop - 1] == '\r') --len;
    f(text.substr(start, len));
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
}

// The widest need of every target column, on the sheet as it stands.
class ColumnFitter {
 public:
  ColumnFitter(const quarn_model::workbook::Workbook& wb, const Sheet& sheet, const TextMeasure& measure)
      : wb_(wb), sheet_(sheet), measure_(measure) {
    for (const RangeRef& m : sheet.merges)
      if (m.cell_count() > 1) merges_.push_back(m);
  }

  // The width each column of first..last needs (0: nothing to measure),
  // from one row-major walk over the stored cells of the used rows.
  std::vector<float> needs(std::uint32_t first, std::uint32_t last, const RangeRef& used) {
    std::vector<float> widest(static_cast<std::size_t>(last - first) + 1, 0.0f);
    const RangeRef block{{used.start.row, first}, {used.end.row, last}};
    std::vector<RangeRef> merged;
    for (const RangeRef& m : merges_)
      if (RangeRef::intersection(m, block)) merged.push_back(m);
    for (auto item : sheet_.cells.iter_range(block)) {
      const auto [row, col] = item.pos;
      if (!merged.empty() &&
          std::ranges::any_of(merged, [&](const RangeRef& m) { return m.contains(item.pos); }))
        continue;
      const Look& look = look_of(item.cell.style);
      const std::optional<float> w = widest_shown(item.cell, look, row, col);
      if (!w) continue;
      // The need grows with the line's width, so the widest line decides.
      const float n = look.indent + (*w + 6.0f) + sheet_.filter_button_space(row, col);
      float& w_col = widest[col - first];
      if (n > w_col) w_col = n;
    }
    for (float& w : widest)
      if (w > 0) w = std::clamp(w, kMinFitWidth, kMaxFitWidth);
    return widest;
  }

 private:
  // What the cells of one style share, kept for the run of cells in it.
  struct Look {
    quarn_model::style::StyleId id = 0;
    const quarn_model::style::Style* style = nullptr;
    const quarn_numfmt::NumberFormat* format = nullptr;  // parsed when first needed
    float indent = 0;
  };

  const Look& look_of(quarn_model::style::StyleId id) {
    if (look_.style == nullptr || look_.id != id) {
      look_.id = id;
      look_.style = &wb_.styles.get(id);
      look_.format = nullptr;
      look_.indent = static_cast<float>(look_.style->align.indent) * 9.0f;
    }
    return look_;
  }
  const quarn_numfmt::NumberFormat& format_of(const Look& look) {
    if (look.format == nullptr) look_.format = &format_of(look.id, *look.style);
    return *look_.format;
  }

  // The width of the widest line the cell shows; none without a line. The
  // text of a number the formatter writes depends on the value and the
  // style alone, and so does its width.
  std::optional<float> widest_shown(const quarn_model::cell::Cell& cell, const Look& look, std::uint32_t row,
                                    std::uint32_t col) {
    if (!cell.value.is_number() || cell.formula || sheet_.show_formulas ||
        (format_of(look).is_general() && shows_whole_digits(cell.value.as_number())))
      return widest_of(shown_text(cell, look, row, col), look);
    const auto bits = std::bit_cast<std::uint64_t>(cell.value.as_number());
    if (const std::optional<float> known = number_widths_.find(look.id, bits)) return known;
    const std::optional<float> w = widest_of(shown_text(cell, look, row, col), look);
    if (w) number_widths_.keep(look.id, bits, *w);
    return w;
  }

  // The width of the widest line of the text; none without a line.
  std::optional<float> widest_of(std::string_view text, const Look& look) {
    std::optional<float> widest;
    each_text_line(text, [&](std::string_view line) {
      const float w = width(line, look.id, look.style->font);
      // A width that is not a number never wins, as it never passes a need.
      if (!std::isnan(w) && (!widest || w > *widest)) widest = w;
    });
    return widest;
  }

  // What the cell shows: a stored value under the cell's own format read
  // directly, a formula where the sheet shows formulas; a format-only cell
  // may show a spilled value.
  // The text is the cell's own where its format shows text as it is, and
  // the digits where General shows a whole number, without formatting it.
  std::string_view shown_text(const quarn_model::cell::Cell& cell, const Look& look, std::uint32_t row,
                              std::uint32_t col) {
    const bool content = !cell.value.is_empty() || cell.formula;
    if (!content || (sheet_.show_formulas && cell.formula)) return scratch_ = display::cell_text(wb_, sheet_, row, col);
    const quarn_numfmt::NumberFormat& format = format_of(look);
    if (cell.value.is_text() && format.text_section() == nullptr) return cell.value.as_text();
    if (cell.value.is_number() && format.is_general()) {
      if (auto digits = general_whole_number(cell.value.as_number(), scratch_)) return *digits;
    }
    return scratch_ = display::value_text_with(wb_, cell.value, format);
  }

  // Each format's code parsed once for the whole walk.
  const quarn_numfmt::NumberFormat& format_of(quarn_model::style::StyleId id, const quarn_model::style::Style& style) {
    auto it = formats_.find(id);
    if (it == formats_.end()) it = formats_.emplace(id, display::parsed(style.num_fmt.code())).first;
    return it->second;
  }

  float width(std::string_view line, quarn_model::style::StyleId id, const quarn_model::style::Font& font) {
    if (!measure_) return approx_text_width(line, font.size, font.bold);
    auto& cache = cache_[id];
    auto it = cache.find(std::string(line));
    if (it != cache.end()) return it->second;
    const float w = measure_(line, font.name, calls_ < kMeasurerFlagCalls);
    ++calls_;
    cache.emplace(std::string(line), w);
    return w;
  }

  const quarn_model::workbook::Workbook& wb_;
  const Sheet& sheet_;
  const TextMeasure& measure_;
  std::vector<RangeRef> merges_;
  std::unordered_map<quarn_model::style::StyleId, std::unordered_map<std::string, float>> cache_;
  std::unordered_map<quarn_model::style::StyleId, quarn_numfmt::NumberFormat> formats_;
  std::string scratch_;  // a shown text that is not the cell's own
  std::uint64_t calls_ = 0;
  Look look_;
  NumberWidths number_widths_;
};

}  // namespace

std::optional<std::string_view> general_whole_number(double x, std::string& scratch) {
  if (!shows_whole_digits(x)) return std::nullopt;
  char digits[24];
  const std::to_chars_result written = std::to_chars(std::begin(digits), std::end(digits), static_cast<std::int64_t>(x));
  scratch.assign(digits, written.ptr);
  return scratch;
}

Result<LineTargets> line_targets(Session& session, const Json& params, bool rows) {
  const std::string_view key = rows ? "rows" : "cols";
  auto sheet = params::target_sheet(session, params);
  QUARN_TRY(sheet);
  const params::ActiveDoc doc = params::active_doc(session);
  LineTargets out{*sheet, {}};
  auto add = [&](const RangeRef& r) {
    out.spans.emplace_back(rows ? r.start.row : r.start.col, rows ? r.end.row : r.end.col);
  };
  if (const Json* v = params::member(params, key); v != nullptr && v->is_string()) {
    const std::string& text = v->get_ref<const std::string&>();
    std::string_view list = text;
    if (const auto split = quarn_core::addr::split_sheet(text); split.sheet) {
      if (!doc) return std::unexpected(EngineError::no_workbook());
      const auto found = params::named_sheet(*doc.workbook, *split.sheet, key);
      QUARN_TRY(found);
      const Json* given = params::member(params, "sheet");
      if (given != nullptr && !given->is_null() && *found != *sheet)
        return std::unexpected(error::bad(key, fmt::format("`{}` names a sheet other than `sheet`", text)));
      out.sheet = *found;
      list = split.rest;
    }
    while (true) {
      const std::size_t comma = list.find(',');
      const std::string_view piece = list.substr(0, comma);
      const std::optional<RangeRef> r = params::parse_lines(piece);
      if (!r) return std::unexpected(error::bad(key, fmt::format("not a range: {}", piece)));
      add(*r);
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
    return out;
  }
  if (!doc) return std::unexpected(EngineError::no_workbook());
  if (doc.sheet != *sheet)
    return std::unexpected(error::bad(key, fmt::format("missing `{}`: the selection is on the active sheet", key)));
  for (const RangeRef& r : doc.selection->ranges) add(r);
  return out;
}

Result<Json> row_height(Session& session, const Json& params) {
  double height = 0;
  if (auto px = params::f64_param(params, "height")) {
    if (*px < 0 || *px > kMaxRowPixels)
      return std::unexpected(EngineError::message("Row height must be between 0 and 546 pixels (409.5 points)."));
    height = *px;
  } else if (auto pt = params::f64_param(params, "points")) {
    if (*pt < 0 || *pt > kMaxRowPoints)
      return std::unexpected(EngineError::message("Row height must be between 0 and 409.5 points."));
    height = quarn_model::line_size::points_to_pixels(*pt);
  } else {
    return std::unexpected(error::bad("home.rowHeight", "missing `height` (pixels) or `points`"));
  }
  auto targets = line_targets(session, params, true);
  QUARN_TRY(targets);
  const auto size = static_cast<float>(height);
  return edit_sheet(session, targets->sheet, [&](tx::Ctx& ctx, Sheet& sheet) {
    for (const Span& s : targets->spans)
      sheet.rows.update(s.first, capped_last(s, kMaxSpanLines), [&](LineInfo& info) {
        info.size = size;
        info.hidden = size == 0;
        info.custom = true;
      });
    ctx.full_recalc = true;
  });
}

Result<Json> col_width(Session& session, const Json& params) {
  float width = 0;
  if (auto px = params::f64_param(params, "width")) {
    if (*px < 0 || *px > kMaxColPixels)
      return std::unexpected(EngineError::message("Column width must be between 0 and 1800 pixels."));
    width = static_cast<float>(*px);
  } else if (auto chars = params::f64_param(params, "chars")) {
    if (*chars < 0 || *chars > kMaxColChars)
      return std::unexpected(EngineError::message("Column width must be between 0 and 255 characters."));
    width = chars_to_pixels(*chars);
  } else {
    return std::unexpected(error::bad("home.columnWidth", "missing `width` (pixels) or `chars`"));
  }
  auto targets = line_targets(session, params, false);
  QUARN_TRY(targets);
  return edit_sheet(session, targets->sheet, [&](tx::Ctx&, Sheet& sheet) {
    for (const Span& s : targets->spans)
      sheet.cols.update(s.first, capped_last(s, kMaxSpanLines), [&](LineInfo& info) {
        info.size = width;
        info.hidden = width == 0;
      });
  });
}

Result<Json> default_width(Session& session, const Json& params) {
  const std::optional<double> width = params::f64_param(params, "width");
  if (!width) return std::unexpected(error::bad("home.defaultWidth", "missing `width`"));
  auto sheet = params::target_sheet(session, params);
  QUARN_TRY(sheet);
  const auto w = static_cast<float>(std::clamp(*width, 0.0, kMaxColPixels));
  return edit_sheet(session, *sheet, [w](tx::Ctx&, Sheet& s) { s.default_col_width = w; });
}

Result<Json> hide(Session& session, const Json& params, bool rows, bool hidden) {
  auto targets = line_targets(session, params, rows);
  QUARN_TRY(targets);
  return edit_sheet(session, targets->sheet, [&](tx::Ctx& ctx, Sheet& sheet) {
    auto& lines = rows ? sheet.rows : sheet.cols;
    for (Span s : targets->spans) {
      // Unhiding one line shows its neighbours too: the hidden line is
      // usually the one between two selected ones.
      if (!hidden && s.first == s.second)
        s = {s.first == 0 ? 0 : s.first - 1, std::min<std::uint32_t>(s.first + 1, rows ? quarn_core::addr::kLastRow
                                                                                      : quarn_core::addr::kLastCol)};
      lines.update(s.first, capped_last(s, kMaxSpanLines), [&](LineInfo& info) {
        info.hidden = hidden;
        if (!hidden && info.size && *info.size == 0) info.size.reset();
      });
    }
    ctx.full_recalc = true;
  });
}

Result<Json> autofit_rows(Session& session, const Json& params) {
  auto targets = line_targets(session, params, true);
  QUARN_TRY(targets);
  return edit_sheet(session, targets->sheet, [&](tx::Ctx& ctx, Sheet& sheet) {
    for (const Span& s : targets->spans) {
      sheet.rows.update(s.first, capped_last(s, kMaxFitRows), [](LineInfo& info) {
        info.custom = false;
        info.hidden = false;
      });
      each_line(s, kMaxFitRows, [&](std::uint32_t r) { ctx.rows.emplace_back(targets->sheet, r); });
    }
    ctx.full_recalc = true;
  });
}

Result<Json> autofit_cols(Session& session, const Json& params) {
  auto targets = line_targets(session, params, false);
  QUARN_TRY(targets);
  const TextMeasure measure = session.text_measure;
  return tx::edit(session, [&](tx::Ctx& ctx) -> Result<Json> {
    std::vector<std::pair<std::uint32_t, float>> records;
    if (const Sheet* before = ctx.workbook.sheet(targets->sheet)) {
      if (const std::optional<RangeRef> used = before->used_range()) {
        ColumnFitter fitter(ctx.workbook, *before, measure);
        for (const Span& s : targets->spans) {
          const std::uint32_t last = capped_last(s, kMaxFitCols);
          const std::vector<float> needs = fitter.needs(s.first, last, *used);
          for (std::uint32_t c = s.first;; ++c) {
            if (needs[c - s.first] > 0) records.emplace_back(c, needs[c - s.first]);
            if (c == last) break;
          }
        }
      }
    }
    auto s = ctx.sheet_mut(targets->sheet);
    QUARN_TRY(s);
    for (const auto& [c, need] : records)
      (*s)->cols.update(c, [&](LineInfo& info) {
        info.size = std::ceil(need);
        info.hidden = false;
      });
    return Json(nullptr);
  });
}

}  // namespace quarn_engine::cmd::format::sizes
