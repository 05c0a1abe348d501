/*
 * Exercises lift::call_lifted, which runs a handler once per cell when an array arrives where a
 * single value is wanted, and the util helpers that handlers use to read arguments and finish
 * results. A lifting test builds an FnSpec with spec, hands it to call_lifted, mostly through
 * call, and compares the returned Value with the expected one. The number handlers here read
 * through util::num and answer through util::finish, so the lifting results also depend on those
 * two. They share one run counter, which a test resets before proving that a refused call never
 * reached its handler. The later tests call the util helpers directly.
 */
#include "functions/lift.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "fn_test_support.h"
#include "functions/util.h"

namespace lift_test {
namespace {

using namespace fn_test;
using quarn_functions::FnSpec;
using quarn_functions::kAnyArgs;
namespace util = quarn_functions::util;
namespace lift = quarn_functions::lift;
// The gathering helpers numbers and numbers_a take the date system as an argument, unlike
// util::num, which uses the one in force on its thread.
constexpr auto kD1900 = quarn_core::DateSystem::D1900;

// Counts runs of abs_handler and add_handler; the other two handlers leave it alone. It keeps its
// value from one test to the next, so a test that checks it must set it to 0 first.
int g_lift_calls = 0;

// A failed read is returned as an error value, not thrown, so one bad cell becomes an error in
// that cell while its neighbours are still computed.
Value abs_handler(std::span<const Arg> args, quarn_functions::CallContext&) {
  ++g_lift_calls;
  auto x = util::num(args, 0);
  if (!x) return util::finish(x.error());
  return util::finish(std::fabs(*x));
}

// Reads the arguments in order and stops at the first failure, so of two bad arguments the first
// one's error is returned.
Value add_handler(std::span<const Arg> args, quarn_functions::CallContext&) {
  ++g_lift_calls;
  auto a = util::num(args, 0);
  if (!a) return util::finish(a.error());
  auto b = util::num(args, 1);
  if (!b) return util::finish(b.error());
  return util::finish(*a + *b);
}

// Reports what it was handed: "<from_ref>:<kind>" per argument.
Value echo_handler(std::span<const Arg> args, quarn_functions::CallContext&) {
  // Kinds are written as their enum numbers. The expected texts below rest on 0 for Empty, 1
  // number, 2 text, 3 logical, 4 error and 5 array, so reordering that enum breaks them.
  std::string s;
  for (const Arg& a : args) {
    s += a.from_ref ? 'r' : 'v';
    s += std::to_string(static_cast<int>(a.value.kind()));
  }
  return Value::text(s);
}

// Needs at least one argument. The trailing 99 shows whether the caller kept the whole array or
// just its first element.
Value array_handler(std::span<const Arg> args, quarn_functions::CallContext&) {
  return arr(1, 2, {args[0].value, num(99)});
}

// Kind code 1 marks a position to be lifted and 0 one handed over whole. The argument count is
// left open so that the count check stays out of the way unless a test narrows it.
FnSpec spec(std::string_view name, std::vector<uint8_t> kinds, quarn_functions::Handler h) {
  FnSpec s;
  s.name = name;
  s.kinds = std::move(kinds);
  s.min_args = 0;
  s.max_args = kAnyArgs;
  s.handler = h;
  return s;
}

// A fresh FixedCtx per call keeps context state from leaking between expectations. A test that
// needs another date system calls call_lifted with its own context.
Value call(const FnSpec& s, std::vector<Arg> args) {
  FixedCtx ctx;
  return lift::call_lifted(s, args, ctx);
}

TEST(Lift, ElementWiseAndSingleCell) {
  const FnSpec abs = spec("ABS", {1}, abs_handler);
  EXPECT_EQ(call(abs, {val(arr(2, 2, {num(-1), num(2), num(-3), num(4)}))}),
            arr(2, 2, {num(1), num(2), num(3), num(4)}));
  // A 1 x 1 array gives the plain value.
  EXPECT_EQ(call(abs, {val(arr(1, 1, {num(-1)}))}), num(1));
  EXPECT_EQ(call(abs, {val(num(-5))}), num(5));
  // Errors inside the array stay per cell.
  EXPECT_EQ(call(abs, {val(row({-1, 0}))}), row({1, 0}));
  EXPECT_EQ(call(abs, {val(arr(1, 2, {err(CellError::Div0), num(-2)}))}),
            arr(1, 2, {err(CellError::Div0), num(2)}));
}

// The result takes the largest row count and the largest column count among the lifted arguments,
// and an argument with a single row or column repeats along that side. Row {1,2,3} against column
// {10,20} gives 2 x 3, whose last cell is 3 + 20 = 23. In the 2 x 2 against 3 x 1 case the column
// repeats sideways, so the second row is 3 + 20 and 4 + 20.
TEST(Lift, Broadcasting) {
  const FnSpec add = spec("ADD", {1}, add_handler);
  // Row against column: the full 2 x 3 cross.
  EXPECT_EQ(call(add, {val(row({1, 2, 3})), val(col({10, 20}))}), arr(2, 3,
                                                                      {num(11), num(12), num(13), num(21), num(22),
                                                                       num(23)}));
  // Two rows of different length: the missing cell reads #N/A.
  EXPECT_EQ(call(add, {val(row({1, 2, 3})), val(row({10, 20}))}),
            arr(1, 3, {num(11), num(22), err(CellError::NA)}));
  // A single value is passed to every cell.
  EXPECT_EQ(call(add, {val(row({1, 2})), val(num(5))}), row({6, 7}));
  // A 2 x 2 against a 3 x 1: rows beyond the first array give #N/A there.
  EXPECT_EQ(call(add, {val(arr(2, 2, {num(1), num(2), num(3), num(4)})), val(col({10, 20, 30}))}),
            arr(3, 2, {num(11), num(12), num(23), num(24), err(CellError::NA), err(CellError::NA)}));
}

TEST(Lift, WholeArgumentsAndFlags) {
  // Position 0 whole, position 1 lifted; the flag stays on each element.
  const FnSpec echo = spec("ECHO", {0, 1}, echo_handler);
  // The first argument stays an array (r5) in both cells, while the second is split into its text
  // (r2) and its logical (r3). If splitting lost from_ref, helpers that treat references
  // differently would change their answers.
  EXPECT_EQ(call(echo, {ref(row({1, 2})), ref(arr(1, 2, {txt("a"), boolean(true)}))}),
            arr(1, 2, {txt("r5r2"), txt("r5r3")}));
  // A nested array element is handed over as its first element.
  const Value nested = arr(1, 2, {arr(1, 2, {num(7), num(8)}), Value::array(Array::unchecked(0, 0, {}))});
  // The second element is an empty array, whose first element reads as Empty, hence kind 0 and not
  // an error.
  EXPECT_EQ(call(echo, {val(num(0)), val(nested)}), arr(1, 2, {txt("v1v1"), txt("v1v0")}));
  // Elements missing from an array shorter than its shape read #N/A.
  const Value short_data = Value::array(Array::unchecked(1, 2, {num(1)}));
  EXPECT_EQ(call(echo, {val(num(0)), val(short_data)}), arr(1, 2, {txt("v1v1"), txt("v1v4")}));
  // The last kind code repeats.
  const FnSpec lifted_tail = spec("ECHO", {0, 1}, echo_handler);
  // Three arguments meet two codes, so the third takes code 1 and is split. Passed whole, it would
  // give the single text v1v1v5.
  EXPECT_EQ(call(lifted_tail, {val(num(0)), val(num(0)), val(row({1, 2}))}),
            arr(1, 2, {txt("v1v1v1"), txt("v1v1v1")}));
}

TEST(Lift, HandlerArraysGiveTheirFirstElement) {
  const FnSpec f = spec("F", {1}, array_handler);
  // The handler returns {1,99} and then {2,99}; each result cell keeps the 1 or the 2 and the 99
  // is dropped.
  EXPECT_EQ(call(f, {val(row({1, 2}))}), row({1, 2}));
  // Unlifted, the handler's array is the result.
  EXPECT_EQ(call(f, {val(num(1))}), arr(1, 2, {num(1), num(99)}));
}

TEST(Lift, ShapeLimits) {
  const FnSpec add = spec("ADD", {1}, add_handler);
  // Reset once for the three calls below, so the zero check at the end covers them together.
  g_lift_calls = 0;
  // An empty array at a lifted position.
  EXPECT_EQ(call(add, {val(Value::array(Array::unchecked(0, 0, {}))), val(num(1))}), err(CellError::Calc));
  // 4,000 x 3,000 cells exceed the limit: nothing is evaluated.
  std::vector<double> rows(4000, 1), cols(3000, 1);
  // The arguments hold only 7,000 values but ask for 12,000,000 cells, so the limit has to be
  // applied to the result shape and not to the inputs.
  EXPECT_EQ(call(add, {val(col(rows)), val(row(cols))}), err(CellError::Num));
  // An oversized shape whose data is short must not be trusted either.
  const Value huge = Value::array(Array::unchecked(std::numeric_limits<std::size_t>::max() / 2, 3, {num(1)}));
  // Half the size_t range times 3 does not fit in size_t, so a plain product would wrap round. The
  // refusal cannot rest on that product, nor on the single stored value.
  EXPECT_EQ(call(add, {val(huge), val(num(1))}), err(CellError::Num));
  EXPECT_EQ(g_lift_calls, 0);
}

TEST(Lift, LookupProductGuard) {
  // 1,000 x 1,000 lifted cells against a 600-long whole argument.
  std::vector<double> thousand(1000, 1), six_hundred(600, 1);
  // The two lifted arguments span 1,000,000 cells. Searching 600 values for each makes 600,000,000
  // steps, which is why the guard weighs cells times table length and not the cells alone.
  const std::vector<Arg> args = {val(col(thousand)), val(row(six_hundred)), val(row(thousand))};
  g_lift_calls = 0;
  EXPECT_EQ(call(spec("MATCH", {1, 0, 1}, add_handler), args), err(CellError::Num));
  EXPECT_EQ(g_lift_calls, 0);
  // Other names have no such guard; a shorter whole argument passes.
  const std::vector<Arg> small = {val(col({1, 2})), val(row(six_hundred))};
  // Here the product is only 2 x 600. add_handler reads the whole row through util::num, which
  // takes its first element 1, so {1,2} becomes {2,3}.
  EXPECT_EQ(call(spec("MATCH", {1, 0}, add_handler), small), col({2, 3}));
  EXPECT_EQ(call(spec("NOTLOOKUP", {1, 0}, add_handler), small), col({2, 3}));
}

TEST(Lift, ReferenceRefusalBeforeLifting) {
  FnSpec f = spec("F", {1}, abs_handler);
  // Refuses a reference to several cells at the first position. The same values passed as an array
  // still lift, and a one-cell reference still reads as its value. The refusal is one #VALUE! for
  // the call, not one per cell.
  f.reject_refs = {1};
  EXPECT_EQ(call(f, {ref(row({-1, -2}))}), err(CellError::Value));
  EXPECT_EQ(call(f, {val(row({-1, -2}))}), row({1, 2}));
  EXPECT_EQ(call(f, {ref(arr(1, 1, {num(-3)}))}), num(3));
}

TEST(Lift, CountOutsideTheRowIsRefused) {
  FnSpec f = spec("F", {1}, abs_handler);
  f.min_args = 1;
  f.max_args = 1;
  // The counter is what tells a refusal from a handler's own error: abs_handler without arguments
  // would also give #VALUE!, through util::num.
  g_lift_calls = 0;
  EXPECT_EQ(call(f, {}), err(CellError::Value));
  EXPECT_EQ(call(f, {val(num(1)), val(num(2))}), err(CellError::Value));
  EXPECT_EQ(g_lift_calls, 0);
}

// --- Readers ---------------------------------------------------------------------

TEST(UtilReaders, Num) {
  struct Case {
    Value v;
    Value want;  // a number or an error
  };
  // An array reads as its first element, and this repeats through nesting: the last row goes
  // through the inner array to the text and gives 7. An empty array reads as Empty and therefore
  // as 0.
  const std::vector<Case> cases = {
      {boolean(true), num(1)},
      {boolean(false), num(0)},
      {empty(), num(0)},
      {num(-2.5), num(-2.5)},
      {txt(" 12% "), num(0.12)},
      {txt("$1,234.50"), num(1234.5)},
      {txt("1/1/1900"), num(1)},
      {txt("abc"), err(CellError::Value)},
      {txt(""), err(CellError::Value)},
      {err(CellError::NA), err(CellError::NA)},
      {Value::array(Array::unchecked(0, 0, {})), num(0)},
      {arr(1, 1, {err(CellError::Div0)}), err(CellError::Div0)},
      {arr(1, 2, {arr(1, 1, {txt("7")}), num(1)}), num(7)},
  };
  for (const Case& c : cases) {
    const std::vector<Arg> args = {val(c.v)};
    auto got = util::num(args, 0);
    if (c.want.is_error()) {
      // ASSERT leaves the test at once, because error() on the next line is valid only when got
      // holds an error. The other branch guards its dereference the same way.
      ASSERT_FALSE(got) << c.v.display();
      EXPECT_EQ(got.error(), c.want.as_error());
    } else {
      ASSERT_TRUE(got) << c.v.display();
      // Tolerates a few units in the last place, since turning 12% into a fraction may round
      // differently from the literal 0.12.
      EXPECT_DOUBLE_EQ(*got, c.want.as_number()) << c.v.display();
    }
  }
  const std::vector<Arg> none;
  EXPECT_EQ(util::num(none, 0).error(), CellError::Value);
  // Written empty: given, reads 0; absent: the default.
  const std::vector<Arg> omitted = {val(empty())};
  EXPECT_EQ(*util::opt_num(omitted, 0, 7), 0);
  EXPECT_EQ(*util::opt_num(none, 0, 7), 7);
  // given is stricter than opt_num: an Empty passed by value does not count, though opt_num read
  // it as 0 and not as the default. An Empty that came through a reference does count.
  EXPECT_FALSE(util::given(omitted, 0));
  EXPECT_TRUE(util::given(std::vector<Arg>{ref(empty())}, 0));
  EXPECT_FALSE(util::given(none, 0));
}

// A handler reads a date text in its context's date system, lifted or
// not; the setting ends with the call, an inner one gives way to the outer
// one again, and it holds on its own thread only.
TEST(UtilReaders, DateTextsInTheCallersDateSystem) {
  struct Ctx1904 final : FixedCtx {
    quarn_core::DateSystem date_system() override { return quarn_core::DateSystem::D1904; }
  };
  const FnSpec abs = spec("ABS", {1}, abs_handler);
  Ctx1904 ctx;
  const std::vector<Arg> one = {val(txt("1904-01-02"))};
  // 1904-01-01 is day 0 in the 1904 system and day 1462 in the 1900 system, so the next day reads
  // 1 here and 1463 further down.
  EXPECT_EQ(lift::call_lifted(abs, one, ctx), num(1));
  const std::vector<Arg> two = {val(arr(1, 2, {txt("1904-01-02"), txt("1904-01-03")}))};
  EXPECT_EQ(lift::call_lifted(abs, two, ctx), row({1, 2}));
  EXPECT_EQ(call(abs, one), num(1463));
  {
    // Sets the date system for reads on this thread until the block ends.
    const util::DatesIn dates(quarn_core::DateSystem::D1904);
    EXPECT_EQ(*util::array_numbers(txt("1904-01-02")), std::vector<double>({1}));
    // call brings a FixedCtx, so the 1900 system applies inside it. The read after it must give 1
    // again, which shows that the inner setting was undone.
    EXPECT_EQ(call(abs, one), num(1463));
    EXPECT_EQ(*util::num(one, 0), 1);
    // Another thread's calculation reads in its own date system meanwhile.
    double elsewhere = 0;
    // The lambda writes elsewhere without a lock; the join before the read is what keeps the two
    // threads from racing.
    std::thread other([&] { elsewhere = *util::num(one, 0); });
    other.join();
    EXPECT_EQ(elsewhere, 1463);
  }
  EXPECT_EQ(*util::num(one, 0), 1463);
}

TEST(UtilReaders, IntegerTextBool) {
  // 2^53: up to here a double holds every whole number exactly. integer accepts this bound and
  // refuses its double.
  const double two53 = 9007199254740992.0;
  const std::vector<Arg> args = {val(num(-2.7)),       val(num(two53)),       val(num(two53 * 2)),
                                 val(num(INFINITY)),   val(num(NAN)),         val(txt("x")),
                                 val(num(1234.5)),     val(boolean(true)),    val(arr(1, 1, {txt("true")})),
                                 val(txt("maybe")),    val(err(CellError::Ref))};
  // Cuts toward zero; rounding down would give -3.
  EXPECT_EQ(*util::integer(args, 0), -2);
  EXPECT_EQ(*util::integer(args, 1), 9007199254740992);
  // A number that cannot become an integer, being too large, infinite or NaN, gives #NUM!, while
  // text that is no number gives #VALUE!.
  EXPECT_EQ(util::integer(args, 2).error(), CellError::Num);
  EXPECT_EQ(util::integer(args, 3).error(), CellError::Num);
  EXPECT_EQ(util::integer(args, 4).error(), CellError::Num);
  EXPECT_EQ(util::integer(args, 5).error(), CellError::Value);
  // Index 20 lies past the eleven arguments and stands for one left out: a plain read gives
  // #VALUE!, an opt_ read its default.
  EXPECT_EQ(util::integer(args, 20).error(), CellError::Value);
  EXPECT_EQ(*util::opt_integer(args, 20, 3), 3);

  EXPECT_EQ(*util::text(args, 6), "1234.5");
  EXPECT_EQ(*util::text(args, 7), "TRUE");
  EXPECT_EQ(*util::text(std::vector<Arg>{val(empty())}, 0), "");
  EXPECT_EQ(util::text(args, 10).error(), CellError::Ref);
  EXPECT_EQ(util::text(args, 20).error(), CellError::Value);

  // The one-cell array is unwrapped and its lower-case text still reads as TRUE. In the next check
  // -2.7 is true because it is not 0.
  EXPECT_TRUE(*util::boolean(args, 8));
  EXPECT_TRUE(*util::boolean(args, 0));
  EXPECT_EQ(util::boolean(args, 9).error(), CellError::Value);
  EXPECT_FALSE(*util::boolean(std::vector<Arg>{val(empty())}, 0));
  EXPECT_TRUE(*util::opt_bool(args, 20, true));
}

TEST(UtilValues, ScalarArrayViewFlatten) {
  EXPECT_EQ(util::scalar(row({4, 5})), num(4));
  EXPECT_EQ(util::scalar(Value::array(Array::unchecked(0, 0, {}))), empty());
  const Value a = row({1, 2});
  const util::ArrayView va = util::as_array(a);
  EXPECT_FALSE(va.single());
  EXPECT_EQ(&va.array(), &a.as_array());  // shared, not copied
  // The temporary Empty ends with this statement while the view is read further down, so a single
  // value has to live in the view itself.
  const util::ArrayView vs = util::as_array(empty());
  EXPECT_TRUE(vs.single());
  EXPECT_EQ(vs.rows(), 1u);
  EXPECT_EQ(vs.cols(), 1u);
  EXPECT_EQ(*vs.at(0, 0), empty());
  EXPECT_EQ(vs.at(0, 1), nullptr);

  const std::vector<Arg> args = {val(num(1)), ref(arr(1, 2, {txt("a"), row({9})})), val(empty())};
  // 1 + 2 + 1 values: the array is spread out, and the Empty keeps its place instead of being
  // dropped.
  const std::vector<Value> flat = util::flatten(args);
  ASSERT_EQ(flat.size(), 4u);
  EXPECT_EQ(flat[1], txt("a"));
  EXPECT_EQ(flat[2], row({9}));  // one level only
  EXPECT_EQ(flat[3], empty());
}

TEST(UtilValues, ArrayVal) {
  EXPECT_EQ(*util::array_val(1, 2, {num(1), num(2)}), row({1, 2}));
  EXPECT_EQ(util::array_val(0, 2, {}).error(), CellError::Calc);
  EXPECT_EQ(util::array_val(2, 2, {num(1)}).error(), CellError::Calc);
  // The size is judged before the data: with no values supplied this would otherwise be a count
  // mismatch and give #CALC!.
  EXPECT_EQ(util::array_val(10'000'001, 1, {}).error(), CellError::Num);
  EXPECT_EQ(util::array_val(std::numeric_limits<std::size_t>::max(), 2, {}).error(), CellError::Num);
}

TEST(UtilValues, Finish) {
  const Value z = util::finish(util::Outcome(num(-0.0)));
  ASSERT_TRUE(z.is_number());
  // -0.0 compares equal to 0, so only the sign bit can show that finish removed the minus.
  EXPECT_FALSE(std::signbit(z.as_number()));
  EXPECT_EQ(util::finish(-0.0), num(0));
  EXPECT_FALSE(std::signbit(util::finish(-0.0).as_number()));
  EXPECT_EQ(util::finish(INFINITY), err(CellError::Num));
  EXPECT_EQ(util::finish(util::Outcome(num(NAN))), err(CellError::Num));
  EXPECT_EQ(util::finish(util::Num(std::unexpected(CellError::NA))), err(CellError::NA));
  EXPECT_EQ(util::finish(CellError::Div0), err(CellError::Div0));
  EXPECT_EQ(util::finish(std::expected<bool, CellError>(true)), boolean(true));

  EXPECT_EQ(util::finish(util::Outcome(txt(std::string(32768, 'x')))), err(CellError::Value));
  EXPECT_EQ(util::finish(util::Outcome(txt(std::string(32767, 'x')))), txt(std::string(32767, 'x')));
  // Characters are counted, not bytes.
  std::string wide;
  // Two bytes but one character in UTF-8: the finished text has 65,534 bytes and 32,767
  // characters, exactly at the limit.
  for (int i = 0; i < 32767; ++i) wide += "\xc3\xa9";
  EXPECT_EQ(util::finish(util::Outcome(txt(wide))), txt(wide));
  EXPECT_EQ(util::finish(std::expected<std::string, CellError>(wide + "\xc3\xa9")), err(CellError::Value));
  // Array elements are not inspected.
  const Value a = arr(1, 1, {num(INFINITY)});
  EXPECT_TRUE(util::finish(util::Outcome(a)).is_array());
}

TEST(UtilGather, NumbersByOrigin) {
  // One-cell references holding 1, the text 2 and TRUE.
  const std::vector<Arg> refs = {ref(num(1)), ref(txt("2")), ref(boolean(true))};
  const std::vector<Arg> direct = {val(num(1)), val(txt("2")), val(boolean(true))};
  // Behind a reference only real numbers count, so the text 2 and TRUE are skipped. Passed
  // directly, both are converted. The A form keeps them behind references as well, text as 0 and
  // TRUE as 1.
  EXPECT_EQ(*util::numbers(refs, kD1900), std::vector<double>({1}));
  EXPECT_EQ(*util::numbers(direct, kD1900), std::vector<double>({1, 2, 1}));
  EXPECT_EQ(*util::numbers_a(refs, kD1900), std::vector<double>({1, 0, 1}));
  EXPECT_EQ(*util::numbers_a(direct, kD1900), std::vector<double>({1, 2, 1}));
  EXPECT_EQ(util::numbers(std::vector<Arg>{val(txt("x"))}, kD1900).error(), CellError::Value);
  EXPECT_EQ(util::numbers_a(std::vector<Arg>{val(txt("x"))}, kD1900).error(), CellError::Value);
  EXPECT_TRUE(util::numbers(std::vector<Arg>{val(empty()), ref(empty())}, kD1900)->empty());

  // Arrays: numbers count; text and logicals only in the A form; Empty and
  // nested arrays never.
  const Value mixed = arr(1, 5, {num(3), txt("4"), boolean(true), empty(), row({5})});
  // Array elements follow the reference rules even when the array is passed by value: the text 4
  // is skipped, not converted.
  EXPECT_EQ(*util::numbers(std::vector<Arg>{val(mixed)}, kD1900), std::vector<double>({3}));
  EXPECT_EQ(*util::numbers_a(std::vector<Arg>{ref(mixed)}, kD1900), std::vector<double>({3, 0, 1}));
  EXPECT_EQ(*util::array_numbers(mixed), std::vector<double>({3}));
  // A lone text is converted, unlike a text inside an array.
  EXPECT_EQ(*util::array_numbers(txt("5")), std::vector<double>({5}));
  EXPECT_EQ(*util::array_numbers(boolean(false)), std::vector<double>({0}));
  EXPECT_TRUE(util::array_numbers(empty())->empty());

  // The first error in argument and element order.
  const std::vector<Arg> errs = {val(num(1)), ref(arr(1, 2, {err(CellError::NA), err(CellError::Div0)})),
                                 val(err(CellError::Ref))};
  EXPECT_EQ(util::numbers(errs, kD1900).error(), CellError::NA);
  EXPECT_EQ(util::numbers_a(errs, kD1900).error(), CellError::NA);
  // Skipping the text does not end the scan, so the error behind it is still found.
  EXPECT_EQ(util::array_numbers(arr(1, 2, {txt("a"), err(CellError::Num)})).error(), CellError::Num);
}

TEST(UtilRounding, HalfAwayFromZero) {
  struct Case {
    double x;
    int64_t digits;
    double want;
  };
  // Ties are judged on the decimal digits a number prints with, not on its binary value: 2.675 is
  // stored slightly below the tie, yet gives 2.68. Negative digits round left of the point: 234.5
  // at -2 gives 200, and 1234.5678 at -4 gives 0, being under half of 10,000.
  const std::vector<Case> cases = {
      {2.675, 2, 2.68},   {0.5, 0, 1},        {-2.5, 0, -3},         {234.5, -2, 200},   {0.05, 0, 0},
      {1.005, 2, 1.01},   {-0.4, 0, 0},       {999.5, 0, 1000},      {9.995, 2, 10},     {0.125, 2, 0.13},
      {1234.5678, 2, 1234.57}, {1234.5678, -3, 1000}, {1234.5678, -4, 0}, {-1234.5678, -3, -1000},
      {5e-324, 400, 5e-324}, {1.7976931348623157e308, -400, 0}, {123.456, 400, 123.456},
      {0.1 + 0.2, 15, 0.3}, {0.1 + 0.2, 17, 0.30000000000000004}, {45.5, 0, 46}, {95, -1, 100},
  };
  for (const Case& c : cases) {
    const double got = util::round_half_away(c.x, c.digits);
    EXPECT_EQ(got, c.want) << c.x << " to " << c.digits;
    if (c.want == 0) {
      EXPECT_FALSE(std::signbit(got)) << c.x;
    }
  }
  EXPECT_TRUE(std::isnan(util::round_half_away(NAN, 2)));
  EXPECT_EQ(util::round_half_away(INFINITY, 2), INFINITY);
  // The largest number rounded up to a power of ten beyond range.
  EXPECT_EQ(util::round_half_away(1.7976931348623157e308, -308), INFINITY);
}

TEST(UtilRounding, SignificantDigits) {
  EXPECT_EQ(util::to_sig_digits(123456789, 3), 123000000);
  EXPECT_EQ(util::to_sig_digits(0, 3), 0);
  EXPECT_EQ(util::to_sig_digits(-123456789, 3), -123000000);
  EXPECT_EQ(util::to_sig_digits(0.1 + 0.2, 15), 0.3);
  // Digit counts below 1 act as 1, so 987 gives 1000 for 0, 1 and -5 alike.
  EXPECT_EQ(util::to_sig_digits(987, 0), 1000);
  EXPECT_EQ(util::to_sig_digits(987, 1), 1000);
  EXPECT_EQ(util::to_sig_digits(987, -5), 1000);
  EXPECT_EQ(util::to_sig_digits(0.30000000000000004, 100), 0.30000000000000004);
  EXPECT_EQ(util::to_sig_digits(1e-320, 15), 1e-320);
  EXPECT_EQ(util::to_sig_digits(1.7976931348623157e308, 1), INFINITY);
  EXPECT_TRUE(std::isnan(util::to_sig_digits(NAN, 3)));
  // Whole numbers of up to 15 digits come back as they are; one more digit
  // is rounded away.
  for (const double x : {1.0, -7.0, 999'999'999'999'999.0, -999'999'999'999'999.0, 123'456'789'012'345.0})
    for (const int64_t n : {15, 16, 40}) EXPECT_EQ(util::to_sig_digits(x, n), x) << x << " " << n;
  EXPECT_EQ(util::to_sig_digits(1'234'567'890'123'456.0, 15), 1'234'567'890'123'460.0);
  EXPECT_EQ(util::to_sig_digits(123'456'789'012'346.0, 14), 123'456'789'012'350.0);
}

}  // namespace
}  // namespace lift_test
