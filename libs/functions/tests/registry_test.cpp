/*
 * Checks how a function registry is built from several tables, how names are looked up in it, and
 * how a call is screened before its handler runs. Most registry tests share one small registry,
 * built on first use from rows with stub handlers; a test looks up a row, passes it to call with
 * made-up arguments and compares the resulting value. The stubs count their runs in a shared
 * counter, which a test must reset before relying on it. The last test applies general rules to
 * the system's own registry instead.
 */
#include "functions/registry.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "fn_test_support.h"
#include "functions/util.h"

namespace registry_test {
namespace {

using namespace fn_test;
using quarn_functions::build_registry;
constexpr auto kD1900 = quarn_core::DateSystem::D1900;
using quarn_functions::Category;
using quarn_functions::FnSpec;
using quarn_functions::kAnyArgs;
using quarn_functions::Registry;
namespace util = quarn_functions::util;

// Shared by both stub handlers and not reset between tests. A count that stays at 0 shows that
// call refused the arguments itself instead of passing on an error from the handler.
int g_calls = 0;

// Adds up whatever util::numbers collects from all arguments, so the result shows which values
// reached the handler. A collection error becomes the result.
Value sum_handler(std::span<const Arg> args, quarn_functions::CallContext&) {
  ++g_calls;
  auto xs = util::numbers(args, kD1900);
  if (!xs) return util::finish(xs.error());
  // Negative zero is the neutral start for a sum: -0.0 + -0.0 stays -0.0, while a start of +0.0
  // would lose the sign.
  double s = -0.0;
  for (double x : *xs) s += x;
  return util::finish(s);
}

// Returns the first argument and ignores the others, so a lifted call gives back its first
// argument cell by cell.
Value first_handler(std::span<const Arg> args, quarn_functions::CallContext&) {
  ++g_calls;
  return util::finish(util::num(args, 0));
}

// The bounds lo and hi are both inclusive. A kind of 1 marks a position where an array is lifted,
// one call per element; 0 marks one that takes the array whole. Further positions use the last
// kind, as SUM's single 0 does.
FnSpec make_row(std::string_view name, std::vector<uint8_t> kinds, std::size_t lo, std::size_t hi,
           quarn_functions::Handler h = first_handler) {
  FnSpec s;
  s.name = name;
  s.kinds = std::move(kinds);
  s.signature = name;
  s.description = "Test row.";
  s.min_args = lo;
  s.max_args = hi;
  s.handler = h;
  return s;
}

// A registry shaped like the real one: several tables, reference-refusing
// names, a duplicate name in a later table.
const Registry& test_registry() {
  // Built once, on the first call, and kept until the program ends, so tests may hold pointers to
  // rows and compare their addresses.
  static const Registry reg = [] {
    std::vector<std::vector<FnSpec>> tables(3);
    tables[0].push_back(make_row("SUM", {0}, 1, kAnyArgs, sum_handler));
    tables[0].push_back(make_row("PI", {1}, 0, 0));
    tables[0].push_back(make_row("COUNTIF", {0, 1}, 2, 2));
    tables[0].push_back(make_row("SERIESSUM", {1, 1, 1, 0}, 4, 4));
    tables[1].push_back(make_row("EOMONTH", {1}, 2, 2));
    tables[1].push_back(make_row("WORKDAY", {1, 1, 0}, 2, 3, sum_handler));
    tables[1].push_back(make_row("SORT", {0}, 1, 4));
    tables[2].push_back(make_row("XIRR", {0, 0, 1}, 2, 3));
    tables[2].push_back(make_row("BITAND", {1}, 2, 2));
    tables[2].push_back(make_row("IMSUB", {1}, 2, 2));
    // Differs from the first SUM in kinds, argument bounds and handler. If lookup chose this row,
    // any SUM call with arguments would be refused.
    FnSpec dup = make_row("SUM", {1}, 0, 0);
    dup.description = "Second SUM.";
    tables[2].push_back(dup);
    return build_registry(std::move(tables));
  }();
  return reg;
}

TEST(RegistryBuild, KeepsTableOrderAndFirstNameWins) {
  const Registry& reg = test_registry();
  ASSERT_EQ(reg.rows.size(), 11u);
  EXPECT_EQ(reg.rows.front().name, "SUM");
  // The first table holds four rows, so index 4 is the first row of the second table.
  EXPECT_EQ(reg.rows[4].name, "EOMONTH");
  EXPECT_EQ(reg.rows.back().name, "SUM");
  const FnSpec* sum = quarn_functions::lookup_in(reg, "SUM");
  ASSERT_NE(sum, nullptr);
  // Compares addresses because both SUM rows carry the same name.
  EXPECT_EQ(sum, &reg.rows.front());
  // The later SUM stays among the 11 rows but gets no index entry, which leaves 10 names.
  EXPECT_EQ(reg.index.size(), 10u);
}

// EOMONTH and BITAND are made with the same kinds, yet only EOMONTH gets flags: refusal depends on
// the name, not on the kinds alone.
TEST(RegistryBuild, ReferenceRefusingFlags) {
  const Registry& reg = test_registry();
  struct Case {
    const char* name;
    std::vector<uint8_t> flags;
  };
  const std::vector<Case> cases = {
      {"EOMONTH", {1}},  {"WORKDAY", {1, 1, 0}}, {"XIRR", {0, 0, 1}}, {"SERIESSUM", {1, 1, 1, 0}},
      {"IMSUB", {1}},    {"BITAND", {}},         {"SUM", {}},         {"SORT", {}},
  };
  for (const Case& c : cases) {
    const FnSpec* s = quarn_functions::lookup_in(reg, c.name);
    ASSERT_NE(s, nullptr) << c.name;
    EXPECT_EQ(s->reject_refs, c.flags) << c.name;
  }
  // The last flag repeats for later positions.
  const FnSpec* wd = quarn_functions::lookup_in(reg, "WORKDAY");
  // WORKDAY's flags are {1, 1, 0}, so position 7 reads the final 0, while EOMONTH's single 1 also
  // covers position 5. An empty list refuses nothing.
  EXPECT_TRUE(wd->rejects_ref_at(0));
  EXPECT_FALSE(wd->rejects_ref_at(2));
  EXPECT_FALSE(wd->rejects_ref_at(7));
  EXPECT_TRUE(quarn_functions::lookup_in(reg, "EOMONTH")->rejects_ref_at(5));
  EXPECT_FALSE(quarn_functions::lookup_in(reg, "SUM")->rejects_ref_at(0));
}

TEST(RegistryLookup, NameForms) {
  const Registry& reg = test_registry();
  struct Case {
    // A std::string, so that the last case can hold an embedded NUL; a plain C string would end
    // before it and match SUM.
    std::string name;
    const char* want;  // null: none
  };
  const std::vector<Case> cases = {
      {"SUM", "SUM"},
      {"sum", "SUM"},
      {"SuM", "SUM"},
      {"  sum\t", "SUM"},
      {"\u00a0sum\u3000", "SUM"},  // Unicode white space
      {"_xlfn.SUM", "SUM"},
      {"_XlFn.sum", "SUM"},
      {"_XLFN._XLWS.SORT", "SORT"},
      {"_xlws._xlfn.sort", "SORT"},
      {"_XLFN._XLFN.SORT", "SORT"},
      {"_XLFN. SUM", nullptr},  // the space after the prefix is not trimmed
      {"_XLFN.", nullptr},
      {"_XLFN", nullptr},
      {"", nullptr},
      {"   ", nullptr},
      {"SUMX", nullptr},
      {"S UM", nullptr},
      {"\xff\xfe", nullptr},
      {std::string("SUM\0", 4), nullptr},
  };
  for (const Case& c : cases) {
    const FnSpec* s = quarn_functions::lookup_in(reg, c.name);
    if (c.want == nullptr) {
      EXPECT_EQ(s, nullptr) << c.name;
    } else {
      ASSERT_NE(s, nullptr) << c.name;
      EXPECT_EQ(s->name, c.want) << c.name;
    }
  }
  // The sharp s must survive upper-casing as one character, not become SS.
  EXPECT_EQ(quarn_functions::normalize_name(" _xlfn.ß "), "ß");
}

TEST(RegistryCall, ArgumentCounts) {
  const Registry& reg = test_registry();
  FixedCtx ctx;
  const FnSpec& sum = *quarn_functions::lookup_in(reg, "SUM");
  // 255 arguments of 2 add up to 510. One more exceeds the limit that kAnyArgs stands for.
  std::vector<Arg> args(255, val(num(2)));
  EXPECT_EQ(quarn_functions::call(sum, args, ctx), num(510));
  args.push_back(val(num(2)));
  // The successful call above has already raised the counter.
  g_calls = 0;
  EXPECT_EQ(quarn_functions::call(sum, args, ctx), err(CellError::Value));
  EXPECT_EQ(g_calls, 0);
  EXPECT_EQ(quarn_functions::call(sum, {}, ctx), err(CellError::Value));

  const FnSpec& countif = *quarn_functions::lookup_in(reg, "COUNTIF");
  const std::vector<Arg> one = {val(num(1))};
  EXPECT_EQ(quarn_functions::call(countif, one, ctx), err(CellError::Value));
  // Still 0, so neither the empty SUM call nor the short COUNTIF call reached a handler.
  EXPECT_EQ(g_calls, 0);

  EXPECT_TRUE(quarn_functions::lookup_in(reg, "PI")->accepts(0));
  EXPECT_FALSE(quarn_functions::lookup_in(reg, "PI")->accepts(1));
  EXPECT_FALSE(sum.accepts(0));
  EXPECT_TRUE(sum.accepts(255));
  EXPECT_FALSE(sum.accepts(256));
}

TEST(RegistryCall, ReferenceRefusal) {
  const Registry& reg = test_registry();
  FixedCtx ctx;
  const FnSpec& eomonth = *quarn_functions::lookup_in(reg, "EOMONTH");
  // A two-cell reference is refused; the same values written as an array lift.
  std::vector<Arg> a = {ref(col({44000, 44100})), val(num(0))};
  EXPECT_EQ(quarn_functions::call(eomonth, a, ctx), err(CellError::Value));
  a[0] = val(row({44000, 44100}));
  // The handler runs once per element, with the single 0 reused for each, and the row shape is
  // kept.
  EXPECT_EQ(quarn_functions::call(eomonth, a, ctx), row({44000, 44100}));
  // A one-cell reference arrives as a single value (or a 1 x 1 array).
  a[0] = ref(num(44000));
  EXPECT_EQ(quarn_functions::call(eomonth, a, ctx), num(44000));
  a[0] = ref(arr(1, 1, {num(44000)}));
  EXPECT_EQ(quarn_functions::call(eomonth, a, ctx), num(44000));

  // WORKDAY takes its holidays from a range.
  const FnSpec& workday = *quarn_functions::lookup_in(reg, "WORKDAY");
  std::vector<Arg> w = {ref(num(44000)), val(num(5)), ref(col({44001, 44002}))};
  // The holidays have kind 0 and arrive whole, so one run adds everything: 132008.
  EXPECT_EQ(quarn_functions::call(workday, w, ctx), num(44000 + 5 + 44001 + 44002));
  w[1] = ref(col({1, 2}));
  EXPECT_EQ(quarn_functions::call(workday, w, ctx), err(CellError::Value));
  w[1] = val(col({1, 2}));  // written as an array: lifted, not refused
  EXPECT_EQ(quarn_functions::call(workday, w, ctx), col({44000 + 1 + 44001 + 44002, 44000 + 2 + 44001 + 44002}));
}

TEST(CategoryTest, Names) {
  const std::vector<std::string_view> names = {"Financial",   "Logical",       "Text",     "DateTime", "Lookup",
                                               "MathTrig",    "Statistical",   "Engineering", "Information",
                                               "Database",    "Compatibility", "Web",      "Cube",     "AddIn"};
  // Stops the test before the loop if the list and the enum differ in length. The names must stand
  // in the order of the enum's values.
  ASSERT_EQ(names.size(), quarn_functions::kCategoryCount);
  for (std::size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(quarn_functions::category_name(static_cast<Category>(i)), names[i]);
}

TEST(CtxTest, DefaultsOfTheOptionalOperations) {
  FixedCtx ctx;
  const Value db = arr(2, 1, {txt("Field"), num(1)});
  // An operation that the context does not provide answers with no value at all, which callers can
  // tell from a cell error.
  EXPECT_EQ(ctx.computed_criterion(1, 0, db.as_array(), 1), std::nullopt);
  EXPECT_FALSE(ctx.has_lambda());
  EXPECT_EQ(ctx.call_lambda(num(1)), std::nullopt);
}

// Invariants of the system's registry, whatever the tables hold: every row
// is well formed and reachable by its name, and no name repeats.
TEST(SystemRegistry, RowsAreWellFormedAndReachable) {
  const auto rows = quarn_functions::all();
  EXPECT_EQ(rows.data(), quarn_functions::registry().rows.data());  // built once
  std::set<std::string_view> seen;
  // Must bind by reference: the lookup check below compares the address of the row itself.
  for (const FnSpec& s : rows) {
    EXPECT_TRUE(seen.insert(s.name).second) << "duplicate " << s.name;
    EXPECT_FALSE(s.kinds.empty()) << s.name;
    for (uint8_t k : s.kinds) EXPECT_LE(k, 1) << s.name;
    EXPECT_LE(s.min_args, s.max_args) << s.name;
    EXPECT_NE(s.handler, nullptr) << s.name;
    // Lookup searches by the normalized name, so a row stored in any other form could not be
    // found.
    EXPECT_EQ(quarn_functions::normalize_name(s.name), s.name) << "name not in upper case: " << s.name;
    EXPECT_EQ(quarn_functions::lookup(s.name), &s) << s.name;
    EXPECT_FALSE(s.signature.empty()) << s.name;
    EXPECT_FALSE(s.description.empty()) << s.name;
  }
  EXPECT_EQ(quarn_functions::lookup(""), nullptr);
}

}  // namespace
}  // namespace registry_test
