/*
 * Reads the bracket part of a table reference into a StructRef and writes a StructRef back as
 * text. Reading sorts the text into special items and column names with their quote escapes
 * undone, and ends in finish(), which builds the result. Writing tries the short spellings before
 * the general list and puts column names through esc(), the counterpart of unescape(). A change to
 * the escapes or bracket forms on one side needs its match on the other, or printed references
 * stop reading back.
 */
#include "formula/structured.h"

#include <fmt/format.h>

#include <optional>
#include <vector>

#include "core/try.h"
#include "core/unicode.h"

namespace quarn_formula::structured {

namespace uni = quarn_core::unicode;

namespace {

ParseError unexpected(std::string_view what) {
  return ParseError{fmt::format("unexpected `{}` in structured reference", what), 0};
}

// Case and outer blanks do not matter here. A column really called "#All" is written "'#All",
// which matches none of these and so stays a column.
std::optional<StructItem> special_item(std::string_view part) {
  std::string t = uni::ascii_lower(uni::trim(part));
  if (t == "#all") return StructItem::All;
  if (t == "#data") return StructItem::Data;
  if (t == "#headers") return StructItem::Headers;
  if (t == "#totals") return StructItem::Totals;
  if (t == "#this row") return StructItem::ThisRow;
  return std::nullopt;
}

// A column name with its quote escapes undone; an unescaped bracket is an
// error naming the whole column text.
std::expected<std::string, ParseError> unescape(std::string_view col) {
  // The first pass only looks for bare brackets, stepping over the character after each quote, so
  // "a'[b" passes and "a[b" fails.
  bool literal = false;
  for (char c : col) {
    if (literal) {
      literal = false;
    } else if (c == '\'') {
      literal = true;
    } else if (c == '[' || c == ']') {
      return std::unexpected(unexpected(col));
    }
  }
  std::string out;
  out.reserve(col.size());
  for (std::size_t i = 0; i < col.size(); ++i) {
    if (col[i] == '\'') {
      // A quote stands for the character after it, so "a'[b" gives "a[b" and "''" gives one quote.
      // A quote with nothing after it is dropped.
      if (++i >= col.size()) break;
    }
    out += col[i];
  }
  return out;
}

struct Parts {
  std::vector<StructItem> items;
  std::vector<std::string> cols;
};

// One column leaves last_col unset; two make a span from the first to the last.
std::expected<StructRef, ParseError> finish(std::string_view table, Parts p) {
  if (p.cols.size() > 2) return std::unexpected(ParseError{"a structured reference names at most two columns", 0});
  StructRef r;
  r.table = std::string(table);
  r.items = std::move(p.items);
  if (!p.cols.empty()) r.first_col = std::move(p.cols[0]);
  if (p.cols.size() == 2) r.last_col = std::move(p.cols[1]);
  return r;
}

bool plain_trailing_name(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c == '#' || c == '\'' || c == ',' || c == ':' || c == '[' || c == ']') return false;
  return true;
}

}  // namespace

std::expected<StructRef, ParseError> parse_struct(std::string_view table, std::string_view text) {
  std::string_view t = uni::trim(text);
  Parts parts;
  if (t.empty() || (t.front() != '@' && t.front() != '[')) {
    if (auto item = special_item(t)) {
      parts.items.push_back(*item);
    } else if (!t.empty()) {
      // Takes the untrimmed text, so blanks around a bare column name stay part of the name.
      auto col = unescape(text);
      QUARN_TRY(col);
      parts.cols.push_back(std::move(*col));
    }
    return finish(table, std::move(parts));
  }
  if (t.front() == '@') {
    parts.items.push_back(StructItem::ThisRow);
    std::string_view r = uni::trim(t.substr(1));
    // The inside is not trimmed again, so "@[ x ]" keeps its blanks. "@[A]:[B]" loses its outer
    // pair too and becomes "A]:[B", which unescape() refuses.
    if (r.size() > 1 && r.front() == '[' && r.back() == ']') r = r.substr(1, r.size() - 2);
    if (!r.empty()) {
      auto col = unescape(r);
      QUARN_TRY(col);
      parts.cols.push_back(std::move(*col));
    }
    return finish(table, std::move(parts));
  }
  // List form: [part],[part]:[part]...
  std::vector<std::string> raw;
  std::string current;
  std::string between;
  std::size_t depth = 0;
  bool literal = false;
  for (char c : t) {
    if (literal) {
      current += c;
      literal = false;
    } else if (c == '\'') {
      // Outside the brackets a quote escapes nothing; it lands in `between`, where the separator
      // or tail check refuses it.
      if (depth > 0) {
        current += c;
        literal = true;
      } else {
        between += c;
      }
    } else if (c == '[') {
      if (depth == 0) {
        std::string_view sep = uni::trim(between);
        if (!sep.empty() && sep != "," && sep != ":") return std::unexpected(unexpected(sep));
        between.clear();
        depth = 1;
      } else {
        // Inner brackets stay in the part, so the "[a]" out of "[[a]]" is refused later by
        // unescape().
        ++depth;
        current += c;
      }
    } else if (c == ']') {
      if (depth == 0) return std::unexpected(unexpected("]"));
      if (--depth == 0) {
        raw.push_back(std::move(current));
        // A moved-from string has no specified content, so it is emptied before the next part.
        current.clear();
      } else {
        current += c;
      }
    } else if (depth > 0) {
      current += c;
    } else {
      between += c;
    }
  }
  if (depth > 0) return std::unexpected(ParseError{"unclosed `[` in structured reference", 0});
  for (const std::string& part : raw) {
    if (auto item = special_item(part)) {
      parts.items.push_back(*item);
    } else {
      auto col = unescape(part);
      QUARN_TRY(col);
      parts.cols.push_back(std::move(*col));
    }
  }
  std::string_view tail = uni::trim(between);
  if (!tail.empty()) {
    bool ok = false;
    if (tail.front() == ',') {
      std::string_view name = uni::trim(tail.substr(1));
      // The one unbracketed name allowed is a column after a lone this-row item, as in "[#This
      // Row],Amount".
      if (plain_trailing_name(name) && parts.items.size() == 1 && parts.items[0] == StructItem::ThisRow && parts.cols.empty()) {
        parts.cols.emplace_back(name);
        ok = true;
      }
    }
    if (!ok) return std::unexpected(unexpected(tail));
  }
  return finish(table, std::move(parts));
}

namespace {

void esc(std::string& out, std::string_view col) {
  for (char c : col) {
    if (c == '\'')
      out += "''";
    else if (c == '[' || c == ']' || c == '#') {
      out += '\'';
      out += c;
    } else {
      out += c;
    }
  }
}

// Any white space counts as a blank here: "[@x\n]" would lose the line
// feed when read back, "[@[x\n]]" keeps it.
bool needs_double_brackets_at(std::string_view col) {
  for (char c : col)
    if (c == ' ' || c == '#' || c == '\'' || c == ',' || c == ':' || c == '[' || c == ']') return true;
  std::size_t i = 0;
  // Runs over whole characters, not bytes, so white space outside ASCII is found too; decode()
  // moves `i` on.
  while (i < col.size())
    if (uni::is_white_space(uni::decode(col, i))) return true;
  return false;
}

}  // namespace

// The cases go from the shortest spelling to the full list and each returns, so a later one relies
// on the earlier ones having failed.
void write_struct_ref(std::string& out, const StructRef& s, bool at_form) {
  out += s.table;
  const bool this_row_only = s.items.size() == 1 && s.items[0] == StructItem::ThisRow;
  if (s.items.empty() && !s.first_col) {
    out += "[]";
    return;
  }
  if (at_form && this_row_only && !s.first_col) {
    out += "[@]";
    return;
  }
  if (s.items.size() == 1 && !s.first_col && !(at_form && this_row_only)) {
    out += '[';
    out += ast::struct_item_text(s.items[0]);
    out += ']';
    return;
  }
  if (at_form && this_row_only && s.first_col && !s.last_col) {
    if (needs_double_brackets_at(*s.first_col)) {
      out += "[@[";
      esc(out, *s.first_col);
      out += "]]";
    } else {
      out += "[@";
      esc(out, *s.first_col);
      out += ']';
    }
    return;
  }
  if (s.items.empty() && s.first_col && !s.last_col) {
    std::string_view c = *s.first_col;
    // "[@x]" would read back as this row's column x, and esc() leaves "@" alone, so such a name
    // gets a second pair: "[[@x]]".
    bool plain = uni::trim(c).size() == c.size() && !(c.size() > 0 && c.front() == '@');
    out += plain ? "[" : "[[";
    esc(out, c);
    out += plain ? "]" : "]]";
    return;
  }
  // What is left is the list form, such as "[[#Headers],[A]:[B]]", or "[[A]:[B]]" without items.
  out += '[';
  bool first = true;
  for (StructItem item : s.items) {
    if (!first) out += ',';
    first = false;
    out += '[';
    out += ast::struct_item_text(item);
    out += ']';
  }
  if (s.first_col) {
    if (!first) out += ',';
    out += '[';
    esc(out, *s.first_col);
    out += ']';
    if (s.last_col) {
      out += ":[";
      esc(out, *s.last_col);
      out += ']';
    }
  }
  out += ']';
}

std::string write_struct_ref(const StructRef& sref, bool at_form) {
  std::string out;
  write_struct_ref(out, sref, at_form);
  return out;
}

std::string struct_ref_file(const StructRef& sref) { return write_struct_ref(sref, false); }

}  // namespace quarn_formula::structured
