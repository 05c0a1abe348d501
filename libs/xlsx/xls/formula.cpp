#include "xlsx/xls/formula.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <utility>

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

constexpr std::int16_t kVar = -1;

struct Row {
  std::uint16_t number;
  std::string_view name;
  std::int16_t args;
};

// BIFF8 function numbers 0 to 379, sorted by number.
constexpr Row kFunctions[] = {
    {0, "COUNT", kVar}, {1, "IF", kVar}, {2, "ISNA", 1}, {3, "ISERROR", 1}, {4, "SUM", kVar},
    {5, "AVERAGE", kVar}, {6, "MIN", kVar}, {7, "MAX", kVar}, {8, "ROW", kVar}, {9, "COLUMN", kVar},
    {10, "NA", 0}, {11, "NPV", kVar}, {12, "STDEV", kVar}, {13, "DOLLAR", kVar}, {14, "FIXED", kVar},
    {15, "SIN", 1}, {16, "COS", 1}, {17, "TAN", 1}, {18, "ATAN", 1}, {19, "PI", 0}, {20, "SQRT", 1},
    {21, "EXP", 1}, {22, "LN", 1}, {23, "LOG10", 1}, {24, "ABS", 1}, {25, "INT", 1}, {26, "SIGN", 1},
    {27, "ROUND", 2}, {28, "LOOKUP", kVar}, {29, "INDEX", kVar}, {30, "REPT", 2}, {31, "MID", 3}, {32, "LEN", 1},
    {33, "VALUE", 1}, {34, "TRUE", 0}, {35, "FALSE", 0}, {36, "AND", kVar}, {37, "OR", kVar}, {38, "NOT", 1},
    {39, "MOD", 2}, {40, "DCOUNT", 3}, {41, "DSUM", 3}, {42, "DAVERAGE", 3}, {43, "DMIN", 3}, {44, "DMAX", 3},
    {45, "DSTDEV", 3}, {46, "VAR", kVar}, {47, "DVAR", 3}, {48, "TEXT", 2}, {49, "LINEST", kVar},
    {50, "TREND", kVar}, {51, "LOGEST", kVar}, {52, "GROWTH", kVar}, {53, "GOTO", 1}, {54, "HALT", kVar},
    {55, "RETURN", kVar}, {56, "PV", kVar}, {57, "FV", kVar}, {58, "NPER", kVar}, {59, "PMT", kVar},
    {60, "RATE", kVar}, {61, "MIRR", 3}, {62, "IRR", kVar}, {63, "RAND", 0}, {64, "MATCH", kVar},
    {65, "DATE", 3}, {66, "TIME", 3}, {67, "DAY", 1}, {68, "MONTH", 1}, {69, "YEAR", 1}, {70, "WEEKDAY", kVar},
    {71, "HOUR", 1}, {72, "MINUTE", 1}, {73, "SECOND", 1}, {74, "NOW", 0}, {75, "AREAS", 1}, {76, "ROWS", 1},
    {77, "COLUMNS", 1}, {78, "OFFSET", kVar}, {79, "ABSREF", 2}, {80, "RELREF", 2}, {81, "ARGUMENT", kVar},
    {82, "SEARCH", kVar}, {83, "TRANSPOSE", 1}, {84, "ERROR", kVar}, {85, "STEP", 0}, {86, "TYPE", 1},
    {87, "ECHO", kVar}, {88, "SET.NAME", kVar}, {89, "CALLER", 0}, {90, "DEREF", 1}, {91, "WINDOWS", kVar},
    {92, "SERIES", kVar}, {93, "DOCUMENTS", kVar}, {94, "ACTIVE.CELL", 0}, {95, "SELECTION", 0},
    {96, "RESULT", kVar}, {97, "ATAN2", 2}, {98, "ASIN", 1}, {99, "ACOS", 1}, {100, "CHOOSE", kVar},
    {101, "HLOOKUP", kVar}, {102, "VLOOKUP", kVar}, {103, "LINKS", kVar}, {104, "INPUT", kVar},
    {105, "ISREF", 1}, {106, "GET.FORMULA", 1}, {107, "GET.NAME", kVar}, {108, "SET.VALUE", 2},
    {109, "LOG", kVar}, {110, "EXEC", kVar}, {111, "CHAR", 1}, {112, "LOWER", 1}, {113, "UPPER", 1},
    {114, "PROPER", 1}, {115, "LEFT", kVar}, {116, "RIGHT", kVar}, {117, "EXACT", 2}, {118, "TRIM", 1},
    {119, "REPLACE", 4}, {120, "SUBSTITUTE", kVar}, {121, "CODE", 1}, {122, "NAMES", kVar},
    {123, "DIRECTORY", kVar}, {124, "FIND", kVar}, {125, "CELL", kVar}, {126, "ISERR", 1}, {127, "ISTEXT", 1},
    {128, "ISNUMBER", 1}, {129, "ISBLANK", 1}, {130, "T", 1}, {131, "N", 1}, {132, "FOPEN", kVar},
    {133, "FCLOSE", 1}, {134, "FSIZE", 1}, {135, "FREADLN", 1}, {136, "FREAD", 2}, {137, "FWRITELN", 2},
    {138, "FWRITE", 2}, {139, "FPOS", kVar}, {140, "DATEVALUE", 1}, {141, "TIMEVALUE", 1}, {142, "SLN", 3},
    {143, "SYD", 4}, {144, "DDB", kVar}, {145, "GET.DEF", kVar}, {146, "REFTEXT", kVar}, {147, "TEXTREF", kVar},
    {148, "INDIRECT", kVar}, {149, "REGISTER", kVar}, {150, "CALL", kVar}, {151, "ADD.BAR", kVar},
    {152, "ADD.MENU", kVar}, {153, "ADD.COMMAND", kVar}, {154, "ENABLE.COMMAND", kVar},
    {155, "CHECK.COMMAND", kVar}, {156, "RENAME.COMMAND", kVar}, {157, "SHOW.BAR", kVar},
    {158, "DELETE.MENU", kVar}, {159, "DELETE.COMMAND", kVar}, {160, "GET.CHART.ITEM", kVar},
    {161, "DIALOG.BOX", 1}, {162, "CLEAN", 1}, {163, "MDETERM", 1}, {164, "MINVERSE", 1}, {165, "MMULT", 2},
    {166, "FILES", kVar}, {167, "IPMT", kVar}, {168, "PPMT", kVar}, {169, "COUNTA", kVar},
    {170, "CANCEL.KEY", kVar}, {171, "FOR", kVar}, {172, "WHILE", 1}, {173, "BREAK", 0}, {174, "NEXT", 0},
    {175, "INITIATE", 2}, {176, "REQUEST", 2}, {177, "POKE", 3}, {178, "EXECUTE", 2}, {179, "TERMINATE", 1},
    {180, "RESTART", kVar}, {181, "HELP", kVar}, {182, "GET.BAR", kVar}, {183, "PRODUCT", kVar},
    {184, "FACT", 1}, {185, "GET.CELL", kVar}, {186, "GET.WORKSPACE", 1}, {187, "GET.WINDOW", kVar},
    {188, "GET.DOCUMENT", kVar}, {189, "DPRODUCT", 3}, {190, "ISNONTEXT", 1}, {191, "GET.NOTE", kVar},
    {192, "NOTE", kVar}, {193, "STDEVP", kVar}, {194, "VARP", kVar}, {195, "DSTDEVP", 3}, {196, "DVARP", 3},
    {197, "TRUNC", kVar}, {198, "ISLOGICAL", 1}, {199, "DCOUNTA", 3}, {200, "DELETE.BAR", 1},
    {201, "UNREGISTER", 1}, {204, "USDOLLAR", kVar}, {205, "FINDB", kVar}, {206, "SEARCHB", kVar},
    {207, "REPLACEB", 4}, {208, "LEFTB", kVar}, {209, "RIGHTB", kVar}, {210, "MIDB", 3}, {211, "LENB", 1},
    {212, "ROUNDUP", 2}, {213, "ROUNDDOWN", 2}, {214, "ASC", 1}, {215, "DBCS", 1}, {216, "RANK", kVar},
    {219, "ADDRESS", kVar}, {220, "DAYS360", kVar}, {221, "TODAY", 0}, {222, "VDB", kVar}, {223, "ELSE", 0},
    {224, "ELSE.IF", 1}, {225, "END.IF", 0}, {226, "FOR.CELL", kVar}, {227, "MEDIAN", kVar},
    {228, "SUMPRODUCT", kVar}, {229, "SINH", 1}, {230, "COSH", 1}, {231, "TANH", 1}, {232, "ASINH", 1},
    {233, "ACOSH", 1}, {234, "ATANH", 1}, {235, "DGET", 3}, {236, "CREATE.OBJECT", kVar},
    {237, "VOLATILE", kVar}, {238, "LAST.ERROR", 0}, {239, "CUSTOM.UNDO", kVar}, {240, "CUSTOM.REPEAT", kVar},
    {241, "FORMULA.CONVERT", kVar}, {242, "GET.LINK.INFO", kVar}, {243, "TEXT.BOX", kVar}, {244, "INFO", 1},
    {245, "GROUP", 0}, {246, "GET.OBJECT", kVar}, {247, "DB", kVar}, {248, "PAUSE", kVar}, {251, "RESUME", kVar},
    {252, "FREQUENCY", 2}, {253, "ADD.TOOLBAR", kVar}, {254, "DELETE.TOOLBAR", 1}, {256, "RESET.TOOLBAR", 1},
    {257, "EVALUATE", 1}, {258, "GET.TOOLBAR", kVar}, {259, "GET.TOOL", kVar}, {260, "SPELLING.CHECK", kVar},
    {261, "ERROR.TYPE", 1}, {262, "APP.TITLE", kVar}, {263, "WINDOW.TITLE", kVar}, {264, "SAVE.TOOLBAR", kVar},
    {265, "ENABLE.TOOL", 3}, {266, "PRESS.TOOL", 3}, {267, "REGISTER.ID", kVar}, {268, "GET.WORKBOOK", kVar},
    {269, "AVEDEV", kVar}, {270, "BETADIST", kVar}, {271, "GAMMALN", 1}, {272, "BETAINV", kVar},
    {273, "BINOMDIST", 4}, {274, "CHIDIST", 2}, {275, "CHIINV", 2}, {276, "COMBIN", 2}, {277, "CONFIDENCE", 3},
    {278, "CRITBINOM", 3}, {279, "EVEN", 1}, {280, "EXPONDIST", 3}, {281, "FDIST", 3}, {282, "FINV", 3},
    {283, "FISHER", 1}, {284, "FISHERINV", 1}, {285, "FLOOR", 2}, {286, "GAMMADIST", 4}, {287, "GAMMAINV", 3},
    {288, "CEILING", 2}, {289, "HYPGEOMDIST", 4}, {290, "LOGNORMDIST", 3}, {291, "LOGINV", 3},
    {292, "NEGBINOMDIST", 3}, {293, "NORMDIST", 4}, {294, "NORMSDIST", 1}, {295, "NORMINV", 3},
    {296, "NORMSINV", 1}, {297, "STANDARDIZE", 3}, {298, "ODD", 1}, {299, "PERMUT", 2}, {300, "POISSON", 3},
    {301, "TDIST", 3}, {302, "WEIBULL", 4}, {303, "SUMXMY2", 2}, {304, "SUMX2MY2", 2}, {305, "SUMX2PY2", 2},
    {306, "CHITEST", 2}, {307, "CORREL", 2}, {308, "COVAR", 2}, {309, "FORECAST", 3}, {310, "FTEST", 2},
    {311, "INTERCEPT", 2}, {312, "PEARSON", 2}, {313, "RSQ", 2}, {314, "STEYX", 2}, {315, "SLOPE", 2},
    {316, "TTEST", 4}, {317, "PROB", kVar}, {318, "DEVSQ", kVar}, {319, "GEOMEAN", kVar}, {320, "HARMEAN", kVar},
    {321, "SUMSQ", kVar}, {322, "KURT", kVar}, {323, "SKEW", kVar}, {324, "ZTEST", kVar}, {325, "LARGE", 2},
    {326, "SMALL", 2}, {327, "QUARTILE", 2}, {328, "PERCENTILE", 2}, {329, "PERCENTRANK", kVar},
    {330, "MODE", kVar}, {331, "TRIMMEAN", 2}, {332, "TINV", 2}, {334, "MOVIE.COMMAND", kVar},
    {335, "GET.MOVIE", kVar}, {336, "CONCATENATE", kVar}, {337, "POWER", 2}, {338, "PIVOT.ADD.DATA", kVar},
    {339, "GET.PIVOT.TABLE", kVar}, {340, "GET.PIVOT.FIELD", kVar}, {341, "GET.PIVOT.ITEM", kVar},
    {342, "RADIANS", 1}, {343, "DEGREES", 1}, {344, "SUBTOTAL", kVar}, {345, "SUMIF", kVar}, {346, "COUNTIF", 2},
    {347, "COUNTBLANK", 1}, {348, "SCENARIO.GET", kVar}, {349, "OPTIONS.LISTS.GET", 1}, {350, "ISPMT", 4},
    {351, "DATEDIF", 3}, {352, "DATESTRING", 1}, {353, "NUMBERSTRING", 2}, {354, "ROMAN", kVar},
    {355, "OPEN.DIALOG", kVar}, {356, "SAVE.DIALOG", kVar}, {357, "VIEW.GET", kVar}, {358, "GETPIVOTDATA", kVar},
    {359, "HYPERLINK", kVar}, {360, "PHONETIC", 1}, {361, "AVERAGEA", kVar}, {362, "MAXA", kVar},
    {363, "MINA", kVar}, {364, "STDEVPA", kVar}, {365, "VARPA", kVar}, {366, "STDEVA", kVar},
    {367, "VARA", kVar}, {368, "BAHTTEXT", 1}, {369, "THAIDAYOFWEEK", 1}, {370, "THAIDIGIT", 1},
    {371, "THAIMONTHOFYEAR", 1}, {372, "THAINUMSOUND", 1}, {373, "THAINUMSTRING", 1},
    {374, "THAISTRINGLENGTH", 1}, {375, "ISTHAIDIGIT", 1}, {376, "ROUNDBAHTDOWN", 1}, {377, "ROUNDBAHTUP", 1},
    {378, "THAIYEAR", 1}, {379, "RTD", kVar},
};

}  // namespace

std::optional<Function> function(std::uint16_t number) {
  const auto* it = std::lower_bound(std::begin(kFunctions), std::end(kFunctions), number,
                                    [](const Row& r, std::uint16_t n) { return r.number < n; });
  if (it == std::end(kFunctions) || it->number != number) return std::nullopt;
  Function f{it->number, it->name, std::nullopt};
  if (it->args >= 0) f.args = static_cast<std::uint8_t>(it->args);
  return f;
}

std::string function_name(std::string_view text) {
  if (text.size() >= 6 && (text.starts_with("_xlfn.") || text.starts_with("_xlws."))) text.remove_prefix(6);
  return uc::ascii_upper(text);
}

CellError cell_error(std::uint8_t code) { return binary::error_code(code).value_or(CellError::NA); }

std::expected<SheetPick, std::string_view> Links::sheet_sel(std::size_t xti) const {
  if (xti >= xtis.size()) return std::unexpected(std::string_view("reference to a missing sheet link"));
  const Xti& x = xtis[xti];
  if (x.sup_book >= sup_books.size()) return std::unexpected(std::string_view("reference to a missing workbook link"));
  if (!sup_books[x.sup_book].is_self)
    return std::unexpected(std::string_view("references to other workbooks (external links)"));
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
constexpr std::uint32_t kMaxDepth = 256;
constexpr std::uint64_t kMaxArrayElements = 65'536;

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
  double f64() {
    const double v = std::bit_cast<double>(binary::le64(b_, pos_));
    pos_ += 8;
    return v;
  }
  void skip(std::size_t n) { pos_ += n; }

  // `count` characters, two bytes each (UTF-16LE, unpaired surrogates as
  // U+FFFD) when wide, else one byte each (Latin-1).
  std::expected<std::string, std::string_view> chars(std::size_t count, bool wide) {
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
    for (std::size_t i = 0; i < count; ++i) uc::append_utf8(out, static_cast<char32_t>(u8()));
    return out;
  }

 private:
  std::string_view b_;
  std::size_t pos_ = 0;
};

struct Item {
  Expr expr;
  std::uint32_t depth = 1;
};

class Stack {
 public:
  std::size_t size() const { return items_.size(); }
  void leaf(Expr e) { items_.push_back({std::move(e), 1}); }
  // A node over operands whose greatest depth is `depth`.
  std::expected<void, std::string_view> push(Expr e, std::uint32_t depth) {
    if (depth + 1 > kMaxDepth) return Fail("formula nested too deeply");
    items_.push_back({std::move(e), depth + 1});
    return {};
  }
  std::optional<Item> pop() {
    if (items_.empty()) return std::nullopt;
    Item it = std::move(items_.back());
    items_.pop_back();
    return it;
  }
  // The top n nodes in the order they were pushed, and their greatest depth.
  std::pair<std::vector<Expr>, std::uint32_t> pop_n(std::size_t n) {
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

BinOp binop(std::uint8_t id) {
  static constexpr BinOp kOps[15] = {BinOp::Add, BinOp::Sub, BinOp::Mul,   BinOp::Div,   BinOp::Pow,
                                     BinOp::Concat, BinOp::Lt, BinOp::Le,  BinOp::Eq,    BinOp::Ge,
                                     BinOp::Gt,  BinOp::Ne,  BinOp::Isect, BinOp::Union, BinOp::Range};
  return kOps[id - 0x03];
}

struct Decoder {
  Bytes tokens;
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
      if (col_rel) c = on_grid(base_col, static_cast<std::int8_t>(c), addr::kMaxCols);
    } else {
      if (offsets && row_rel) r = (r + base_row) % 65'536;
      if (offsets && col_rel) c = (c + base_col) % 256;
    }
    return RefAnchor{r, c, !row_rel, !col_rel};
  }

  static std::uint32_t on_grid(std::uint32_t base, std::int64_t offset, std::uint32_t size) {
    const std::int64_t n = size;
    return static_cast<std::uint32_t>(((static_cast<std::int64_t>(base) + offset) % n + n) % n);
  }

  // Whole columns or rows by the corners as stored, before any offset.
  RefKind area(std::uint16_t r1, std::uint16_t w1, std::uint16_t r2, std::uint16_t w2, bool offsets) const {
    const RefAnchor a = anchor(r1, w1, offsets), b = anchor(r2, w2, offsets);
    if (r1 == 0 && r2 == 65'535) return RefKind::cols(a.col, b.col, a.col_abs, b.col_abs);
    if ((w1 & 0xFFu) == 0 && (w2 & 0xFFu) == 255) return RefKind::rows(a.row, b.row, a.row_abs, b.row_abs);
    return RefKind::area(a, b);
  }

  RefKind read_cell(bool offsets) {
    const std::uint16_t row = tokens.u16();
    const std::uint16_t word = tokens.u16();
    return RefKind::cell(anchor(row, word, offsets));
  }

  RefKind read_area(bool offsets) {
    const std::uint16_t r1 = tokens.u16();
    const std::uint16_t r2 = tokens.u16();
    const std::uint16_t w1 = tokens.u16();
    const std::uint16_t w2 = tokens.u16();
    return area(r1, w1, r2, w2, offsets);
  }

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

  Step ref3d(bool is_area) {
    if (!tokens.has(is_area ? 10 : 6)) return Fail(kTruncated);
    const std::uint16_t xti = tokens.u16();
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

  Step binary(std::uint8_t id) {
    auto rhs = stack.pop();
    if (!rhs) return Fail(kOperandMissing);
    auto lhs = stack.pop();
    if (!lhs) return Fail(kOperandMissing);
    const std::uint32_t depth = std::max(lhs->depth, rhs->depth);
    return stack.push(Expr::binary(binop(id), std::move(lhs->expr), std::move(rhs->expr)), depth);
  }

  Step attr() {
    if (!tokens.has(3)) return Fail(kTruncated);
    const std::uint8_t flags = tokens.u8();
    const std::uint16_t n = tokens.u16();
    if ((flags & 0x04) != 0) {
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

  Step call(std::uint16_t number, std::size_t count) {
    if (stack.size() < count) return Fail("malformed formula (argument missing)");
    auto [args, depth] = stack.pop_n(count);
    if (number == 255) {
      if (args.empty()) return Fail("malformed function call");
      if (!args.front().is(Expr::Kind::Name)) return Fail("function call through an expression");
      std::string name = function_name(args.front().name());
      args.erase(args.begin());
      return stack.push(Expr::call(std::move(name), std::move(args)), depth);
    }
    auto f = function(number);
    if (!f) return Fail("unknown function");
    return stack.push(Expr::call(std::string(f->name), std::move(args)), depth);
  }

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

  Step name() {
    if (!tokens.has(4)) return Fail(kTruncated);
    const std::uint32_t index = tokens.u32();
    if (index == 0 || index > links.names.size() || links.names[index - 1].empty())
      return Fail("reference to a missing defined name");
    if (mode != DecodeMode::Name && links.name_skipped && index - 1 < links.name_skipped->size() &&
        (*links.name_skipped)[index - 1])
      return Fail("defined names Quarn skipped");
    stack.leaf(Expr::name(links.names[index - 1]));
    return {};
  }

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
    tokens.skip(7);
    if (!extra.has(3)) return Fail(kTruncated);
    const std::uint64_t cols = static_cast<std::uint64_t>(extra.u8()) + 1;
    const std::uint64_t rows = static_cast<std::uint64_t>(extra.u16()) + 1;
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
      case 0x3D: {
        if (auto s = fixed(id == 0x3C ? 6 : 10); !s) return s;
        stack.leaf(Expr::error(CellError::Ref));
        return {};
      }
      default:
        if (id >= 0x03 && id <= 0x11) return binary(id);
        return Fail(kUnknownToken);
    }
  }
};

}  // namespace

std::expected<Expr, std::string_view> decode(std::string_view tokens, std::string_view extra, std::uint32_t base_row,
                                             std::uint32_t base_col, DecodeMode mode, const Links& links) {
  if (tokens.size() > kMaxTokenBytes) return Fail("formula too long");
  Decoder d{Bytes(tokens), Bytes(extra), base_row, base_col, mode, links, {}};
  while (!d.tokens.at_end()) {
    const std::uint8_t raw = d.tokens.u8();
    // The operand classes (reference, value, array) fold onto one id.
    const std::uint8_t id = (raw & 0x60) != 0 ? static_cast<std::uint8_t>((raw & 0x1F) | 0x20) : raw;
    if (auto step = d.token(id); !step) return std::unexpected(step.error());
    if (d.stack.size() > kMaxOperands) return Fail("formula too complex");
  }
  if (d.stack.size() == 0) return Fail(kOperandMissing);
  if (d.stack.size() > 1) return Fail("malformed formula (unused operands)");
  return std::move(d.stack.items().front().expr);
}

}  // namespace quarn_xlsx::xls::formula
