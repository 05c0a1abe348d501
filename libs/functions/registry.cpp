/*
 * Gathers the category tables into a single list of function rows and answers name lookups against
 * it. The list is built on first use by build_registry, which concatenates the tables, gives rows
 * their reference-refusing flags by name, and indexes them by position. A lookup normalizes the
 * formula's spelling before it asks the index, so the index keys must already be in that normal
 * form. A call checks the argument count and then hands the row to lifting, which works from the
 * row's codes.
 */
#include "functions/registry.h"

#include <array>
#include <utility>

#include "core/unicode.h"
#include "functions/database/database.h"
#include "functions/date/date.h"
#include "functions/dynamic/dynamic.h"
#include "functions/engineering/engineering.h"
#include "functions/ets/ets.h"
#include "functions/financial/financial.h"
#include "functions/info/info.h"
#include "functions/lift.h"
#include "functions/lookups/lookups.h"
#include "functions/math/math.h"
#include "functions/stat/stat.h"
#include "functions/text/text.h"

namespace quarn_functions {

namespace {

// Indexed by the enumerator's number, so the order here must follow the declaration of Category;
// inserting a category in one place alone would shift the labels after it.
constexpr std::array<std::string_view, kCategoryCount> kCategoryNames = {
    "Financial",   "Logical",  "Text",          "DateTime", "Lookup", "MathTrig", "Statistical",
    "Engineering", "Information", "Database", "Compatibility", "Web",      "Cube",   "AddIn",
};

// Functions that refuse multi-cell references at some positions. The first
// list naming a row decides its flags.
struct RefusingList {
  std::string_view names;  // separated by single spaces
  std::vector<uint8_t> flags;
};

// Built once and kept for the life of the program, which is why refusing_flags may return a
// pointer into it.
const std::vector<RefusingList>& refusing_lists() {
  static const std::vector<RefusingList> lists = {
      {"EOMONTH EDATE YEARFRAC WEEKNUM", {1}},
      {"WORKDAY NETWORKDAYS", {1, 1, 0}},
      {"WORKDAY.INTL NETWORKDAYS.INTL", {1, 1, 0, 0}},
      {"ACCRINT ACCRINTM AMORDEGRC AMORLINC COUPDAYBS COUPDAYS COUPDAYSNC COUPNCD COUPNUM COUPPCD CUMIPMT "
       "CUMPRINC DISC DOLLARDE DOLLARFR DURATION EFFECT INTRATE MDURATION NOMINAL ODDFPRICE ODDFYIELD "
       "ODDLPRICE ODDLYIELD PRICE PRICEDISC PRICEMAT RECEIVED TBILLEQ TBILLPRICE TBILLYIELD YIELD YIELDDISC "
       "YIELDMAT",
       {1}},
      {"FVSCHEDULE XNPV", {1, 0}},
      {"XIRR", {0, 0, 1}},
      {"ISEVEN ISODD QUOTIENT MROUND FACTDOUBLE SQRTPI RANDBETWEEN", {1}},
      {"SERIESSUM", {1, 1, 1, 0}},
      {"BIN2DEC BIN2HEX BIN2OCT DEC2BIN DEC2HEX DEC2OCT HEX2BIN HEX2DEC HEX2OCT OCT2BIN OCT2DEC OCT2HEX "
       "CONVERT DELTA GESTEP ERF ERF.PRECISE ERFC ERFC.PRECISE BESSELI BESSELJ BESSELK BESSELY COMPLEX IMABS "
       "IMAGINARY IMARGUMENT IMCONJUGATE IMCOS IMCOSH IMCOT IMCSC IMCSCH IMDIV IMEXP IMLN IMLOG10 IMLOG2 "
       "IMPOWER IMREAL IMSEC IMSECH IMSIN IMSINH IMSQRT IMSUB IMTAN",
       {1}},
  };
  return lists;
}

// Compares whole words, so a name that is part of a longer one does not match: ERF is not found
// inside "ERF.PRECISE". The last word has no space after it, so its end is the end of the text.
bool list_names(std::string_view names, std::string_view name) {
  std::size_t pos = 0;
  while (pos <= names.size()) {
    std::size_t end = names.find(' ', pos);
    if (end == std::string_view::npos) end = names.size();
    if (names.substr(pos, end - pos) == name) return true;
    pos = end + 1;
  }
  return false;
}

const std::vector<uint8_t>* refusing_flags(std::string_view name) {
  for (const RefusingList& l : refusing_lists())
    if (list_names(l.names, name)) return &l.flags;
  return nullptr;
}

// The list must not be empty, because back() is read past its end; both callers test that first.
// With {1, 1, 0}, positions 0 and 1 give 1, and position 2 and later give 0.
uint8_t code_at(const std::vector<uint8_t>& codes, std::size_t i) {
  return i < codes.size() ? codes[i] : codes.back();
}

}  // namespace

std::string_view category_name(Category c) {
  const auto i = static_cast<std::size_t>(c);
  return i < kCategoryNames.size() ? kCategoryNames[i] : std::string_view("Unknown");
}

uint8_t FnSpec::kind_at(std::size_t i) const { return kinds.empty() ? kLift : code_at(kinds, i); }

bool FnSpec::rejects_ref_at(std::size_t i) const { return !reject_refs.empty() && code_at(reject_refs, i) == 1; }

FnSpec make_spec(std::string_view name, std::vector<uint8_t> kinds, std::string_view signature,
                 std::string_view description, std::size_t min_args, std::size_t max_args, Handler handler,
                 Category category, bool is_volatile) {
  FnSpec s;
  s.name = name;
  s.kinds = std::move(kinds);
  s.signature = signature;
  s.description = description;
  s.min_args = min_args;
  s.max_args = max_args;
  s.handler = handler;
  s.category = category;
  s.is_volatile = is_volatile;
  return s;
}

Registry build_registry(std::vector<std::vector<FnSpec>> tables) {
  Registry reg;
  std::size_t total = 0;
  for (const auto& t : tables) total += t.size();
  reg.rows.reserve(total);
  for (auto& t : tables)
    for (FnSpec& row : t) reg.rows.push_back(std::move(row));
  // Assigned to every row, so flags set by a category table would be replaced, with an empty list
  // where no name matches.
  for (FnSpec& row : reg.rows) {
    const std::vector<uint8_t>* flags = refusing_flags(row.name);
    row.reject_refs = flags ? *flags : std::vector<uint8_t>{};
  }
  reg.index.reserve(reg.rows.size());
  // The index holds positions rather than pointers, and its keys view the static name texts, so a
  // Registry can be moved without breaking it.
  for (std::size_t i = 0; i < reg.rows.size(); ++i) reg.index.emplace(reg.rows[i].name, i);  // first row wins
  return reg;
}

const Registry& registry() {
  static const Registry reg = [] {
    std::vector<std::vector<FnSpec>> tables;
    tables.reserve(11);
    // The order of the tables matters: when two of them define the same name, the row from the
    // earlier table is the one found.
    tables.push_back(math::specs());
    tables.push_back(stat::specs());
    tables.push_back(ets::specs());
    tables.push_back(text::specs());
    tables.push_back(date::specs());
    tables.push_back(lookups::specs());
    tables.push_back(dynamic::specs());
    tables.push_back(financial::specs());
    tables.push_back(info::specs());
    tables.push_back(engineering::specs());
    tables.push_back(database::specs());
    return build_registry(std::move(tables));
  }();
  return reg;
}

std::span<const FnSpec> all() { return registry().rows; }

std::string normalize_name(std::string_view name) {
  std::string s = quarn_core::unicode::ascii_upper(quarn_core::unicode::trim(name));
  // Both prefixes may stand one after the other; the name is not trimmed
  // again after them.
  std::string_view rest = s;
  while (rest.size() >= 6 && (rest.starts_with("_XLFN.") || rest.starts_with("_XLWS."))) rest.remove_prefix(6);
  // Copied out, since the view points into the local string. "_xlfn._xlws.sort" comes out as
  // "SORT".
  return std::string(rest);
}

const FnSpec* lookup_in(const Registry& reg, std::string_view name) {
  const std::string key = normalize_name(name);
  // A blank name, or one made of prefixes alone such as "_xlfn.", names no function.
  if (key.empty()) return nullptr;
  const auto it = reg.index.find(key);
  // The pointer refers into reg.rows, so it is good for as long as that registry lives and its
  // rows are not changed.
  return it == reg.index.end() ? nullptr : &reg.rows[it->second];
}

const FnSpec* lookup(std::string_view name) { return lookup_in(registry(), name); }

Value call(const FnSpec& spec, std::span<const Arg> args, CallContext& ctx) {
  // Tested before lifting, so that handlers can index up to min_args without checking the count
  // again.
  if (!spec.accepts(args.size())) return Value::error(CellError::Value);
  return lift::call_lifted(spec, args, ctx);
}

}  // namespace quarn_functions
