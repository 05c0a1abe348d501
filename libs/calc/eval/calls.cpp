// Function calls: the special forms the evaluator answers itself, names that
// hold a LAMBDA, and registry rows called with evaluated arguments.

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "calc/eval/array.h"
#include "calc/eval/evaluator.h"
#include "calc/eval/fnctx.h"
#include "calc/eval/format.h"
#include "calc/eval/special.h"
#include "core/addr.h"
#include "core/unicode.h"
#include "formula/names.h"
#include "formula/parser.h"
#include "functions/lift.h"
#include "functions/lookups/lookups.h"
#include "functions/registry.h"
#include "functions/util.h"
#include "model/workbook.h"
#include "numfmt/format.h"

namespace quarn_calc::eval {

using quarn_functions::Arg;
using quarn_functions::FnSpec;

namespace {

enum class Form : uint8_t {
  None,
  If,
  Ifs,
  IfError,
  IfNa,
  Choose,
  Switch,
  Row,
  Column,
  Rows,
  Columns,
  Offset,
  Indirect,
  Index,
  Subtotal,
  Aggregate,
  Text,
  Let,
  Lambda,
  Map,
  Reduce,
  Scan,
  ByRow,
  ByCol,
  MakeArray,
  Cell,
  IsRef,
  IsFormula,
  FormulaText,
  Sheet,
  Sheets,
  Areas,
  TrimRange,
  IsOmitted,
  XLookup,
  AnchorArray,
};

struct FormRow {
  std::string_view name;
  Form form;
  std::size_t min;
  std::size_t max;
};

constexpr std::size_t kAny = std::numeric_limits<std::size_t>::max();

// The special forms with their argument counts; XLOOKUP and ANCHORARRAY last
// (not among the 33: a registry row, and the spill operator's call form,
// which the parser keeps as a call when its argument is not a cell).
constexpr FormRow kForms[] = {
    {"IF", Form::If, 1, 3},
    {"IFS", Form::Ifs, 2, kAny},
    {"IFERROR", Form::IfError, 2, 2},
    {"IFNA", Form::IfNa, 2, 2},
    {"CHOOSE", Form::Choose, 2, kAny},
    {"SWITCH", Form::Switch, 3, kAny},
    {"ROW", Form::Row, 0, kAny},
    {"COLUMN", Form::Column, 0, kAny},
    {"ROWS", Form::Rows, 1, 1},
    {"COLUMNS", Form::Columns, 1, 1},
    {"OFFSET", Form::Offset, 3, 5},
    {"INDIRECT", Form::Indirect, 1, 2},
    {"INDEX", Form::Index, 1, 4},
    {"SUBTOTAL", Form::Subtotal, 2, kAny},
    {"AGGREGATE", Form::Aggregate, 3, kAny},
    {"TEXT", Form::Text, 2, 2},
    {"LET", Form::Let, 3, kAny},
    {"LAMBDA", Form::Lambda, 1, kAny},
    {"MAP", Form::Map, 2, kAny},
    {"REDUCE", Form::Reduce, 3, 3},
    {"SCAN", Form::Scan, 3, 3},
    {"BYROW", Form::ByRow, 2, 2},
    {"BYCOL", Form::ByCol, 2, 2},
    {"MAKEARRAY", Form::MakeArray, 3, 3},
    {"CELL", Form::Cell, 1, kAny},
    {"ISREF", Form::IsRef, 0, kAny},
    {"ISFORMULA", Form::IsFormula, 0, kAny},
    {"FORMULATEXT", Form::FormulaText, 0, kAny},
    {"SHEET", Form::Sheet, 0, kAny},
    {"SHEETS", Form::Sheets, 0, kAny},
    {"AREAS", Form::Areas, 1, kAny},
    {"TRIMRANGE", Form::TrimRange, 1, 3},
    {"ISOMITTED", Form::IsOmitted, 0, kAny},
    {"XLOOKUP", Form::XLookup, 3, 6},
    {"ANCHORARRAY", Form::AnchorArray, 1, 1},
};

static_assert(std::size(kForms) < UINT8_MAX);

const FormRow* find_form(std::string_view name) {
  if (name.size() < 2 || name.size() > 11) return nullptr;
  for (const FormRow& f : kForms)
    if (f.name.size() == name.size() && f.name == name) return &f;
  return nullptr;
}

bool is_volatile_name(std::string_view n) {
  return n == "NOW" || n == "TODAY" || n == "RAND" || n == "RANDBETWEEN" || n == "RANDARRAY";
}

}  // namespace

// The registry rows the evaluator treats apart.
enum class Evaluator::Row : uint8_t { Other, Sum, Count, Average };

// What a called name means to the evaluator: one of its own forms, a
// registry row, or neither (a LAMBDA name, or #NAME?).
struct Evaluator::Meaning {
  // The form's row in kForms, or kNoForm.
  static constexpr uint8_t kNoForm = UINT8_MAX;
  uint8_t form = kNoForm;
  bool is_volatile = false;
  // The argument that may name a function instead of a LAMBDA, by the
  // called name (GROUPBY, PIVOTBY).
  std::size_t function_arg = kAny;
  const FnSpec* spec = nullptr;
  Row row = Row::Other;
  // The same argument by the row's name.
  std::size_t lambda_arg = kAny;
  bool database = false;
  // SUMIF and AVERAGEIF by the called name: a three-argument call sizes
  // its sum range by its criteria range.
  bool sizes_sum_range = false;
  // VLOOKUP and HLOOKUP by the row's name: the table they search.
  enum class Table : uint8_t { None, Columns, Rows };
  Table table = Table::None;
};

namespace {

Evaluator::Meaning meaning_from(std::string_view name) {
  Evaluator::Meaning m;
  if (const FormRow* f = find_form(name)) m.form = static_cast<uint8_t>(f - std::begin(kForms));
  m.is_volatile = is_volatile_name(name);
  m.function_arg = name == "GROUPBY" ? 2 : name == "PIVOTBY" ? 3 : kAny;
  m.sizes_sum_range = name == "SUMIF" || name == "AVERAGEIF";
  m.spec = quarn_functions::lookup(name);
  if (m.spec) {
    const std::string_view row = m.spec->name;
    using Row = Evaluator::Row;
    m.row = row == "SUM" ? Row::Sum : row == "COUNT" ? Row::Count : row == "AVERAGE" ? Row::Average : Row::Other;
    m.lambda_arg = row == "GROUPBY" ? 2 : row == "PIVOTBY" ? 3 : kAny;
    m.database = m.spec->category == quarn_functions::Category::Database;
    using Table = Evaluator::Meaning::Table;
    m.table = row == "VLOOKUP" ? Table::Columns : row == "HLOOKUP" ? Table::Rows : Table::None;
  }
  return m;
}

}  // namespace

namespace {

// Every name the forms and the registry know, as formulas spell them
// nearly always, with its meaning worked out once: an open-addressed table
// probed by a short hash of the name's bytes.
class KnownNames {
 public:
  KnownNames() {
    const std::span<const FnSpec> rows = quarn_functions::all();
    for (const FnSpec& row : rows) add(row.name);
    for (const FormRow& f : kForms) add(f.name);
  }
  const Evaluator::Meaning* find(std::string_view name) const {
    for (std::size_t i = hash(name);; i = (i + 1) & (kSlots - 1)) {
      const uint32_t e = slots_[i];
      if (e == 0) return nullptr;
      const std::string_view known = entries_[e - 1].first;
      if (known.size() == name.size() && known == name) return &entries_[e - 1].second;
    }
  }

 private:
  // Far more slots than names, so that probes stay short.
  static constexpr std::size_t kSlots = 8192;
  static std::size_t hash(std::string_view s) {
    uint64_t h = s.size();
    for (const char c : s) h = (std::rotl(h, 5) ^ static_cast<uint8_t>(c)) * 0x517cc1b727220a95ULL;
    return static_cast<std::size_t>(h >> 51) & (kSlots - 1);
  }
  void add(std::string_view name) {
    if (find(name) != nullptr || entries_.size() + 1 >= kSlots / 2) return;
    entries_.emplace_back(name, meaning_from(name));
    std::size_t i = hash(name);
    while (slots_[i] != 0) i = (i + 1) & (kSlots - 1);
    slots_[i] = static_cast<uint32_t>(entries_.size());
  }

  std::vector<std::pair<std::string_view, Evaluator::Meaning>> entries_;
  std::vector<uint32_t> slots_ = std::vector<uint32_t>(kSlots, 0);
};

}  // namespace

const Evaluator::Meaning& Evaluator::meaning_of(std::string_view name, Meaning& scratch) {
  static const KnownNames known;
  if (const Meaning* m = known.find(name)) return *m;
  // A name that is neither a form nor a registry row (a LAMBDA name, which
  // a recursion calls at every step) is worked out once per evaluation.
  static const Meaning kNothing;
  for (const std::string& met : unknown_names_)
    if (met == name) return kNothing;
  // Any other spelling is worked out per call, the same way.
  scratch = meaning_from(name);
  const bool nothing = scratch.form == Meaning::kNoForm && !scratch.is_volatile && scratch.function_arg == kAny &&
                       !scratch.spec && !scratch.sizes_sum_range;
  if (nothing && unknown_names_.size() < kMaxUnknownNames) unknown_names_.emplace_back(name);
  return scratch;
}

std::optional<std::string> Evaluator::function_by_name(const Expr& e) {
  if (!e.is(Expr::Kind::Name)) return std::nullopt;
  std::string_view n = e.name();
  if (local(n)) return std::nullopt;
  if (host_.workbook().name(n, sheet_)) return std::nullopt;
  std::string up = quarn_core::unicode::ascii_upper(n);
  if (!quarn_functions::lookup(up)) return std::nullopt;
  return up;
}

Ev Evaluator::call(std::string_view fname, std::span<const Expr> args) {
  Meaning scratch;
  const Meaning& meaning = meaning_of(fname, scratch);
  if (meaning.form != Meaning::kNoForm) return form_call(meaning.form, args);
  if (meaning.is_volatile) {
    host_.note_volatile();
    return builtin(meaning, fname, args);
  }
  const std::size_t fpos = meaning.function_arg;
  if (fpos != kAny && fpos < args.size()) {
    if (auto fn = function_by_name(args[fpos])) {
      std::vector<Expr> copy = Expr::to_vec(args);
      copy[fpos] = Expr::text(*fn);
      return builtin(meaning, fname, copy);
    }
  }
  return builtin(meaning, fname, args);
}

Ev Evaluator::form_call(uint8_t form, std::span<const Expr> args) {
  const FormRow& f = kForms[form];
  if (f.form == Form::Offset || f.form == Form::Indirect) host_.note_volatile();
  const std::size_t n = args.size();
  if (n < f.min || n > f.max) return Ev::error(CellError::Value);
  switch (f.form) {
    case Form::If: return if_form(args);
    case Form::Ifs: return ifs_form(args);
    case Form::IfError:
    case Form::IfNa: return if_error_call(args, f.form == Form::IfNa);
    case Form::Choose: return choose_form(args);
    case Form::Switch: return switch_form(args);
    case Form::Row: return row_column_call(args, false, false);
    case Form::Column: return row_column_call(args, true, false);
    case Form::Rows: return row_column_call(args, false, true);
    case Form::Columns: return row_column_call(args, true, true);
    case Form::Offset: return offset(args);
    case Form::Indirect: return indirect_form(args);
    case Form::Index: return index(args);
    case Form::Subtotal: return subtotal(args, false);
    case Form::Aggregate: return subtotal(args, true);
    case Form::Text: return text_form(args);
    case Form::Let: return let_form(args);
    case Form::Lambda: return lambda_form(args);
    case Form::Map: return map_form(args);
    case Form::Reduce: return reduce_form(args, false);
    case Form::Scan: return reduce_form(args, true);
    case Form::ByRow: return by_form(args, false);
    case Form::ByCol: return by_form(args, true);
    case Form::MakeArray: return makearray_form(args);
    case Form::Cell: return cell_info(args);
    case Form::IsRef:
      if (n == 0) return Value::boolean(false);
      return Value::boolean(eval(args[0]).is_areas());
    case Form::IsFormula: return formula_form(args, false);
    case Form::FormulaText: return formula_form(args, true);
    case Form::Sheet: return sheet_call(args, false);
    case Form::Sheets: return sheet_call(args, true);
    case Form::Areas: return areas_form(args);
    case Form::TrimRange: return trimrange_form(args);
    case Form::IsOmitted: return isomitted_form(args);
    case Form::XLookup: return xlookup(args);
    case Form::AnchorArray: return unary(quarn_formula::ast::kSpill, args[0]);
    case Form::None: break;
  }
  return Ev::error(CellError::Value);
}

// IF evaluates only the branch it takes; an array condition picks element
// by element from both.
Ev Evaluator::if_form(std::span<const Expr> args) {
  const std::size_t n = args.size();
  Value cond = value(args[0]);
  if (cond.is_array()) {
    Value then = n >= 2 ? value(args[1]) : Value::boolean(true);
    Value other = n >= 3 ? value(args[2]) : Value::boolean(false);
    return array::zip3(cond, then, other, [](const Value& c, const Value& t, const Value& o) -> Value {
      auto b = c.to_bool();
      if (!b) return Value::error(b.error());
      return *b ? t : o;
    });
  }
  auto b = cond.to_bool();
  if (!b) return Ev::error(b.error());
  if (*b) {
    if (n == 1) return Value::boolean(true);
    if (args[1].is(Expr::Kind::Missing)) return Value::number(0);
    return eval(args[1]);
  }
  if (n <= 2) return Value::boolean(false);
  if (args[2].is(Expr::Kind::Missing)) return Value::number(0);
  return eval(args[2]);
}

// IFS: the value after the first true condition.
Ev Evaluator::ifs_form(std::span<const Expr> args) {
  const std::size_t n = args.size();
  if (n % 2 != 0) return Ev::error(CellError::Value);
  for (std::size_t i = 0; i + 1 < n; i += 2) {
    auto b = value(args[i]).scalar().to_bool();
    if (!b) return Ev::error(b.error());
    if (*b) return eval(args[i + 1]);
  }
  return Ev::error(CellError::NA);
}

// CHOOSE evaluates only the chosen argument; an array index goes to the
// registry's CHOOSE with every argument evaluated.
Ev Evaluator::choose_form(std::span<const Expr> args) {
  const std::size_t n = args.size();
  Value idx = value(args[0]);
  if (idx.is_array()) {
    const FnSpec* spec = quarn_functions::lookup("CHOOSE");
    if (!spec) return Ev::error(CellError::Name);
    std::vector<Arg> vals;
    vals.push_back(Arg::val(idx));
    for (std::size_t i = 1; i < n; ++i) vals.push_back(Arg::val(value(args[i])));
    FnCtx ctx(*this);
    return quarn_functions::call(*spec, vals, ctx);
  }
  auto x = idx.to_number_in(date_system());
  if (!x) return Ev::error(x.error());
  int64_t k = to_int(*x);
  if (k >= 1 && static_cast<uint64_t>(k) < n) return eval(args[static_cast<std::size_t>(k)]);
  return Ev::error(CellError::Value);
}

// SWITCH: the result after the first case equal to the key, else the
// default when the count leaves one.
Ev Evaluator::switch_form(std::span<const Expr> args) {
  const std::size_t n = args.size();
  Value key = value(args[0]).scalar();
  if (key.is_error()) return key;
  for (std::size_t i = 1; i + 1 < n; i += 2) {
    Value c = value(args[i]).scalar();
    if (c.is_error()) continue;
    bool same_kind = c.kind() == key.kind() || c.is_empty() || key.is_empty();
    if (same_kind && quarn_core::value::compare(key, c) == 0) return eval(args[i + 1]);
  }
  if (n % 2 == 0) return eval(args[n - 1]);
  return Ev::error(CellError::NA);
}

namespace {

// A reference text whose sheet name is written without the quotes a formula
// needs (one that begins with a digit, or holds letters the formula grammar
// does not take in a bare name), quoted: none unless the text is one sheet
// name, "!" and a reference, with nothing in the name that could be read as
// an operator, a space or a quote.
std::optional<std::string> quote_bare_sheet(std::string_view t) {
  const std::size_t bang = t.find('!');
  if (bang == 0 || bang == std::string_view::npos || t.find('!', bang + 1) != std::string_view::npos)
    return std::nullopt;
  const std::string_view sheet = t.substr(0, bang);
  for (char ch : sheet) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) continue;  // part of a character outside ASCII: never an operator
    if (!quarn_core::unicode::is_ascii_alnum(ch) && ch != '_' && ch != '.') return std::nullopt;
  }
  const auto addr = quarn_formula::parser::parse_top(t.substr(bang + 1), false, false);
  if (!addr || !addr->is(Expr::Kind::Ref)) return std::nullopt;
  return quarn_core::addr::quote_sheet(sheet) + std::string(t.substr(bang));
}

}  // namespace

// INDIRECT: the text read as a reference or name, in R1C1 when asked.
Ev Evaluator::indirect_form(std::span<const Expr> args) {
  auto text = value(args[0]).scalar().to_text();
  if (!text) return Ev::error(text.error());
  std::string t = std::move(*text);
  bool r1c1 = false;
  if (args.size() >= 2 && !args[1].is(Expr::Kind::Missing)) {
    auto b = value(args[1]).scalar().to_bool();
    r1c1 = b && !*b;
  }
  bool converted = false;
  if (r1c1) {
    auto a1 = format::r1c1_to_a1(t, row_, col_);
    if (!a1) return Ev::error(a1.error());
    if (*a1 && **a1 != t) {
      t = std::move(**a1);
      converted = true;
    }
  }
  auto parsed = quarn_formula::parser::parse_top(t, false, false);
  if (!parsed || !parsed->is(Expr::Kind::Ref))
    if (const std::optional<std::string> quoted = quote_bare_sheet(t))
      if (auto again = quarn_formula::parser::parse_top(*quoted, false, false); again && again->is(Expr::Kind::Ref))
        parsed = std::move(again);
  if (!parsed) return Ev::error(CellError::Ref);
  Expr e = std::move(*parsed);
  if (!e.is(Expr::Kind::Ref) && !e.is(Expr::Kind::Name) && !e.is(Expr::Kind::Struct)) return Ev::error(CellError::Ref);
  if (r1c1 && e.is(Expr::Kind::Ref) && !converted) return Ev::error(CellError::Ref);
  Ev r = eval_moved(e, 0, 0);
  if (!r.is_areas()) return Ev::error(CellError::Ref);
  return r;
}

// TEXT, element by element over arrays of values and formats.
Ev Evaluator::text_form(std::span<const Expr> args) {
  Value v = value(args[0]);
  Value fm = value(args[1]);
  DateSystem ds = date_system();
  return array::zip2(v, fm, [ds](const Value& x, const Value& fmt_v) -> Value {
    if (x.is_error()) return x;
    auto ft = fmt_v.to_text();
    if (!ft) return Value::error(ft.error());
    auto r = quarn_numfmt::text_function(x, *ft, ds);
    if (!r) return Value::error(r.error());
    return Value::text(*r);
  });
}

// ISFORMULA, or FORMULATEXT when `text`: the formula of the first cell
// referred to.
Ev Evaluator::formula_form(std::span<const Expr> args, bool text) {
  if (args.empty()) return Ev::error(CellError::NA);
  Ev r = eval(args[0]);
  if (!r.is_areas() || r.areas().empty()) return Ev::error(CellError::NA);
  const Area& a = r.areas()[0];
  const auto* sh = workbook().sheet(a.sheet);
  const auto* cell = sh ? sh->cells.get(a.range.start.row, a.range.start.col) : nullptr;
  bool has = cell && cell->formula;
  if (!text) return Value::boolean(has);
  if (!has) return Ev::error(CellError::NA);
  return Value::text("=" + cell->formula->text_at(a.range.start));
}

// AREAS: the number of areas of a reference.
Ev Evaluator::areas_form(std::span<const Expr> args) {
  Ev r = eval(args[0]);
  if (r.is_areas()) return Value::number(static_cast<double>(r.areas().size()));
  if (r.is_error()) return r;
  return Ev::error(CellError::Value);
}

// TRIMRANGE: the reference without its empty outer rows and columns, as
// the two modes ask.
Ev Evaluator::trimrange_form(std::span<const Expr> args) {
  auto rows = trim_mode(args, 1);
  if (!rows) return Ev::error(rows.error());
  auto cols = trim_mode(args, 2);
  if (!cols) return Ev::error(cols.error());
  Ev target = eval(args[0]);
  auto r = trim_ev(target, TrimFlags{rows->first, rows->second, cols->first, cols->second});
  if (!r) return Ev::error(r.error());
  return std::move(*r);
}

Ev Evaluator::builtin(std::string_view fname, std::span<const Expr> args) {
  Meaning scratch;
  return builtin(meaning_of(fname, scratch), fname, args);
}

namespace {

// The evaluated arguments of one call: the first few in the frame, so that
// a call of a few arguments allocates nothing for them.
class ArgList {
 public:
  explicit ArgList(std::size_t n) : inline_(n <= kInline) {
    if (!inline_) heap_.reserve(n);
  }
  ArgList(const ArgList&) = delete;
  ArgList& operator=(const ArgList&) = delete;
  ~ArgList() {
    if (inline_)
      for (std::size_t i = 0; i < size_; ++i) small()[i].~Arg();
  }
  void push_back(Arg a) {
    if (inline_)
      new (small() + size_) Arg(std::move(a));
    else
      heap_.push_back(std::move(a));
    ++size_;
  }
  std::size_t size() const { return size_; }
  Arg& operator[](std::size_t i) { return inline_ ? small()[i] : heap_[i]; }
  std::span<const Arg> span() const {
    return inline_ ? std::span<const Arg>(small(), size_) : std::span<const Arg>(heap_);
  }

 private:
  static constexpr std::size_t kInline = 4;
  Arg* small() { return std::launder(reinterpret_cast<Arg*>(storage_)); }
  const Arg* small() const { return std::launder(reinterpret_cast<const Arg*>(storage_)); }
  bool inline_;
  std::size_t size_ = 0;
  // The arguments built in place, only as many as are pushed.
  alignas(Arg) unsigned char storage_[kInline * sizeof(Arg)];
  std::vector<Arg> heap_;
};

// The value of a literal argument, as evaluating it gives; none for any
// other node.
std::optional<Value> literal_value(const Expr& e) {
  switch (e.kind()) {
    case Expr::Kind::Number:
      return array::checked(e.number_value());
    case Expr::Kind::Text:
      return e.text_value();
    case Expr::Kind::Bool:
      return Value::boolean(e.bool_value());
    case Expr::Kind::Error:
      return Value::error(e.error_value());
    default:
      return std::nullopt;
  }
}

}  // namespace

Ev Evaluator::builtin(const Meaning& meaning, std::string_view fname, std::span<const Expr> args) {
  const FnSpec* spec = meaning.spec;
  if (!spec) {
    // A LAMBDA name calling itself, at every step of a recursion.
    if (const LambdaRef* kept = named_lambda(fname)) return apply_lambda(*kept, args);
    Ev target = name(fname);
    if (target.is_lambda()) return apply_lambda(target.lambda(), args);
    if (target.is_error()) return target;
    return Ev::error(CellError::Name);
  }
  if (args.size() < spec->min_args || args.size() > spec->max_args) return Ev::error(CellError::Value);
  // Each argument is work, even one read without eval().
  if (!lambda_work(args.size())) return Ev::error(CellError::Calc);
  switch (meaning.row) {
    case Row::Sum:
      return sum_count_average(AggKind::Sum, args);
    case Row::Count:
      return sum_count_average(AggKind::Count, args);
    case Row::Average:
      return sum_count_average(AggKind::Average, args);
    case Row::Other:
      break;
  }

  const std::size_t lambda_pos = meaning.lambda_arg;
  const bool database = meaning.database;
  const bool sumif3 = meaning.sizes_sum_range && args.size() == 3;
  std::optional<std::pair<uint64_t, uint64_t>> crit_size;
  std::optional<Area> criteria;
  LambdaRef lambda;
  // The table of VLOOKUP or HLOOKUP given as one reference: only its
  // first column (row) is read here, and the lookup reads the one cell it
  // picks. Reading the whole table would compute cells the lookup never
  // uses, and a formula further down the table that looks this cell up in
  // turn would make a circle where the formulas have none.
  std::optional<Area> table;
  ArgList vals(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    // A literal is its value; a one-cell reference of the formula's sheet,
    // where no argument asks for its area, is read without making its
    // list of areas.
    if (!database && !sumif3) {
      if (std::optional<Value> lit = literal_value(args[i])) {
        vals.push_back(Arg::val(room_for_node() ? std::move(*lit) : Value::error(CellError::Num)));
        continue;
      }
      if (const std::optional<CellRef> c = local_cell(args[i])) {
        if (room_for_node())
          vals.push_back(Arg::ref(host_.cell_value(sheet_, c->row, c->col)));
        else
          vals.push_back(Arg::val(Value::error(CellError::Num)));
        continue;
      }
    }
    Ev ev = eval(args[i]);
    if (i == lambda_pos && ev.is_lambda()) {
      lambda = ev.lambda();
      ev = Value();
    }
    if (database && i == 2 && ev.is_areas() && ev.areas().size() == 1) criteria = ev.areas()[0];
    if (sumif3 && i == 0) {
      if (ev.is_areas() && ev.areas().size() == 1)
        crit_size = {ev.areas()[0].range.height(), ev.areas()[0].range.width()};
      else if (ev.is_value() && ev.value().is_array()) {
        constexpr uint64_t kCap = 4'294'967'295;
        crit_size = {std::min<uint64_t>(ev.value().as_array().rows(), kCap),
                     std::min<uint64_t>(ev.value().as_array().cols(), kCap)};
      } else
        crit_size = {1, 1};
    }
    if (sumif3 && i == 2 && crit_size && ev.is_areas() && ev.areas().size() == 1) {
      Area a = ev.areas()[0];
      a.range = special::resized_sum_range(a.range, crit_size->first, crit_size->second);
      ev = Ev::area(a);
    }
    if (i == 1 && meaning.table != Meaning::Table::None && ev.is_areas() && ev.areas().size() == 1 &&
        ev.areas()[0].range.start != ev.areas()[0].range.end) {
      const Area whole{read_rect(ev.areas()[0]), ev.areas()[0].sheet};
      if (whole.range.cell_count() <= kMaxCells) {
        table = ev.areas()[0];
        Area keys = whole;
        if (meaning.table == Meaning::Table::Columns)
          keys.range.end.col = keys.range.start.col;
        else
          keys.range.end.row = keys.range.start.row;
        vals.push_back(Arg::ref(area_value(keys)));
        continue;
      }
    }
    if (ev.is_areas() && ev.areas().size() >= 2) {
      std::vector<Value> all;
      for (const Area& a : ev.areas()) {
        Value v = area_value(a);
        if (v.is_array())
          for (const Value& x : v.as_array().data()) all.push_back(x);
        else
          all.push_back(std::move(v));
      }
      vals.push_back(Arg::ref(Value::array(Array::row(std::move(all)))));
    } else if (ev.is_areas()) {
      // A whole column arrives as far as the used range; the criteria
      // functions count the empty cells past it from its whole shape.
      const Area& area = ev.areas()[0];
      Value v = deref(ev);
      if (v.is_array() && area.range.start != area.range.end && read_rect(area) != area.range)
        vals.push_back(Arg::clipped_ref(std::move(v), area.range.height(), area.range.width()));
      else
        vals.push_back(Arg::ref(std::move(v)));
    } else {
      vals.push_back(Arg::val(deref(ev)));
    }
  }
  if (!spec->accepts(vals.size())) return Ev::error(CellError::Value);
  if (table) {
    bool lifted = false;
    for (std::size_t i = 0; i < vals.size(); ++i) lifted = lifted || (i != 1 && vals[i].value.is_array());
    if (!lifted) return table_lookup(*table, meaning.table == Meaning::Table::Columns, vals.span());
    // Looked up element by element: each element may pick another cell.
    vals[1] = Arg::ref(area_value(*table));
  }
  FnCtx ctx(*this, criteria, lambda);
  return made(quarn_functions::lift::call_lifted(*spec, vals.span(), ctx));
}

Value Evaluator::table_lookup(const Area& table, bool columns, std::span<const Arg> args) {
  const RangeRef r = read_rect(table);
  // Called here without the registry: its index argument still reads a
  // date text in the workbook's date system.
  const quarn_functions::util::DatesIn dates(date_system());
  const auto at =
      quarn_functions::lookups::vh_find(args, columns ? r.width() : r.height(), columns, host_.lookup_memo());
  if (!at) return Value::error(at.error());
  const auto along = static_cast<uint32_t>(at->pos), across = static_cast<uint32_t>(at->pick);
  Value v = columns ? host_.cell_value(table.sheet, r.start.row + along, r.start.col + across)
                    : host_.cell_value(table.sheet, r.start.row + across, r.start.col + along);
  return quarn_functions::util::finish(v.is_empty() ? Value::number(0) : std::move(v));
}

Ev Evaluator::sum_count_average(AggKind kind, std::span<const Expr> args) {
  Accumulator acc;
  acc.kind = kind;
  std::optional<Value> first_error;
  for (const Expr& a : args) {
    Ev ev = eval(a);
    std::optional<Value> out;
    if (ev.is_areas())
      out = aggregate(ev.areas(), acc);
    else
      out = aggregate_value(deref(ev), false, acc);
    if (out && !first_error) first_error = std::move(out);
  }
  if (first_error) return *first_error;
  switch (kind) {
    case AggKind::Sum:
      return array::checked(acc.sum.value());
    case AggKind::Count:
      return Value::number(static_cast<double>(acc.count));
    case AggKind::Average:
      if (acc.count == 0) return Ev::error(CellError::Div0);
      return array::checked(acc.sum.value() / static_cast<double>(acc.count));
  }
  return Ev::error(CellError::Value);
}

bool Host::tally_range(std::size_t sheet, const RangeRef& range, bool skip_errors, Tally& tally) {
  std::optional<Value> err;
  quarn_core::sums::Sum sum = tally.sum;
  uint64_t count = tally.count;
  const bool visited = visit_range(sheet, range, [&](const Value& v) {
    if (v.is_error()) {
      if (skip_errors) return true;
      err = v;
      return false;
    }
    if (v.is_number()) {
      sum.add(v.as_number());
      if (count != std::numeric_limits<uint64_t>::max()) ++count;
    }
    return true;
  });
  if (!visited) return false;
  tally.sum = sum;
  tally.count = count;
  tally.error = std::move(err);
  return true;
}

std::optional<Value> Evaluator::aggregate(const Areas& areas, Accumulator& acc) {
  std::optional<Value> first;
  for (const Area& a : areas) {
    std::optional<Value> out;
    bool visited = false;
    if (a.range.start != a.range.end) {
      Tally t{acc.sum, acc.count, std::nullopt};
      visited = host_.tally_range(a.sheet, a.range, acc.kind == AggKind::Count, t);
      if (visited) {
        acc.sum = t.sum;
        acc.count = t.count;
        out = std::move(t.error);
      }
    }
    if (!visited) out = aggregate_value(area_value(a), true, acc);
    if (out && !first) first = std::move(out);
  }
  return first;
}

std::optional<Value> Evaluator::aggregate_value(const Value& v, bool from_ref, Accumulator& acc) {
  // The registry is built once and never changes: look the rows up once.
  static const FnSpec* const sum = quarn_functions::lookup("SUM");
  static const FnSpec* const count = quarn_functions::lookup("COUNT");
  if (!sum || !count) return Value::error(CellError::Name);
  Arg arg{v, from_ref};
  FnCtx ctx(*this);
  if (acc.kind != AggKind::Count) {
    Value s = quarn_functions::lift::call_lifted(*sum, std::span<const Arg>(&arg, 1), ctx);
    if (!s.is_number()) return s;
    acc.sum.add(s.as_number());
    if (acc.kind == AggKind::Sum) return std::nullopt;
  }
  Value c = quarn_functions::lift::call_lifted(*count, std::span<const Arg>(&arg, 1), ctx);
  if (!c.is_number()) return c;
  double x = c.as_number();
  uint64_t add = x <= 0 || std::isnan(x) ? 0 : x >= 1.8446744073709552e19 ? std::numeric_limits<uint64_t>::max()
                                                                          : static_cast<uint64_t>(x);
  acc.count = add > std::numeric_limits<uint64_t>::max() - acc.count ? std::numeric_limits<uint64_t>::max()
                                                                      : acc.count + add;
  return std::nullopt;
}

}  // namespace quarn_calc::eval
