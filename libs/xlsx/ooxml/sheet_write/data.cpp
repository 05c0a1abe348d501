// sheetData: one row per row with cells or settings, one c per position,
// straight from the store, with the few positions that other features add
// merged in. A long sheet is written in blocks of rows side by side, each
// into its text of its own; what the cells number across the save (shared
// strings, cell pictures, Python scripts, shared formulas) is gathered per
// block first and numbered in block order, so the text is the same as one
// walk gives.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <span>
#include <unordered_map>

#include <fmt/format.h>

#include "formula/adjust.h"
#include "formula/shape.h"
#include "xlsx/parts/fmla.h"
#include "xlsx/ooxml/sheet_write.h"
#include "xlsx/ooxml/sheet_write/array_formula.h"
#include "core/workers.h"
#include "xml/reader.h"
#include "xlsx/xml/xml.h"

namespace quarn_xlsx::sheet_write {
namespace {

using quarn_core::value::CellError;
using quarn_core::value::error_text;
using quarn_model::cell::Cell;
using quarn_model::cell::Formula;
using quarn_model::cell::PictureRef;
using quarn_model::rich_text::RichText;
using quarn_model::rich_text::rich_of;
using quarn_model::features::LineInfo;
using quarn_model::python::PyCode;
using quarn_model::store::CellStore;

constexpr std::string_view kPyPrefix = "_xlfn._xlws.";
// Cells of one block of rows: about a MiB of text, so that a sheet of a
// million cells keeps every thread busy to the end.
constexpr std::uint64_t kBlockCells = 32'768;

// Made on first use: a namespace-scope Value would be built and queued for
// destruction at every start of the program.
const Value& empty_value() {
  static const Value empty;
  return empty;
}

// The value as the file can carry it: the first element of an array, and
// the newer error kinds as #VALUE! (#CIRC! as 0). Refers to `v` or to
// what it holds where nothing changes, else to `made`.
const Value& shown(const Value& v, Value& made) {
  const Value* p = &v;
  if (p->is_array()) {
    const Value* first = p->as_array().at(0, 0);
    p = first ? first : &empty_value();
  }
  if (p->is_error()) {
    switch (p->as_error()) {
      case CellError::Spill:
      case CellError::Calc:
      case CellError::Python:
      case CellError::Busy:
      case CellError::Timeout:
      case CellError::Blocked: made = Value::error(CellError::Value); return made;
      case CellError::Circ: made = Value::number(0); return made;
      default: break;
    }
  }
  return *p;
}

// What one position shows in the file, looked at where it lies.
struct Content {
  const PictureRef* picture = nullptr;       // a picture in the cell, written in its place
  std::optional<std::string_view> header;    // a table header's column name, in place of the cell
  const Formula* formula = nullptr;
  const PyCode* py = nullptr;                // a Python cell (one without a formula)
  const Value* value = &empty_value();       // before `shown`
};

Content content(const Sheet& s, const Prepared& p, CellRef pos, const Cell* c) {
  Content k;
  if (!s.cell_pictures.empty()) {
    if (const auto it = s.cell_pictures.find(pos); it != s.cell_pictures.end()) {
      k.picture = &it->second;
      return k;
    }
  }
  if (!p.headers.empty()) {
    if (const auto h = p.headers.find(pos); h != p.headers.end()) {
      k.header = h->second;
      return k;
    }
  }
  if (c) {
    if (c->formula) k.formula = c->formula.get();
    else if (c->py) k.py = c->py.get();
    k.value = &c->value;
  }
  if (!p.spilled.empty()) {
    if (const auto it = p.spilled.find(pos); it != p.spilled.end()) k.value = &it->second;
  }
  return k;
}

// The texts, pictures and Python scripts the cells of one block number
// across the save, met in order: each kind is first numbered within the
// block (first use), then `settle` numbers them in the save's tables, block
// after block, which gives each the number one walk over the sheet would.
class BlockNumbers {
 public:
  // `t` views a text that stays in place for the whole save (a cell's
  // value, a header's name): one shared by many cells is found again by
  // where its characters are, not by hashing them for every cell.
  void text(std::string_view t) {
    std::uint32_t id = 0;
    if (const auto at = text_at_.find(t.data());
        at != text_at_.end() && texts_[at->second].text.data() == t.data() && texts_[at->second].text.size() == t.size()) {
      id = at->second;
    } else {
      const auto [it, fresh] = text_index_.try_emplace(t, static_cast<std::uint32_t>(texts_.size()));
      if (fresh) texts_.push_back({t, nullptr, 0});
      id = it->second;
      text_at_.insert_or_assign(t.data(), id);
    }
    ++texts_[id].uses;
    text_ids_.push_back(id);
  }
  void text(const RichText& rich) {
    const auto [it, fresh] = rich_index_.try_emplace(&rich, static_cast<std::uint32_t>(texts_.size()));
    if (fresh) texts_.push_back({rich.text.as_text(), &rich, 0});
    ++texts_[it->second].uses;
    text_ids_.push_back(it->second);
  }
  void picture(const PictureRef& p) {
    const auto [it, fresh] = picture_index_.try_emplace(p.get(), static_cast<std::uint32_t>(pictures_.size()));
    if (fresh) pictures_.push_back(&p);
    picture_ids_.push_back(it->second);
  }
  void script(const PyCode& py) { scripts_.push_back(&py.code); }

  void settle(write::Out& out) {
    std::vector<std::uint32_t> to;
    to.reserve(texts_.size());
    for (const Text& t : texts_) to.push_back(t.rich ? out.sst.index(*t.rich, t.uses) : out.sst.index(t.text, t.uses));
    for (std::uint32_t& id : text_ids_) id = to[id];
    to.clear();
    for (const PictureRef* p : pictures_) to.push_back(out.pictures.index(*p));
    for (std::uint32_t& id : picture_ids_) id = to[id];
    script_base_ = out.python_scripts.size();
    for (const std::string* code : scripts_) out.python_scripts.push_back(*code);
    text_index_ = {};
    text_at_ = {};
    rich_index_ = {};
    picture_index_ = {};
  }

  // The numbers in the order the cells were met.
  std::uint32_t next_text() { return text_ids_[next_text_++]; }
  std::uint32_t next_picture() { return picture_ids_[next_picture_++]; }
  std::size_t next_script() { return script_base_ + next_script_++; }

 private:
  struct Text {
    std::string_view text;
    const RichText* rich;  // null: plain
    std::uint64_t uses;
  };
  std::unordered_map<std::string_view, std::uint32_t> text_index_;
  std::unordered_map<const char*, std::uint32_t> text_at_;  // by where the characters are
  std::unordered_map<const RichText*, std::uint32_t> rich_index_;
  std::vector<Text> texts_;
  std::vector<std::uint32_t> text_ids_;
  std::unordered_map<const quarn_model::cell::CellPicture*, std::uint32_t> picture_index_;
  std::vector<const PictureRef*> pictures_;
  std::vector<std::uint32_t> picture_ids_;
  std::vector<const std::string*> scripts_;
  std::size_t script_base_ = 0;
  std::size_t next_text_ = 0;
  std::size_t next_picture_ = 0;
  std::size_t next_script_ = 0;
};

// Whether the formula at `pos` is written as a plain formula: no array
// range, no dynamic-array mark.
bool plain_formula(const Workbook& wb, std::size_t index, const Prepared& p, CellRef pos, const Formula& f) {
  if (f.array || f.dynamic) return false;
  if (!p.kept_spills.empty() && p.kept_spills.contains(pos)) return false;
  return f.legacy || !array_formula::needs_array(wb, index, pos.row, pos.col, f);
}

// Runs of plain formulas down a column that are one formula with relative
// references moved row by row ("A2+1", "A3+1", ...) are written as one
// shared formula: the first cell holds the text and the range, the others
// the group's number alone, which a reader turns back into the same
// formulas. A group stays within one band of the store, so within its
// block whatever the blocks are: blocks are gathered side by side, and the
// groups come out the same on any number of threads. A group's number
// counts within its block and moves by the groups of the blocks before it.
class SharedGroups {
 public:
  // The cells of the next band follow.
  void band_step() { ++band_; }
  // The formula cell met next in the block, row by row; `plain`: it would
  // be written as a plain formula (plain_formula).
  void note(CellRef pos, const Formula& f, bool plain) {
    if (open_.size() <= pos.col) open_.resize(std::size_t{pos.col} + 1, kNone);
    std::uint32_t& open = open_[pos.col];
    if (plain && open != kNone) {
      Group& g = groups_[open];
      // A cell holding the placed record of a cell above in the group is
      // that cell's tree moved, the text compared only for others (a run's
      // first cell may hold a record of its own, the later ones one placed).
      if (g.band == band_ && g.last_row + 1 == pos.row &&
          (&f == g.formula ? f.copies_to(g.held, pos)
                           : quarn_formula::shape::shift_text(g.text, g.master, pos, scratch_) &&
                                 scratch_ == f.text_view(pos, own_text_))) {
        if (&f != g.formula && f.is_placed()) {
          g.formula = &f;
          g.held = pos;
        }
        g.last_row = pos.row;
        ++g.cells;
        marks_.push_back(open);
        return;
      }
    }
    // A reader moves the first cell's tree to each other cell; the text is
    // compared instead, which says the same only when the text's shape
    // covers every reference of the tree.
    if (const auto t = f.tree_at(pos);
        plain && t.expr && quarn_formula::adjust::has_relative_refs(*t.expr) &&
        quarn_formula::shape::moved_shape_covers(*t.expr, t.rows, t.cols, f.text_view(pos, own_text_))) {
      open = static_cast<std::uint32_t>(groups_.size());
      groups_.push_back({pos, &f, pos, f.text_at(pos), band_, pos.row, 1, kNone});
      marks_.push_back(open);
      return;
    }
    open = kNone;
    marks_.push_back(kNone);
  }
  // Numbers the groups of more than one cell, from `next` on.
  void settle(std::uint32_t& next) {
    for (Group& g : groups_)
      if (g.cells > 1) g.number = next++;
    open_ = {};
  }

  // What the formula cell met next is in the file.
  struct Mark {
    enum class Kind : std::uint8_t { Plain, First, Other } kind = Kind::Plain;
    std::uint32_t number = 0;
    RangeRef range;
  };
  Mark next(CellRef pos) {
    if (next_ >= marks_.size()) return {};
    const std::uint32_t id = marks_[next_++];
    if (id == kNone || groups_[id].number == kNone) return {};
    const Group& g = groups_[id];
    Mark m;
    m.kind = pos == g.master ? Mark::Kind::First : Mark::Kind::Other;
    m.number = g.number;
    m.range = RangeRef{g.master, {g.last_row, g.master.col}};
    return m;
  }

 private:
  static constexpr std::uint32_t kNone = UINT32_MAX;
  struct Group {
    CellRef master;
    const Formula* formula;  // the record of the cell `held` of the group
    CellRef held;
    std::string text;  // the master's
    std::uint64_t band;
    std::uint32_t last_row;
    std::uint32_t cells;
    std::uint32_t number;  // in the file; kNone for a group of one cell
  };
  std::vector<std::uint32_t> marks_;  // per formula cell met: its group, or kNone
  std::vector<Group> groups_;
  std::vector<std::uint32_t> open_;   // per column: the group a next row may join
  std::string scratch_;
  std::string own_text_;
  std::size_t next_ = 0;
  std::uint64_t band_ = 0;
};

// The rows [first_row, end_row) of the sheet: the store's bands that hold
// them and the added positions among them.
struct Block {
  std::span<const CellStore::BandEntry> bands;
  std::span<const CellRef> extra;
  std::uint32_t first_row = 0;
  std::uint32_t end_row = quarn_core::addr::kMaxRows;
  std::uint64_t cells = 0;
  std::string text;
  BlockNumbers numbers;
  SharedGroups shared;
  bool dynamic_arrays = false;
  bool full_calc_on_load = false;
};

struct NoBandStep {
  void operator()() const {}
};

// Every position of the block in (row, column) order, stored cells merged
// with the added ones: `f(pos, cell)`, the cell null where nothing is stored;
// `band_step()` before the cells of each band of the store.
template <class F, class B = NoBandStep>
void each_position(const Block& b, F&& f, B&& band_step = {}) {
  auto e = b.extra.begin();
  for (const auto& band : b.bands) {
    band_step();
    for (const auto r : band.band->rows()) {
      const auto row = static_cast<std::uint32_t>(band.origin + r.row);
      for (std::size_t i = 0; i < r.cols.size(); ++i) {
        const CellRef pos{row, r.cols[i]};
        for (; e != b.extra.end() && *e < pos; ++e) f(*e, nullptr);
        if (e != b.extra.end() && *e == pos) ++e;
        f(pos, &r.cells[i]);
      }
    }
  }
  for (; e != b.extra.end(); ++e) f(*e, nullptr);
}

// The sheet's rows cut into blocks of about kBlockCells cells at band
// edges; one block when a single thread writes.
std::vector<Block> plan(std::span<const CellStore::BandEntry> bands, std::span<const CellRef> extra, std::size_t threads) {
  std::vector<Block> blocks(1);
  blocks.back().bands = bands;
  blocks.back().extra = extra;
  if (threads <= 1) return blocks;
  std::size_t begin = 0;
  std::uint64_t cells = 0;
  for (std::size_t i = 0; i < bands.size(); ++i) {
    if (cells >= kBlockCells) {
      Block& done = blocks.back();
      done.bands = bands.subspan(begin, i - begin);
      done.cells = cells;
      done.end_row = bands[i].first_row();
      const std::uint32_t edge = done.end_row;
      blocks.emplace_back().first_row = edge;
      begin = i;
      cells = 0;
    }
    cells += bands[i].band->cell_count();
  }
  blocks.back().bands = bands.subspan(begin);
  blocks.back().cells = cells;
  if (blocks.size() < 2) return blocks;
  for (Block& b : blocks) {
    const auto from = std::lower_bound(extra.begin(), extra.end(), CellRef{b.first_row, 0});
    const auto to = b.end_row >= quarn_core::addr::kMaxRows
                        ? extra.end()
                        : std::lower_bound(extra.begin(), extra.end(), CellRef{b.end_row, 0});
    b.extra = extra.subspan(static_cast<std::size_t>(from - extra.begin()), static_cast<std::size_t>(to - from));
  }
  return blocks;
}

// Gathers what the block's cells number across the save; with `numbers`
// false only its shared formulas, for a block whose other numbers are
// given as its cells are written.
void gather(const Sheet& s, const Workbook& wb, std::size_t index, const Prepared& p, Block& b, bool numbers) {
  each_position(b, [&](CellRef pos, const Cell* c) {
    const Content k = content(s, p, pos, c);
    if (k.formula) b.shared.note(pos, *k.formula, plain_formula(wb, index, p, pos, *k.formula));
    if (!numbers) return;
    if (k.picture) {
      b.numbers.picture(*k.picture);
    } else if (k.header) {
      b.numbers.text(*k.header);
    } else if (k.py) {
      b.numbers.script(*k.py);
    } else if (!k.formula) {
      Value made;
      if (const Value& v = shown(*k.value, made); v.is_text()) {
        if (const RichText* rich = rich_of(wb.rich_texts, v)) b.numbers.text(*rich);
        else b.numbers.text(v.as_text());
      }
    }
  }, [&] { b.shared.band_step(); });
}

class DataWriter {
 public:
  // `numbers`: what `gather` found in the block, settled; null to number
  // straight in the save's tables.
  DataWriter(const Sheet& s, const Workbook& wb, std::size_t index, const Prepared& p, write::Out& out,
             std::string& x, BlockNumbers* numbers, SharedGroups& shared)
      : s_(s), wb_(wb), index_(index), p_(p), out_(out), x_(x), numbers_(numbers), shared_(shared),
        style_count_(wb.styles.size()),
        rich_cells_(index < out.rich_cells.size() && !out.rich_cells[index].empty() ? &out.rich_cells[index]
                                                                                      : nullptr) {}

  bool dynamic_arrays() const { return dynamic_arrays_; }
  bool full_calc_on_load() const { return full_calc_on_load_; }

  void row_open(std::uint32_t row, const LineInfo* info) {
    x_ += "<row r=\"";
    xml::push_u64(x_, std::uint64_t{row} + 1);
    x_ += '"';
    if (!info) return;
    if (info->style) {
      x_ += " s=\"";
      xml::push_u64(x_, *info->style < style_count_ ? *info->style : 0);
      x_ += "\" customFormat=\"1\"";
    }
    if (const auto size = written_size(row, *info)) {
      x_ += " ht=\"" + height_text(*size) + '"';
      if (info->custom) x_ += " customHeight=\"1\"";
    }
    if (info->hidden) x_ += " hidden=\"1\"";
    if (info->outline > 0) x_ += fmt::format(" outlineLevel=\"{}\"", std::min<int>(info->outline, 7));
    if (info->collapsed) x_ += " collapsed=\"1\"";
    if (info->thick_top) x_ += " thickTop=\"1\"";
    if (info->thick_bottom) x_ += " thickBot=\"1\"";
    if (info->descent) x_ += " x14ac:dyDescent=\"" + xml::num(*info->descent) + '"';
  }

  // The height the file gave a row that still holds the size opening gave
  // it, else its own: a size fitted here is not written as the file's.
  std::optional<float> written_size(std::uint32_t row, const LineInfo& info) const {
    if (info.custom || !s_.kept_row_heights) return info.size;
    const auto& kept = *s_.kept_row_heights;
    const auto it = std::ranges::lower_bound(kept, row, {}, &quarn_model::sheet::KeptRowHeight::row);
    if (it != kept.end() && it->row == row && it->opened == info.size) return it->read;
    return info.size;
  }

  // A row without positions, unless its settings are all defaults or,
  // where rows are hidden by default (`zero`), it is hidden and no more;
  // null settings: a shown row there, written bare.
  void bare_row(std::uint32_t row, const LineInfo* info, bool zero) {
    if (info && *info == LineInfo{}) return;
    if (info && zero && hidden_only(*info)) return;
    row_open(row, info);
    x_ += "/>";
  }

  void cell(CellRef pos, const Cell* c) {
    // The markup of a cell is put together in a small buffer and appended
    // once: over a million cells, one append per piece costs more than the
    // pieces themselves.
    char buf[kCellChars];
    char* at = put(buf, "<c r=\"");
    at = xml::put_a1(at, pos);
    *at++ = '"';
    const std::uint32_t s = c && c->style < style_count_ ? c->style : 0;
    if (s != 0) {
      at = put(at, " s=\"");
      at = xml::put_u64(at, s);
      *at++ = '"';
    }
    const Content k = content(s_, p_, pos, c);
    if (k.picture) {
      at = put(at, " t=\"e\" vm=\"");
      // The kept rich values' blocks come first.
      at = xml::put_u64(at, out_.rich_values.size() +
                                (numbers_ ? numbers_->next_picture() : out_.pictures.index(*k.picture)));
      at = put(at, "\"><v>#VALUE!</v></c>");
      x_.append(buf, at);
      return;
    }
    if (k.header) {
      x_.append(buf, at);
      // A header's name lives only while this sheet is written, and the next
      // sheet's names may take its place in memory: found by its characters.
      shared_text(numbers_ ? numbers_->next_text() : out_.sst.index(*k.header));
      return;
    }
    Value made;
    const Value& value = shown(*k.value, made);
    at = rich_value(at, pos);
    if (k.formula || k.py) {
      x_.append(buf, at);
      formula_cell(pos, k.formula, k.py, value);
      return;
    }
    switch (value.kind()) {
      case Value::Kind::Number:
        at = put(at, "><v>");
        at = xml::put_num(at, value.as_number());
        at = put(at, "</v></c>");
        break;
      case Value::Kind::Text:
        x_.append(buf, at);
        if (numbers_) {
          shared_text(numbers_->next_text());
        } else {
          const RichText* rich = rich_of(wb_.rich_texts, value);
          shared_text(rich ? out_.sst.index(*rich) : out_.sst.index_kept(value.as_text()));
        }
        return;
      case Value::Kind::Bool: at = put(at, value.as_bool() ? " t=\"b\"><v>1</v></c>" : " t=\"b\"><v>0</v></c>"); break;
      case Value::Kind::Error:
        at = put(at, " t=\"e\"><v>");
        at = put(at, error_text(value.as_error()));
        at = put(at, "</v></c>");
        break;
      default: at = put(at, "/>"); break;
    }
    x_.append(buf, at);
  }

 private:
  // Room for the longest cell markup written through the buffer: address,
  // format, type and the longest number or error text with the tags.
  static constexpr std::size_t kCellChars = 192;

  static char* put(char* at, std::string_view piece) {
    std::memcpy(at, piece.data(), piece.size());
    return at + piece.size();
  }

  // The value-metadata number of a kept rich value the cell names.
  char* rich_value(char* at, CellRef pos) const {
    if (!rich_cells_) return at;
    const auto it = rich_cells_->find(pos);
    if (it == rich_cells_->end()) return at;
    at = put(at, " vm=\"");
    at = xml::put_u64(at, it->second);
    *at++ = '"';
    return at;
  }

  // The rest of a cell whose text is the shared string at `position`.
  void shared_text(std::uint32_t position) {
    char buf[48];
    char* at = put(buf, " t=\"s\"><v>");
    at = xml::put_u64(at, position);
    at = put(at, "</v></c>");
    x_.append(buf, at);
  }

  void formula_cell(CellRef pos, const Formula* formula, const PyCode* py, const Value& value) {
    const SharedGroups::Mark shared = formula ? shared_.next(pos) : SharedGroups::Mark{};
    using Shared = SharedGroups::Mark::Kind;
    std::optional<RangeRef> array;
    if (shared.kind != Shared::Plain) {
      // plain_formula() said so when the group was gathered.
    } else if (const auto k = p_.kept_spills.empty() ? p_.kept_spills.end() : p_.kept_spills.find(pos);
               k != p_.kept_spills.end()) {
      array = k->second;
    } else if (formula && !formula->array && !formula->legacy &&
               array_formula::needs_array(wb_, index_, pos.row, pos.col, *formula)) {
      array = RangeRef::cell(pos);
    }

    const bool dynamic = formula && formula->dynamic;
    const bool cm = formula ? !formula->array && (array || dynamic) : array.has_value();
    // The fixed pieces around the formula text go through a small buffer,
    // as in cell().
    char buf[kCellChars];
    char* at = buf;
    if (cm) {
      at = put(at, " cm=\"1\"");
      dynamic_arrays_ = true;
    }
    switch (value.kind()) {
      case Value::Kind::Text: at = put(at, " t=\"str\""); break;
      case Value::Kind::Bool: at = put(at, " t=\"b\""); break;
      case Value::Kind::Error: at = put(at, " t=\"e\""); break;
      default: break;
    }
    *at++ = '>';
    std::optional<RangeRef> ref;
    if (formula && formula->array)
      ref = formula->array;
    else if (array)
      ref = array;
    else if (dynamic)
      ref = RangeRef::cell(pos);
    if (shared.kind == Shared::Other) {
      at = put(at, "<f t=\"shared\" si=\"");
      at = xml::put_u64(at, shared.number);
      at = put(at, "\"/>");
    } else if (shared.kind == Shared::First) {
      at = put(at, "<f t=\"shared\" ref=\"");
      x_.append(buf, at);
      x_ += shared.range.a1();
      at = put(buf, "\" si=\"");
      at = xml::put_u64(at, shared.number);
      at = put(at, "\">");
      x_.append(buf, at);
    } else if (ref) {
      at = put(at, "<f t=\"array\" ref=\"");
      x_.append(buf, at);
      x_ += ref->a1();
      x_ += "\">";
    } else {
      at = put(at, "<f>");
      x_.append(buf, at);
    }
    if (shared.kind == Shared::Other) {
      // The group's other cells carry no text.
      x_.append(buf, at);
      at = buf;
    } else if (formula) {
      xml::push_esc(x_, fmla::to_file(
                            *formula, pos, file_text_,
                            [&] {
                              const auto* t = s_.table_at(pos.row, pos.col);
                              return t ? std::string_view(t->name) : std::string_view();
                            },
                            [&](std::string_view name) { return wb_.name(name, index_) != nullptr; }));
    } else {
      std::size_t script = 0;
      if (numbers_) {
        script = numbers_->next_script();
      } else {
        out_.python_scripts.push_back(py->code);
        script = out_.python_scripts.size() - 1;
      }
      xml::push_esc(x_, fmt::format("{}PY({},{})", kPyPrefix, script, py->object ? 1 : 0));
    }
    if (shared.kind != Shared::Other) at = put(buf, "</f>");
    switch (value.kind()) {
      case Value::Kind::Number:
        at = put(at, "<v>");
        at = xml::put_num(at, value.as_number());
        at = put(at, "</v>");
        break;
      case Value::Kind::Text: {
        // White space at the ends of a text is kept only where it says so.
        const std::string_view t = value.as_text();
        const bool ends = !t.empty() && (xml::is_space(t.front()) || xml::is_space(t.back()));
        at = put(at, ends ? "<v xml:space=\"preserve\">" : "<v>");
        x_.append(buf, at);
        xml::push_esc(x_, xml::encode_xstring(t));
        at = put(buf, "</v>");
        break;
      }
      case Value::Kind::Bool: at = put(at, value.as_bool() ? "<v>1</v>" : "<v>0</v>"); break;
      case Value::Kind::Error:
        at = put(at, "<v>");
        at = put(at, error_text(value.as_error()));
        at = put(at, "</v>");
        break;
      default: full_calc_on_load_ = true; break;
    }
    at = put(at, "</c>");
    x_.append(buf, at);
  }

  const Sheet& s_;
  const Workbook& wb_;
  std::size_t index_;
  const Prepared& p_;
  write::Out& out_;
  std::string& x_;
  BlockNumbers* numbers_;
  SharedGroups& shared_;
  std::string file_text_;  // scratch for formula texts respelled for the file
  std::uint64_t style_count_;
  const std::map<CellRef, std::uint32_t>* rich_cells_;  // null: the sheet writes no kept rich value
  bool dynamic_arrays_ = false;
  bool full_calc_on_load_ = false;
};

// Rows first..last with one setting; null: rows without a record where
// rows are hidden by default, which are shown.
struct RowRun {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  const LineInfo* info = nullptr;
};

// The row runs of the block's rows, clipped to it; where rows are hidden by
// default (`zero`), the lines between them too.
std::vector<RowRun> row_runs(const Sheet& sheet, const Block& b, bool zero) {
  std::vector<RowRun> out;
  std::uint64_t next = b.first_row;
  for (const quarn_model::lines::Run& r : sheet.rows.overlapping(b.first_row, b.end_row - 1)) {
    const std::uint32_t first = std::max(r.first, b.first_row);
    const std::uint32_t last = std::min(r.last, b.end_row - 1);
    if (zero && next < first) out.push_back({static_cast<std::uint32_t>(next), first - 1, nullptr});
    out.push_back({first, last, &r.info});
    next = std::uint64_t{last} + 1;
  }
  if (zero && next < b.end_row) out.push_back({static_cast<std::uint32_t>(next), b.end_row - 1, nullptr});
  return out;
}

// The rows of one block into `text`: its positions, and the rows between
// them that have settings but no positions.
// The bytes one part's cells may take, shared by the blocks writing them:
// each counts what it wrote every kReportBytes, and all stop soon after
// the cap is passed, so an oversized part is refused without being built.
class DataBudget {
 public:
  static constexpr std::uint64_t kReportBytes = 1u << 20;
  explicit DataBudget(std::uint64_t cap) : cap_(cap) {}
  // Counts `n` more bytes; false once the cap is passed.
  bool spend(std::uint64_t n) {
    if (used_.fetch_add(n, std::memory_order_relaxed) + n > cap_) over_.store(true, std::memory_order_relaxed);
    return !over();
  }
  bool over() const { return over_.load(std::memory_order_relaxed); }

 private:
  std::uint64_t cap_;
  std::atomic<std::uint64_t> used_{0};
  std::atomic<bool> over_{false};
};

void write_block(const Sheet& sheet, const Workbook& workbook, std::size_t index, const Prepared& prep, write::Out& out,
                 Block& b, std::string& text, BlockNumbers* numbers, DataBudget& budget) {
  DataWriter w(sheet, workbook, index, prep, out, text, numbers, b.shared);
  const bool zero = rows_hidden_by_default(sheet);
  // The row settings, line by line over their runs: `next` is the first
  // line of `run` not yet written. Lines past the block are left to the
  // next, and lines past the grid are never written.
  const std::vector<RowRun> runs = row_runs(sheet, b, zero);
  auto run = runs.begin();
  std::uint64_t next = run != runs.end() ? run->first : 0;
  const auto step = [&] {
    if (++next > run->last && ++run != runs.end()) next = run->first;
  };
  // Rows before `row` that have settings but no positions.
  const auto settle_rows_before = [&](std::uint32_t row) {
    for (; run != runs.end() && next < row; step()) w.bare_row(static_cast<std::uint32_t>(next), run->info, zero);
  };
  std::uint32_t current = 0;
  bool open = false;
  std::size_t reported = text.size();
  bool stopped = false;
  each_position(b, [&](CellRef pos, const Cell* c) {
    if (stopped) return;
    if (text.size() - reported >= DataBudget::kReportBytes || budget.over()) {
      stopped = !budget.spend(text.size() - reported);
      reported = text.size();
      if (stopped) return;
    }
    if (!open || pos.row != current) {
      if (open) text += "</row>";
      settle_rows_before(pos.row);
      const LineInfo* li = nullptr;
      if (run != runs.end() && next == pos.row) {
        li = run->info;
        step();
      }
      w.row_open(pos.row, li);
      text += '>';
      current = pos.row;
      open = true;
    }
    w.cell(pos, c);
  });
  if (stopped) return;
  if (open) text += "</row>";
  settle_rows_before(b.end_row);
  budget.spend(text.size() - reported);
  b.dynamic_arrays = w.dynamic_arrays();
  b.full_calc_on_load = w.full_calc_on_load();
}

}  // namespace

bool write_sheet_data(const Sheet& sheet, const Workbook& workbook, std::size_t index, const Prepared& prep,
                      write::Out& out, Pieces& text, std::uint64_t cap) {
  // The positions other features add to the store's: pictures in cells,
  // values inside spill ranges, table header names.
  std::vector<CellRef> extra;
  for (const auto& [c, p] : sheet.cell_pictures) extra.push_back(c);
  for (const auto& [c, v] : prep.spilled) extra.push_back(c);
  for (const auto& [c, n] : prep.headers) extra.push_back(c);
  std::sort(extra.begin(), extra.end());
  extra.erase(std::unique(extra.begin(), extra.end()), extra.end());

  const auto bands = sheet.cells.bands();
  const std::size_t threads = quarn_core::workers::count(out.threads);
  std::vector<Block> blocks = plan(bands, extra, threads);

  text.back() += "<sheetData>";
  DataBudget budget(cap);
  budget.spend(pieces::size(text));
  if (blocks.size() == 1) {
    // About what a number cell with its address takes, so the text rarely
    // grows (each growth copies it and touches fresh pages).
    std::string& x = text.back();
    x.reserve(x.size() + 4096 + static_cast<std::size_t>(std::min<std::uint64_t>(sheet.cells.len(), 50'000'000)) * 40);
    gather(sheet, workbook, index, prep, blocks[0], false);
    std::uint32_t groups = 0;
    blocks[0].shared.settle(groups);
    write_block(sheet, workbook, index, prep, out, blocks[0], x, nullptr, budget);
    if (budget.over()) return false;
    x += "</sheetData>";
    out.dynamic_arrays = out.dynamic_arrays || blocks[0].dynamic_arrays;
    out.full_calc_on_load = out.full_calc_on_load || blocks[0].full_calc_on_load;
  } else {
    quarn_core::workers::run(blocks.size(), threads,
                 [&](std::size_t k, std::size_t) { gather(sheet, workbook, index, prep, blocks[k], true); });
    std::uint32_t groups = 0;
    for (Block& b : blocks) {
      b.numbers.settle(out);
      b.shared.settle(groups);
    }
    quarn_core::workers::run(blocks.size(), threads, [&](std::size_t k, std::size_t) {
      Block& b = blocks[k];
      b.text.reserve(4096 + static_cast<std::size_t>(b.cells) * 40);
      write_block(sheet, workbook, index, prep, out, b, b.text, &b.numbers, budget);
    });
    if (budget.over()) return false;
    for (Block& b : blocks) {
      out.dynamic_arrays = out.dynamic_arrays || b.dynamic_arrays;
      out.full_calc_on_load = out.full_calc_on_load || b.full_calc_on_load;
      if (!b.text.empty()) text.push_back(std::move(b.text));
    }
    text.emplace_back("</sheetData>");
  }
  return true;
}

}  // namespace quarn_xlsx::sheet_write
