/*
 * Rebuilds a formula tree from reverse-Polish token bytes. decode reads one token id at a time and
 * hands it to Decoder::token, which reads that token's operands, pops the subtrees it needs from
 * the Stack and pushes the result; exactly one tree must be left at the end. A second reader over
 * the extra bytes advances on its own as array constants and area lists use it, so each token that
 * owns extra bytes has to consume them in turn. Links turns sheet and name indexes into text. The
 * first failure ends the decoding with a short phrase.
 */
#include "xlsx/xls/formula.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <utility>
#include <vector>

#include "core/addr.h"
#include "core/try.h"
#include "core/unicode.h"
#include "xlsx/container/binary.h"

namespace quarn_xlsx::xls::formula {

namespace {

namespace addr = quarn_core::addr;
namespace uc = quarn_core::unicode;
using quarn_formula::BinOp;
using quarn_formula::RefAnchor;
using quarn_formula::Reference;
using quarn_formula::RefKind;
using quarn_formula::SheetSel;


}  // namespace

// Both prefixes are six characters long, so one cut serves for either. The match is case-sensitive
// and one prefix at most is dropped: "_xlfn.concat" becomes "CONCAT".
std::string function_name(std::string_view text) {
  if (text.size() >= 6 && (text.starts_with("_xlfn.") || text.starts_with("_xlws."))) text.remove_prefix(6);
  return uc::ascii_upper(text);
}

// More lenient than the decoder, where an unknown error code fails the whole formula.
CellError cell_error(std::uint8_t code) { return binary::error_code(code).value_or(CellError::NA); }

// Follows xti to its workbook link and then to sheet names, checking each index before it is used.
// A sheet index that is negative or past the end is not a failure but gives NoSheet, which ref3d
// turns into #REF!. With three sheets, 1 and 1 give One, 0 and 2 give Span, and 0 and 3 give
// NoSheet.
std::expected<SheetPick, std::string_view> Links::sheet_sel(std::size_t xti) const {
  if (xti >= xtis.size()) return std::unexpected(std::string_view("reference to a missing sheet link"));
  const Xti& x = xtis[xti];
  if (x.sup_book >= sup_books.size()) return std::unexpected(std::string_view("reference to a missing workbook link"));
  // Must come before the sheet indexes are looked at: those of another workbook say nothing about
  // `sheets`.
  if (!sup_books[x.sup_book].is_self)
    return std::unexpected(std::string_view("references to other workbooks (external links)"));
  // Signed, so that the comparisons with first and last treat negative values as negative.
  const auto n = static_cast<std::int64_t>(sheets.size());
  if (x.first < 0 || x.last < 0 || x.first >= n || x.last >= n) return SheetPick{};
  if (x.first == x.last) return SheetPick{SheetPick::Kind::One, sheets[static_cast<std::size_t>(x.first)], {}};
  return SheetPick{SheetPick::Kind::Span, sheets[static_cast<std::size_t>(x.first)],
                   sheets[static_cast<std::size_t>(x.last)]};
}

namespace {

using Fail = std::unexpected<std::string_view>;

constexpr std::size_t kMaxTokenBytes = 16'384;
constexpr std::size_t kMaxOperands = 16'384;
// Levels of the tree, with a leaf counting as one. The bound also limits how deep any recursive
// walk of the result can go.
constexpr std::uint32_t kMaxDepth = 256;
// The stored dimensions alone would allow 256 * 65,536 = 16,777,216 elements.
constexpr std::uint64_t kMaxArrayElements = 65'536;

// Failures are returned as string_view, so each message has to be a literal or other text that
// outlives the decoder.
constexpr std::string_view kTruncated = "truncated formula";
constexpr std::string_view kOperandMissing = "malformed formula (operand missing)";
constexpr std::string_view kUnknownToken = "unknown formula token";
constexpr std::string_view kInvalidNumber = "invalid number constant";
constexpr std::string_view kUnknownError = "unknown error constant";

// A forward-only reader over one byte list; callers check `has` first.
class Bytes {
 public:
  explicit Bytes(std::string_view b) : b_(b) {}
  bool at_end() const { return pos_ >= b_.size(); }
  // Compares with what is left instead of adding n to pos_, so a large n cannot overflow. This
  // relies on pos_ never passing the end, which holds as long as each read or skip is checked
  // first.
  bool has(std::size_t n) const { return b_.size() - pos_ >= n; }
  std::uint8_t u8() { return static_cast<std::uint8_t>(b_[pos_++]); }
  std::uint16_t u16() {
    const std::uint16_t v = binary::le16(b_, pos_);
    pos_ += 2;
    return v;
  }
  std::uint32_t u32() {
    const std::uint32_t v = binary::le32(b_, pos_);
    pos_ += 4;
    return v;
  }
  // Takes the bits as they are, so NaN and infinity can come out; callers test with isfinite.
  double f64() {
    const double v = std::bit_cast<double>(binary::le64(b_, pos_));
    pos_ += 8;
    return v;
  }
  void skip(std::size_t n) { pos_ += n; }

  // `count` characters, two bytes each (UTF-16LE, unpaired surrogates as
  // U+FFFD) when wide, else one byte each (Latin-1).
  std::expected<std::string, std::string_view> chars(std::size_t count, bool wide) {
    // The count is in UTF-16 units when wide, so a surrogate pair counts as two: 3 units need 6
    // bytes. The length is checked here, so callers need not call `has` for the text.
    const std::size_t need = wide ? 2 * count : count;
    if (!has(need)) return Fail(kTruncated);
    if (wide) {
      // Never none: unpaired surrogates are replaced.
      auto text = uc::decode_utf16(b_.substr(pos_, need), uc::ByteOrder::Little, uc::UnpairedSurrogate::Replace);
      pos_ += need;
      return std::move(*text);
    }
    std::string out;
    out.reserve(count);
    // A Latin-1 byte is its own code point: 0xE9 is appended as the two UTF-8 bytes C3 A9.
    for (std::size_t i = 0; i < count; ++i) uc::append_utf8(out, static_cast<char32_t>(u8()));
    return out;
  }

 private:
  std::string_view b_;
  std::size_t pos_ = 0;
};

// A subtree with its height, carried along so that the depth limit can be checked without walking
// the tree.
struct Item {
  Expr expr;
  std::uint32_t depth = 1;
};

// The operands not yet used by an operator or call. Leaves enter at depth 1; nodes built over
// operands go through push, which enforces the depth limit.
class Stack {
 public:
  std::size_t size() const { return items_.size(); }
  void leaf(Expr e) { items_.push_back({std::move(e), 1}); }
  // A node over operands whose greatest depth is `depth`.
  std::expected<void, std::string_view> push(Expr e, std::uint32_t depth) {
    // Operands of depth 255 still give a node of depth 256; one level more is refused.
    if (depth + 1 > kMaxDepth) return Fail("formula nested too deeply");
    items_.push_back({std::move(e), depth + 1});
    return {};
  }
  // Empty gives nullopt, which the operators report as a missing operand.
  std::optional<Item> pop() {
    if (items_.empty()) return std::nullopt;
    Item it = std::move(items_.back());
    items_.pop_back();
    return it;
  }
  // The top n nodes in the order they were pushed, and their greatest depth.
  std::pair<std::vector<Expr>, std::uint32_t> pop_n(std::size_t n) {
    // The caller must have checked that size() is at least n, or the start index below wraps
    // around. For n = 0 the depth is 0, so a call without arguments ends up at depth 1, like a
    // leaf.
    std::vector<Expr> out;
    out.reserve(n);
    std::uint32_t depth = 0;
    for (std::size_t i = items_.size() - n; i < items_.size(); ++i) {
      depth = std::max(depth, items_[i].depth);
      out.push_back(std::move(items_[i].expr));
    }
    items_.resize(items_.size() - n);
    return {std::move(out), depth};
  }
  std::vector<Item>& items() { return items_; }

 private:
  std::vector<Item> items_;
};

// The table is in token order and id must lie in 0x03 to 0x11, which Decoder::token ensures: 0x05
// is index 2, Mul, and 0x11 is index 14, Range.
BinOp binop(std::uint8_t id) {
  static constexpr BinOp kOps[15] = {BinOp::Add, BinOp::Sub, BinOp::Mul,   BinOp::Div,   BinOp::Pow,
                                     BinOp::Concat, BinOp::Lt, BinOp::Le,  BinOp::Eq,    BinOp::Ge,
                                     BinOp::Gt,  BinOp::Ne,  BinOp::Isect, BinOp::Union, BinOp::Range};
  return kOps[id - 0x03];
}

// The state of one decode call. The two readers only move forward, and a failed Step leaves the
// stack half used, so a Decoder is not to be continued after a failure. `links` is held by
// reference and must outlive it. decode fills the members by position, so their order matters.
struct Decoder {
  Bytes tokens;
  // Read by array constants (0x20) and by the area token 0x26; other tokens leave it alone.
  Bytes extra;
  std::uint32_t base_row;
  std::uint32_t base_col;
  DecodeMode mode;
  const Links& links;
  Stack stack;

  using Step = std::expected<void, std::string_view>;

  // One corner: the column word holds the column in its low byte, "row is
  // relative" in bit 15 and "column is relative" in bit 14. Relative
  // parts of the N forms are offsets from the base cell, on the file's
  // grid of 65,536 rows and 256 columns.
  RefAnchor anchor(std::uint16_t row, std::uint16_t word, bool offsets) const {
    const bool row_rel = (word & 0x8000) != 0;
    const bool col_rel = (word & 0x4000) != 0;
    std::uint32_t r = row;
    std::uint32_t c = word & 0xFFu;
    if (offsets && mode == DecodeMode::Name) {
      // A name has no cell of its own: row 65,504 is 32 rows up and column
      // 243 is 13 columns left of the cell that uses it. The model keeps
      // such an offset from A1, wrapping on its own grid.
      if (row_rel) r = on_grid(base_row, static_cast<std::int16_t>(row), addr::kMaxRows);
      // The low byte is read as signed, so 243 becomes -13; from base column 0 that lands 13
      // columns before the end of the model's grid.
      if (col_rel) c = on_grid(base_col, static_cast<std::int8_t>(c), addr::kMaxCols);
    } else {
      // Wrapping in the file's grid makes large offsets act as negative ones: stored row 65,535
      // with base row 10 gives 65,545 % 65,536 = 9, one row up.
      if (offsets && row_rel) r = (r + base_row) % 65'536;
      if (offsets && col_rel) c = (c + base_col) % 256;
    }
    // The file marks relative parts, the model absolute ones, hence the negation.
    return RefAnchor{r, c, !row_rel, !col_rel};
  }

  // The remainder is taken twice because C++ keeps the sign of the dividend: for base 0, offset
  // -32 and size 100, -32 % 100 is -32, adding 100 gives 68, and the second remainder keeps it in
  // range.
  static std::uint32_t on_grid(std::uint32_t base, std::int64_t offset, std::uint32_t size) {
    const std::int64_t n = size;
    return static_cast<std::uint32_t>(((static_cast<std::int64_t>(base) + offset) % n + n) % n);
  }

  // Whole columns or rows by the corners as stored, before any offset.
  RefKind area(std::uint16_t r1, std::uint16_t w1, std::uint16_t r2, std::uint16_t w2, bool offsets) const {
    const RefAnchor a = anchor(r1, w1, offsets), b = anchor(r2, w2, offsets);
    // The raw words are tested because the anchors may already have been shifted or wrapped.
    // Columns are tested first, so an area covering the file's whole grid becomes whole columns.
    if (r1 == 0 && r2 == 65'535) return RefKind::cols(a.col, b.col, a.col_abs, b.col_abs);
    if ((w1 & 0xFFu) == 0 && (w2 & 0xFFu) == 255) return RefKind::rows(a.row, b.row, a.row_abs, b.row_abs);
    return RefKind::area(a, b);
  }

  // Needs 4 bytes that the caller has checked. The reads are separate statements because C++ does
  // not fix the order in which call arguments are evaluated.
  RefKind read_cell(bool offsets) {
    const std::uint16_t row = tokens.u16();
    const std::uint16_t word = tokens.u16();
    return RefKind::cell(anchor(row, word, offsets));
  }

  // Needs 8 checked bytes; both rows are stored before both column words.
  RefKind read_area(bool offsets) {
    const std::uint16_t r1 = tokens.u16();
    const std::uint16_t r2 = tokens.u16();
    const std::uint16_t w1 = tokens.u16();
    const std::uint16_t w2 = tokens.u16();
    return area(r1, w1, r2, w2, offsets);
  }

  // Three outcomes: a failure for a broken or external link, an empty optional when the sheet no
  // longer exists, or the selection.
  std::expected<std::optional<SheetSel>, std::string_view> sheet_of(std::uint16_t xti) const {
    auto pick = links.sheet_sel(xti);
    QUARN_TRY(pick);
    switch (pick->kind) {
      case SheetPick::Kind::NoSheet: return std::optional<SheetSel>();
      case SheetPick::Kind::One: return std::optional<SheetSel>(SheetSel::one(std::move(pick->first)));
      case SheetPick::Kind::Span:
        return std::optional<SheetSel>(SheetSel::span(std::move(pick->first), std::move(pick->last)));
    }
    return std::optional<SheetSel>();
  }

  // Two bytes of link index come before the 4 bytes of a cell or 8 of an area. The corners are
  // read before the sheet is looked up, so the reader stands at the next token even when the
  // result is #REF!.
  Step ref3d(bool is_area) {
    if (!tokens.has(is_area ? 10 : 6)) return Fail(kTruncated);
    const std::uint16_t xti = tokens.u16();
    // In a defined name the relative parts are offsets; in cell and shared formulas these tokens
    // hold plain positions and the base cell is not added.
    const bool offsets = mode == DecodeMode::Name;
    const RefKind kind = is_area ? read_area(offsets) : read_cell(offsets);
    auto sheet = sheet_of(xti);
    if (!sheet) return Fail(sheet.error());
    if (!*sheet) {
      stack.leaf(Expr::error(CellError::Ref));
      return {};
    }
    stack.leaf(Expr::ref(Reference{std::move(**sheet), kind}));
    return {};
  }

  Step unary(quarn_formula::UnOp op) {
    auto x = stack.pop();
    if (!x) return Fail(kOperandMissing);
    return stack.push(Expr::unary(op, std::move(x->expr)), x->depth);
  }

  // The right operand was pushed last and so comes off first; swapping the two pops would turn 5 -
  // 2 into 2 - 5.
  Step binary(std::uint8_t id) {
    auto rhs = stack.pop();
    if (!rhs) return Fail(kOperandMissing);
    auto lhs = stack.pop();
    if (!lhs) return Fail(kOperandMissing);
    const std::uint32_t depth = std::max(lhs->depth, rhs->depth);
    return stack.push(Expr::binary(binop(id), std::move(lhs->expr), std::move(rhs->expr)), depth);
  }

  // Three bytes of flags and a count. Apart from the jump table and the one-argument SUM, the
  // attributes change nothing in the tree and are only stepped over.
  Step attr() {
    if (!tokens.has(3)) return Fail(kTruncated);
    const std::uint8_t flags = tokens.u8();
    const std::uint16_t n = tokens.u16();
    if ((flags & 0x04) != 0) {
      // The table holds n + 1 two-byte jumps, so n = 3 means 8 bytes. Left unread, they would be
      // taken for tokens.
      const std::size_t jumps = 2 * (static_cast<std::size_t>(n) + 1);
      if (!tokens.has(jumps)) return Fail(kTruncated);
      tokens.skip(jumps);
    }
    if ((flags & 0x10) != 0) {
      auto x = stack.pop();
      if (!x) return Fail(kOperandMissing);
      std::vector<Expr> args;
      args.push_back(std::move(x->expr));
      return stack.push(Expr::call("SUM", std::move(args)), x->depth);
    }
    return {};
  }

  // A call whose argument count came with the token. Number 255 marks a function known by name:
  // the name was pushed before the arguments and is included in the count, so a count of 3 means a
  // name and two arguments.
  Step call(std::uint16_t number, std::size_t count) {
    if (stack.size() < count) return Fail("malformed formula (argument missing)");
    auto [args, depth] = stack.pop_n(count);
    if (number == 255) {
      if (args.empty()) return Fail("malformed function call");
      if (!args.front().is(Expr::Kind::Name)) return Fail("function call through an expression");
      // Copied out before the erase below destroys the name node.
      std::string name = function_name(args.front().name());
      args.erase(args.begin());
      return stack.push(Expr::call(std::move(name), std::move(args)), depth);
    }
    auto f = function(number);
    if (!f) return Fail("unknown function");
    return stack.push(Expr::call(std::string(f->name), std::move(args)), depth);
  }

  // The token carries no argument count, so it comes from the function table; a function without a
  // fixed count there cannot be decoded this way.
  Step func() {
    if (!tokens.has(2)) return Fail(kTruncated);
    auto f = function(tokens.u16());
    if (!f) return Fail("unknown function");
    if (!f->args) return Fail("unknown function argument count");
    if (stack.size() < *f->args) return Fail("malformed formula (argument missing)");
    auto [args, depth] = stack.pop_n(*f->args);
    return stack.push(Expr::call(std::string(f->name), std::move(args)), depth);
  }

  Step func_var() {
    if (!tokens.has(3)) return Fail(kTruncated);
    const std::uint8_t count = tokens.u8();
    const std::uint16_t number = tokens.u16();
    if ((number & 0x8000) != 0) return Fail("macro sheet commands");
    return call(number, count);
  }

  // The index is one-based, so 0 is invalid and 1 means names[0].
  Step name() {
    if (!tokens.has(4)) return Fail(kTruncated);
    const std::uint32_t index = tokens.u32();
    if (index == 0 || index > links.names.size() || links.names[index - 1].empty())
      return Fail("reference to a missing defined name");
    // A cell or shared formula that uses a name whose own formula did not decode fails as well.
    // While names are being decoded the list does not exist yet, hence the test of mode and of the
    // optional.
    if (mode != DecodeMode::Name && links.name_skipped && index - 1 < links.name_skipped->size() &&
        (*links.name_skipped)[index - 1])
      return Fail("defined names Quarn skipped");
    stack.leaf(Expr::name(links.names[index - 1]));
    return {};
  }

  // Looks the name up in the list of a workbook link, not in links.names. The result is a plain
  // name node, so an add-in function named here can serve as the first operand of a call with
  // number 255.
  Step name_x() {
    if (!tokens.has(6)) return Fail(kTruncated);
    const std::uint16_t link = tokens.u16();
    const std::uint32_t index = tokens.u32();
    if (link >= links.xtis.size()) return Fail("reference to a missing name link");
    const std::uint16_t book = links.xtis[link].sup_book;
    if (book >= links.sup_books.size()) return Fail("reference to a missing workbook link");
    const SupBook& sb = links.sup_books[book];
    if (!sb.is_self && !sb.is_addin) return Fail("names in other workbooks (external links)");
    if (index == 0) return Fail("invalid name index");
    if (index > sb.names.size()) return Fail("reference to a missing name");
    stack.leaf(Expr::name(sb.names[index - 1]));
    return {};
  }

  // One element of an array constant: a type byte, then 8 bytes of payload, padded where the value
  // is shorter, or for text a length, a flag byte and the characters. The padding has to be
  // skipped as well, or the next element would start in the wrong place.
  std::expected<Expr, std::string_view> array_value() {
    if (!extra.has(1)) return Fail(kTruncated);
    switch (extra.u8()) {
      case 0x00:
        if (!extra.has(8)) return Fail(kTruncated);
        extra.skip(8);
        return Expr::missing();
      case 0x01: {
        if (!extra.has(8)) return Fail(kTruncated);
        const double x = extra.f64();
        if (!std::isfinite(x)) return Fail(kInvalidNumber);
        return Expr::number(x);
      }
      case 0x02: {
        if (!extra.has(3)) return Fail(kTruncated);
        const std::uint16_t count = extra.u16();
        const bool wide = (extra.u8() & 1) != 0;
        auto text = extra.chars(count, wide);
        if (!text) return Fail(text.error());
        return Expr::text(*text);
      }
      case 0x04: {
        if (!extra.has(8)) return Fail(kTruncated);
        const bool b = extra.u8() != 0;
        extra.skip(7);
        return Expr::boolean(b);
      }
      case 0x10: {
        if (!extra.has(8)) return Fail(kTruncated);
        const auto code = binary::error_code(extra.u8());
        extra.skip(7);
        if (!code) return Fail(kUnknownError);
        return Expr::error(*code);
      }
      default: return Fail("unknown array constant value");
    }
  }

  Step array() {
    if (!tokens.has(7)) return Fail(kTruncated);
    // The token's own 7 bytes are not used; the size and the values come from the extra bytes.
    tokens.skip(7);
    if (!extra.has(3)) return Fail(kTruncated);
    // Both dimensions are stored less one: 2 and 1 mean 3 columns and 2 rows, with the values
    // following row by row.
    const std::uint64_t cols = static_cast<std::uint64_t>(extra.u8()) + 1;
    const std::uint64_t rows = static_cast<std::uint64_t>(extra.u16()) + 1;
    // Checked before anything is reserved, so the stored size cannot cause a huge allocation.
    if (cols * rows > kMaxArrayElements) return Fail("array constant too large");
    std::vector<std::vector<Expr>> values;
    values.reserve(static_cast<std::size_t>(rows));
    for (std::uint64_t r = 0; r < rows; ++r) {
      std::vector<Expr> row;
      row.reserve(static_cast<std::size_t>(cols));
      for (std::uint64_t c = 0; c < cols; ++c) {
        auto v = array_value();
        if (!v) return Fail(v.error());
        row.push_back(std::move(*v));
      }
      values.push_back(std::move(row));
    }
    stack.leaf(Expr::array(std::move(values)));
    return {};
  }

  Step fixed(std::size_t n) {
    if (!tokens.has(n)) return Fail(kTruncated);
    tokens.skip(n);
    return {};
  }

  // Runs one token, with id already folded by decode. Each case has to consume exactly its own
  // operand bytes, since the next byte is read as the next token. Failures for known tokens name
  // the feature, for use in a warning.
  Step token(std::uint8_t id) {
    switch (id) {
      case 0x01: return Fail("nested shared or array formula reference");
      case 0x02: return Fail("what-if data tables");
      case 0x12: return unary(quarn_formula::ast::kPlus);
      case 0x13: return unary(quarn_formula::ast::kNeg);
      case 0x14: return unary(quarn_formula::ast::kPercent);
      case 0x15: {
        auto x = stack.pop();
        if (!x) return Fail(kOperandMissing);
        // Parentheses are kept as a node of their own and count as a level of depth.
        return stack.push(Expr::paren(std::move(x->expr)), x->depth);
      }
      case 0x16: stack.leaf(Expr::missing()); return {};
      case 0x17: {
        if (!tokens.has(2)) return Fail(kTruncated);
        const std::uint8_t count = tokens.u8();
        const bool wide = (tokens.u8() & 1) != 0;
        auto text = tokens.chars(count, wide);
        if (!text) return Fail(text.error());
        stack.leaf(Expr::text(*text));
        return {};
      }
      case 0x18: return Fail("natural-language formulas");
      case 0x19: return attr();
      case 0x1C: {
        if (!tokens.has(1)) return Fail(kTruncated);
        const auto code = binary::error_code(tokens.u8());
        if (!code) return Fail(kUnknownError);
        stack.leaf(Expr::error(*code));
        return {};
      }
      case 0x1D:
        if (!tokens.has(1)) return Fail(kTruncated);
        stack.leaf(Expr::boolean(tokens.u8() != 0));
        return {};
      case 0x1E:
        if (!tokens.has(2)) return Fail(kTruncated);
        // Unsigned, 0 to 65,535; a negative constant needs the minus operator as well.
        stack.leaf(Expr::number(tokens.u16()));
        return {};
      case 0x1F: {
        if (!tokens.has(8)) return Fail(kTruncated);
        const double x = tokens.f64();
        if (!std::isfinite(x)) return Fail(kInvalidNumber);
        stack.leaf(Expr::number(x));
        return {};
      }
      case 0x20: return array();
      case 0x21: return func();
      case 0x22: return func_var();
      case 0x23: return name();
      // 0x24 and 0x2C have the same layout; in the second the relative parts are offsets from the
      // base cell.
      case 0x24:
      case 0x2C:
        if (!tokens.has(4)) return Fail(kTruncated);
        stack.leaf(Expr::ref(Reference{SheetSel::local(), read_cell(id == 0x2C)}));
        return {};
      case 0x25:
      case 0x2D:
        if (!tokens.has(8)) return Fail(kTruncated);
        stack.leaf(Expr::ref(Reference{SheetSel::local(), read_area(id == 0x2D)}));
        return {};
      // Pushes nothing, so the operand has to come from other tokens. The rectangles still have to
      // be skipped, 8 bytes each, or a later array constant would read them as its own data.
      case 0x26: {
        if (auto s = fixed(6); !s) return s;
        // The rectangles of the area come from the extra bytes.
        if (!extra.has(2)) return Fail(kTruncated);
        const std::size_t n = 8 * static_cast<std::size_t>(extra.u16());
        if (!extra.has(n)) return Fail(kTruncated);
        extra.skip(n);
        return {};
      }
      case 0x27:
      case 0x28: return fixed(6);
      case 0x29: return fixed(2);
      // Deleted references: they take as many bytes as the live cell (4) or area (8), and the
      // content is dropped in favour of #REF!.
      case 0x2A:
      case 0x2B: {
        if (auto s = fixed(id == 0x2A ? 4 : 8); !s) return s;
        stack.leaf(Expr::error(CellError::Ref));
        return {};
      }
      case 0x39: return name_x();
      case 0x3A: return ref3d(false);
      case 0x3B: return ref3d(true);
      case 0x3C:
      // The 3-D forms of the same, with 2 more bytes for the sheet link.
      case 0x3D: {
        if (auto s = fixed(id == 0x3C ? 6 : 10); !s) return s;
        stack.leaf(Expr::error(CellError::Ref));
        return {};
      }
      default:
        // This range check is what keeps the index in binop within its table. Any other id has to
        // fail, because the length of an unknown token is not known and the bytes after it could
        // not be read.
        if (id >= 0x03 && id <= 0x11) return binary(id);
        return Fail(kUnknownToken);
    }
  }
};

}  // namespace

// An empty token list fails with a missing operand, so callers that allow empty formulas must test
// for that first.
std::expected<Expr, std::string_view> decode(std::string_view tokens, std::string_view extra, std::uint32_t base_row,
                                             std::uint32_t base_col, DecodeMode mode, const Links& links) {
  if (tokens.size() > kMaxTokenBytes) return Fail("formula too long");
  Decoder d{Bytes(tokens), Bytes(extra), base_row, base_col, mode, links, {}};
  while (!d.tokens.at_end()) {
    // 0x44 and 0x64 both become 0x24, so token needs one case for the three classes. Ids below
    // 0x20, the operators and simple constants, stay as they are.
    const std::uint8_t raw = d.tokens.u8();
    // The operand classes (reference, value, array) fold onto one id.
    const std::uint8_t id = (raw & 0x60) != 0 ? static_cast<std::uint8_t>((raw & 0x1F) | 0x20) : raw;
    if (auto step = d.token(id); !step) return std::unexpected(step.error());
    if (d.stack.size() > kMaxOperands) return Fail("formula too complex");
  }
  if (d.stack.size() == 0) return Fail(kOperandMissing);
  // Well-formed tokens use up each operand; more than one tree left means an operator or call is
  // missing.
  if (d.stack.size() > 1) return Fail("malformed formula (unused operands)");
  return std::move(d.stack.items().front().expr);
}

}  // namespace quarn_xlsx::xls::formula
