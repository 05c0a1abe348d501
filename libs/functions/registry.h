#pragma once
// The worksheet-function registry: one row per function, gathered once from
// the category tables, and the types every worksheet function shares (the
// row, its category, an evaluated argument and the caller's context).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/date.h"
#include "core/value.h"

namespace quarn_functions {

namespace lookups {
class Memo;
}

using quarn_core::Array;
using quarn_core::CellError;
using quarn_core::DateSystem;
using quarn_core::Value;

// The catalogue's label of a row; evaluation never looks at it, except that
// the evaluator hands Database rows their criteria area.
enum class Category : uint8_t {
  Financial,
  Logical,
  Text,
  DateTime,
  Lookup,
  MathTrig,
  Statistical,
  Engineering,
  Information,
  Database,
  Compatibility,
  Web,
  Cube,
  AddIn,
};
inline constexpr std::size_t kCategoryCount = 14;
// The enumerator's name exactly ("MathTrig").
std::string_view category_name(Category c);

// One evaluated argument. A reference arrives as its cells' values, with
// `from_ref` set: the aggregates skip a referenced cell's text and logicals
// but convert the same values given directly.
struct Arg {
  Value value;
  bool from_ref = false;
  // A large reference is read only as far as its sheet's used range: then
  // these are the rows and columns it spans in all, and every cell past
  // `value` (which is its top-left part) is empty. 0: `value` is all of it.
  std::size_t spanned_rows = 0, spanned_cols = 0;

  static Arg val(Value v) { return Arg{std::move(v), false, 0, 0}; }
  static Arg ref(Value v) { return Arg{std::move(v), true, 0, 0}; }
  // A reference read as far as the used range, spanning rows x cols.
  static Arg clipped_ref(Value v, std::size_t rows, std::size_t cols) { return Arg{std::move(v), true, rows, cols}; }
};

// What a worksheet function can ask of its caller. Only the first three
// operations are required; the others answer "not available".
class CallContext {
 public:
  virtual ~CallContext() = default;

  // The date system of the workbook being calculated.
  virtual DateSystem date_system() = 0;
  // The current date and time as a serial number (NOW, TODAY).
  virtual double now_serial() = 0;
  // The next random number in [0, 1) (RAND, RANDBETWEEN, RANDARRAY).
  virtual double random() = 0;
  // Database functions: whether the formula in criteria cell (row, col),
  // zero-based within the criteria range, holds for `record` (1 = the first
  // record below the field names in row 0 of `database`). None when the
  // caller cannot evaluate computed criteria; callers count none as no match.
  virtual std::optional<bool> computed_criterion(std::size_t row, std::size_t col, const Array& database,
                                                 std::size_t record) {
    (void)row, (void)col, (void)database, (void)record;
    return std::nullopt;
  }
  // Whether a lambda is attached to this call (GROUPBY, PIVOTBY).
  virtual bool has_lambda() { return false; }
  // The attached lambda applied to one value; none without a lambda.
  virtual std::optional<Value> call_lambda(const Value& v) {
    (void)v;
    return std::nullopt;
  }
  // Where the lookup functions may keep indexes of the tables they search
  // during one calculation; none: every lookup searches afresh.
  virtual lookups::Memo* lookup_memo() { return nullptr; }
};

// A row's handler: reads its arguments (never fewer than min_args nor more
// than max_args) and returns its finished outcome (util::finish). It never
// fails in any other way.
using Handler = Value (*)(std::span<const Arg> args, CallContext& ctx);

// No upper limit of the row's own on the argument count.
inline constexpr std::size_t kAnyArgs = std::numeric_limits<std::size_t>::max();
// Calls never take this many arguments or more.
inline constexpr std::size_t kArgLimit = 256;

// Argument kind codes.
inline constexpr uint8_t kWhole = 0;  // the argument is taken whole
inline constexpr uint8_t kLift = 1;   // a single value; arrays are lifted element by element

// One registry row. Texts are static (string literals of the tables).
struct FnSpec {
  std::string_view name;  // upper case, as formulas call it
  // One code per position (kWhole / kLift); the last code repeats for later
  // positions. Never empty in a registered row.
  std::vector<uint8_t> kinds;
  // One flag per position, the last repeating: 1 = a multi-cell reference
  // here becomes #VALUE! before the call. The tables leave this empty; the
  // registry fills it.
  std::vector<uint8_t> reject_refs;
  std::string_view signature;
  std::string_view description;
  std::size_t min_args = 0;
  std::size_t max_args = 0;
  Handler handler = nullptr;
  Category category = Category::MathTrig;
  bool is_volatile = false;
  // A row of one number whose handler finishes this function of it
  // (util::finish): a caller holding a plain number may call it directly.
  std::expected<double, CellError> (*number)(double) = nullptr;

  // n < 256 and min_args <= n <= max_args.
  bool accepts(std::size_t n) const { return n < kArgLimit && n >= min_args && n <= max_args; }
  // The kind code of position i (the last code past the end; kLift when
  // the list is empty).
  uint8_t kind_at(std::size_t i) const;
  // Whether position i refuses multi-cell references.
  bool rejects_ref_at(std::size_t i) const;
};

// A row as the category tables write it; its reference flags stay empty
// for the registry to fill.
FnSpec make_spec(std::string_view name, std::vector<uint8_t> kinds, std::string_view signature,
                 std::string_view description, std::size_t min_args, std::size_t max_args, Handler handler,
                 Category category, bool is_volatile = false);

// The registry: rows in table order and the map from name to position.
struct Registry {
  std::vector<FnSpec> rows;
  std::unordered_map<std::string_view, std::size_t> index;
};

// Builds a registry from tables in the given order: concatenates them, gives
// the reference-refusing rows their flags, and maps each name to its first
// row. `registry()` builds the system's one registry with this.
Registry build_registry(std::vector<std::vector<FnSpec>> tables);

// The system's registry, built from the category tables on first use.
const Registry& registry();
// All rows in registry order.
std::span<const FnSpec> all();

// The form in which `lookup` looks a name up: trimmed, ASCII upper case,
// leading "_XLFN." / "_XLWS." prefixes removed.
std::string normalize_name(std::string_view name);
// The row a formula means by `name`, or null.
const FnSpec* lookup(std::string_view name);
// The same against a given registry (tests, tools).
const FnSpec* lookup_in(const Registry& reg, std::string_view name);

// Checks the argument count (#VALUE! outside the row's range or at 256
// arguments and more) and calls the row through lifting.
Value call(const FnSpec& spec, std::span<const Arg> args, CallContext& ctx);

}  // namespace quarn_functions
