#include "formula/shape.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/unicode.h"
#include "formula/adjust.h"

namespace quarn_formula::shape {

namespace {

namespace uni = quarn_core::unicode;
using quarn_core::addr::A1Prefix;

// Marks a reference in a shape; a literal marker byte is doubled.
constexpr char kMark = '\x01';

// A byte that may continue a word as the lexer reads words. Bytes of
// multi-byte characters count, so a word holding one is never taken apart.
bool word_byte(char c) {
  return uni::is_ascii_alnum(c) || c == '$' || c == '.' || c == '?' || c == '\\' || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// The end of a quoted run starting at `i` (the quote), doubled quotes
// escaping one; the text's end when it never closes.
std::size_t quoted_end(std::string_view text, std::size_t i, char quote) {
  for (++i; i < text.size(); ++i) {
    if (text[i] != quote) continue;
    if (i + 1 < text.size() && text[i + 1] == quote) {
      ++i;
      continue;
    }
    return i + 1;
  }
  return text.size();
}

// The end of a bracketed run starting at `i`, nested brackets included and
// "'" escaping the next character, as in structured references.
std::size_t bracket_end(std::string_view text, std::size_t i) {
  int depth = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'') {
      ++i;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']' && --depth == 0) {
      return i + 1;
    }
  }
  return text.size();
}

// The cell a word stands for, when it is one: a whole A1 address that is
// not a function name, a sheet name or a table name (what follows tells).
std::optional<A1Prefix> word_cell(std::string_view text, std::size_t start, std::size_t end) {
  if (end < text.size() && (text[end] == '(' || text[end] == '!' || text[end] == '[')) return std::nullopt;
  const std::string_view word = text.substr(start, end - start);
  for (char c : word)
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  auto cell = quarn_core::addr::parse_a1_prefix(word);
  if (!cell || !cell->rest.empty()) return std::nullopt;
  return cell;
}

// As the printer spells a cell: upper-case letters, no leading zero.
bool canonical(std::string_view word) {
  bool digits = false;
  for (char c : word) {
    if (c == '$') continue;
    if (uni::is_ascii_digit(c)) {
      if (!digits && c == '0') return false;
      digits = true;
    } else if (c < 'A' || c > 'Z') {
      return false;
    }
  }
  return true;
}

// Walks the text: literal runs to `lit`, cell references to `ref` (with
// their spelling). False when `ref` refuses one.
template <class Lit, class Ref>
bool scan(std::string_view text, Lit&& lit, Ref&& ref) {
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    std::size_t end = i + 1;
    if (c == '"' || c == '\'') {
      end = quoted_end(text, i, c);
    } else if (c == '[') {
      end = bracket_end(text, i);
    } else if (word_byte(c)) {
      while (end < text.size() && word_byte(text[end])) ++end;
      if (auto cell = word_cell(text, i, end)) {
        if (!ref(*cell, text.substr(i, end - i))) return false;
        i = end;
        continue;
      }
    }
    lit(text.substr(i, end - i));
    i = end;
  }
  return true;
}

void push_int(std::string& out, std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

struct Part {
  uint32_t row;
  uint32_t col;
  bool row_abs;
  bool col_abs;
  friend bool operator==(const Part&, const Part&) = default;
};

}  // namespace

bool relative_shape(std::string_view text, CellRef at, std::string& out) {
  out.clear();
  auto lit = [&](std::string_view s) {
    for (char c : s) {
      out.push_back(c);
      if (c == kMark) out.push_back(c);
    }
  };
  auto ref = [&](const A1Prefix& cell, std::string_view word) {
    if (!canonical(word)) return false;
    out.push_back(kMark);
    out.push_back(cell.col_abs ? '$' : '~');
    push_int(out, cell.col_abs ? std::int64_t{cell.col} : std::int64_t{cell.col} - std::int64_t{at.col});
    out.push_back(cell.row_abs ? '$' : '~');
    push_int(out, cell.row_abs ? std::int64_t{cell.row} : std::int64_t{cell.row} - std::int64_t{at.row});
    out.push_back(';');
    return true;
  };
  return scan(text, lit, ref);
}

namespace {

// Appends the reference moved by (drow, dcol) as the printer spells it;
// false when it would leave the grid.
bool append_moved(std::string& out, const A1Prefix& cell, std::int64_t drow, std::int64_t dcol) {
  const std::int64_t col = cell.col_abs ? std::int64_t{cell.col} : std::int64_t{cell.col} + dcol;
  const std::int64_t row = cell.row_abs ? std::int64_t{cell.row} : std::int64_t{cell.row} + drow;
  if (col < 0 || col > std::int64_t{quarn_core::addr::kLastCol} || row < 0 ||
      row > std::int64_t{quarn_core::addr::kLastRow})
    return false;
  if (cell.col_abs) out.push_back('$');
  // At most three letters, written backwards.
  char letters[4];
  std::size_t n = 0;
  for (std::int64_t c = col + 1; c > 0; c = (c - 1) / 26) letters[n++] = static_cast<char>('A' + (c - 1) % 26);
  while (n > 0) out.push_back(letters[--n]);
  if (cell.row_abs) out.push_back('$');
  push_int(out, row + 1);
  return true;
}

}  // namespace

bool shift_text(std::string_view text, CellRef from, CellRef to, std::string& out) {
  out.clear();
  const std::int64_t drow = std::int64_t{to.row} - std::int64_t{from.row};
  const std::int64_t dcol = std::int64_t{to.col} - std::int64_t{from.col};
  auto lit = [&](std::string_view s) { out.append(s); };
  auto ref = [&](const A1Prefix& cell, std::string_view word) {
    return canonical(word) && append_moved(out, cell, drow, dcol);
  };
  return scan(text, lit, ref);
}

bool shape_covers(const Expr& tree, std::string_view text) { return moved_shape_covers(tree, 0, 0, text); }

bool moved_shape_covers(const Expr& tree, std::int64_t rows, std::int64_t cols, std::string_view text) {
  std::vector<Part> written;
  auto lit = [](std::string_view) {};
  auto ref = [&](const A1Prefix& c, std::string_view) {
    written.push_back(Part{c.row, c.col, c.row_abs, c.col_abs});
    return true;
  };
  (void)scan(text, lit, ref);

  std::vector<Part> parsed;
  bool lines = false;
  tree.walk([&](const Expr& e) {
    if (!e.is(Expr::Kind::Ref)) return;
    const RefKind& k = e.ref().kind;
    if (!k.is_cell() && !k.is_area()) {
      lines = true;
      return;
    }
    const auto part = [&](const quarn_formula::RefAnchor& a) {
      const CellRef at = adjust::moved_cell(a, rows, cols);
      return Part{at.row, at.col, a.row_abs, a.col_abs};
    };
    parsed.push_back(part(k.a));
    if (k.is_area()) parsed.push_back(part(k.b));
  });
  return !lines && parsed == written;
}

namespace {

// Reads at text[i] one part of a cell reference as the printer spells it
// ("$" exactly when `abs`, then upper-case letters or digits without a
// leading zero) and whether it names `want`, a place on the grid.
bool read_col(std::string_view text, std::size_t& i, bool abs, std::int64_t want) {
  if (abs) {
    if (i >= text.size() || text[i] != '$') return false;
    ++i;
  }
  std::int64_t col = 0;
  std::size_t letters = 0;
  for (; i < text.size() && letters < 3 && text[i] >= 'A' && text[i] <= 'Z'; ++i, ++letters)
    col = col * 26 + (text[i] - 'A' + 1);
  return letters > 0 && col - 1 == want && want <= std::int64_t{quarn_core::addr::kLastCol};
}

bool read_row(std::string_view text, std::size_t& i, bool abs, std::int64_t want) {
  if (abs) {
    if (i >= text.size() || text[i] != '$') return false;
    ++i;
  }
  if (i >= text.size() || text[i] < '1' || text[i] > '9') return false;
  std::int64_t row = 0;
  for (std::size_t digits = 0; i < text.size() && digits < 7 && uni::is_ascii_digit(text[i]); ++i, ++digits)
    row = row * 10 + (text[i] - '0');
  return row - 1 == want && want <= std::int64_t{quarn_core::addr::kLastRow};
}

bool same_run(std::string_view text, std::size_t i, std::string_view run) {
  return text.size() - i >= run.size() && text.compare(i, run.size(), run) == 0;
}

}  // namespace

Memo::Entry* Memo::entry(std::uint32_t col) {
  for (Entry& e : entries_)
    if (e.at.col == col) return &e;
  return nullptr;
}

// The remembered text's runs hold no reference, and a reference ends where
// a byte that cannot continue a word follows (which the next run then has
// to match) or the text ends: so the new text splits into the same tokens
// and has the remembered shape exactly when every piece matches.
bool Memo::matches(const Entry& e, std::string_view text, CellRef at) {
  const std::int64_t drow = std::int64_t{at.row} - std::int64_t{e.at.row};
  const std::int64_t dcol = std::int64_t{at.col} - std::int64_t{e.at.col};
  const std::string_view was = e.text;
  std::size_t i = 0;
  for (const Piece& p : e.pieces) {
    if (!same_run(text, i, was.substr(p.lit_begin, p.lit_end - p.lit_begin))) return false;
    i += p.lit_end - p.lit_begin;
    if (!read_col(text, i, p.col_abs, p.col_abs ? std::int64_t{p.col} : std::int64_t{p.col} + dcol)) return false;
    if (!read_row(text, i, p.row_abs, p.row_abs ? std::int64_t{p.row} : std::int64_t{p.row} + drow)) return false;
  }
  const std::string_view tail = was.substr(e.tail);
  return text.size() - i == tail.size() && same_run(text, i, tail);
}

std::optional<Memo::Hit> Memo::reuse(std::string_view text, CellRef at, std::uint32_t key) {
  Entry* e = entry(at.col);
  if (e == nullptr || e->key != key || !matches(*e, text, at)) return std::nullopt;
  return Hit{e->tree, std::int64_t{at.row} - std::int64_t{e->at.row}, std::int64_t{at.col} - std::int64_t{e->at.col},
             e->value};
}

void Memo::remember(std::string_view text, CellRef at, const Expr& tree, std::uint32_t key, std::uint32_t value) {
  // The pieces are made first: a text without a shape leaves the column's
  // entry as it was.
  if (text.size() >= std::numeric_limits<std::uint32_t>::max()) return;
  scratch_.clear();
  std::uint32_t lit = 0;
  auto none = [](std::string_view) {};
  auto ref = [&](const A1Prefix& cell, std::string_view word) {
    if (!canonical(word)) return false;
    const auto off = static_cast<std::uint32_t>(word.data() - text.data());
    scratch_.push_back(Piece{lit, off, cell.row, cell.col, cell.row_abs, cell.col_abs});
    lit = off + static_cast<std::uint32_t>(word.size());
    return true;
  };
  if (!scan(text, none, ref) || !shape_covers(tree, text)) return;
  Entry* e = entry(at.col);
  if (e == nullptr) {
    if (entries_.size() < columns_) {
      e = &entries_.emplace_back();
    } else {
      e = &entries_[next_];
      next_ = (next_ + 1) % columns_;
    }
  }
  e->at = at;
  e->key = key;
  e->value = value;
  e->text.assign(text);
  std::swap(e->pieces, scratch_);
  e->tail = lit;
  e->tree = tree;
}

}  // namespace quarn_formula::shape
