#pragma once
// Cell formats and the per-workbook table that interns them.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/style/alignment.h"
#include "model/style/color.h"
#include "model/style/dxf.h"
#include "model/style/fill.h"
#include "model/style/font.h"
#include "model/style/hash.h"
#include "model/style/theme.h"

namespace quarn_model::style {

// A number-format code. The text is shared between copies and never changed;
// any text is accepted, the empty one included.
class NumFmt {
 public:
  NumFmt();  // "General"
  explicit NumFmt(std::string_view code);

  const std::string& code() const { return *code_; }

  friend bool operator==(const NumFmt& a, const NumFmt& b) {
    return a.code_ == b.code_ || *a.code_ == *b.code_;
  }

 private:
  std::shared_ptr<const std::string> code_;
};

struct Protection {
  bool locked = true;
  bool hidden = false;

  friend bool operator==(const Protection&, const Protection&) = default;
};

using StyleId = std::uint32_t;

// A default-constructed Style is the default cell format: the default font,
// no fill, no borders, general alignment, "General", locked.
struct Style {
  Font font;
  Fill fill;
  Borders borders;
  Alignment align;
  NumFmt num_fmt;
  Protection protection;
  DxfStated dxf_stated;
  // The named cell style the format belongs to; empty: Normal. Formats of
  // one look under different named styles stay apart.
  std::string cell_style;

  bool equivalent(const Style& o) const { return *this == o; }
  friend bool operator==(const Style&, const Style&) = default;
};

// NumFmt("0.00"); Protection { locked: true, hidden: false }; Style { ... }.
std::string debug_repr(const NumFmt& n);
std::string debug_repr(const Protection& p);
std::string debug_repr(const Style& s);

inline void hash_append(Hasher& h, const NumFmt& n) { h.add_text(n.code()); }

inline void hash_append(Hasher& h, const Protection& p) {
  h.add_bool(p.locked);
  h.add_bool(p.hidden);
}

inline void hash_append(Hasher& h, const Style& s) {
  hash_append(h, s.font);
  hash_append(h, s.fill);
  hash_append(h, s.borders);
  hash_append(h, s.align);
  hash_append(h, s.num_fmt);
  hash_append(h, s.protection);
  hash_append(h, s.dxf_stated);
  h.add_text(s.cell_style);
}

// Compares two lists of formats position by position.
bool equal_same_length(const std::vector<Style>& a, const std::vector<Style>& b);

// The process-wide default format, returned for a table with no format.
const Style& default_style();

// The formats of one workbook; a format's position is its id. The list only
// grows, so an id keeps naming the same format. The index (format -> id) is
// either built or empty; an empty index beside a non-empty list means "not
// built yet" and is built on the next intern.
class StyleTable {
 public:
  using Index = std::unordered_map<Style, StyleId, RecordHash>;

  // Style{} as id 0, index built.
  StyleTable();
  // The given format as id 0, index built (file readers start this way).
  static StyleTable with_default(Style style);
  // Takes a list as it stands (the JSON reader); the index is left unbuilt.
  static StyleTable from_list(std::vector<Style> styles);
  // The formats at their positions, index built (file readers start this
  // way): equal ones stay apart, as a file's formats can differ in what
  // the model does not hold; interning an equal format gives the first.
  static StyleTable with_formats(std::vector<Style> styles);

  // Never fails: an id outside the list reads as format 0, and a table with
  // no format at all gives default_style(). The reference is valid until the
  // table is next changed.
  const Style& get(StyleId id) const;
  // The id of an equal format, appending the format when it is new.
  StyleId intern(Style style);
  // Interns a changed copy of the format that get(id) gives.
  template <class F>
  StyleId derive(StyleId id, F&& change) {
    Style copy = get(id);
    std::forward<F>(change)(copy);
    return intern(std::move(copy));
  }
  void rebuild_index();

  const std::vector<Style>& styles() const { return styles_; }
  std::size_t size() const { return styles_.size(); }
  bool index_built() const { return !index_.empty(); }
  const Index& index() const { return index_; }

  // Lists equal position by position and indexes holding the same pairs: a
  // table with its index unbuilt differs from the same table with it built.
  friend bool operator==(const StyleTable& a, const StyleTable& b);

 private:
  struct FromList {};
  StyleTable(FromList, std::vector<Style> styles) : styles_(std::move(styles)) {}

  std::vector<Style> styles_;
  Index index_;
};

}  // namespace quarn_model::style

namespace quarn_model {
using style::Alignment;
using style::Borders;
using style::Color;
using style::Fill;
using style::Font;
using style::NumFmt;
using style::Style;
using style::StyleId;
using style::StyleTable;
using style::Theme;
}  // namespace quarn_model
