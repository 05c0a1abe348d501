/*
 * Checks the conditional functions: how a criterion selects cells, which error comes back, and
 * whether answers served from a memo equal those worked out by walking the ranges. The first tests
 * call functions by name through the registry, mostly as tables handed to run_cases. The later
 * ones call countif, the IFS functions and rank_impl directly, first without a memo to get a
 * reference answer, then repeatedly with one memo shared across the criteria. They end by asking
 * the memo for the data it keeps on that range, because equal answers alone would not show that it
 * was used.
 */
#include <gtest/gtest.h>

#include <string>

#include "functions/lookups/lookups.h"
#include "functions/math/criteria.h"
#include "functions/stat/descriptive.h"
#include "math_calls.h"

namespace math_criteria_test {
namespace {

using namespace math_test;
using CE = CellError;

// A column of mixed cells, as a reference.
Arg ref_col(std::vector<Value> cells) {
  // The count is taken before the move. Written inside the call to arr, it could be evaluated
  // after cells had been moved from, since C++ leaves the order of arguments open.
  const std::size_t rows = cells.size();
  return ref(arr(rows, 1, std::move(cells)));
}

// Positions drive everything here: ">0" picks places 1 and 3 of {1, -2, 3}, so the sum is 4, or 10
// + 30 = 40 when side supplies the targets. With nothing picked, SUMIF gives 0 while AVERAGEIF
// gives #DIV/0!, as it has no count to divide by.
TEST(MathConditional, SumifAndAverageif) {
  const Arg nums = ref_col({num(1), num(-2), num(3)});
  const Arg side = ref_col({num(10), num(20), num(30)});
  // An error in the sum range matters only if its position is picked: ">0" passes over the #DIV/0!
  // in place 2 and gives 1 + 2 = 3, while ">-5" picks it and returns the error. An error as the
  // criterion matches no number, so SUMIF gives 0 instead of passing it on. Two values of 1e308
  // overflow a double and must end as #NUM!, not infinity.
  run_cases({
      {"SUMIF", {nums, s(">0")}, n(4)},
      {"SUMIF", {nums, s(">0"), side}, n(40)},
      {"SUMIF", {nums, s(">5")}, n(0)},
      // Texts that read as numbers match, but only number targets add up.
      {"SUMIF", {ref_col({txt("1"), num(1)}), a(1)}, n(1)},
      {"COUNTIF", {ref_col({txt("1"), num(1)}), a(1)}, n(2)},
      {"SUMIF", {ref_col({num(1), err(CE::NA)}), s("#N/A")}, e(CE::NA)},
      {"SUMIF", {ref_col({num(1), err(CE::NA)}), s("#N/A"), ref_col({num(5), num(7)})}, n(7)},
      {"SUMIF", {nums, s(">0"), ref_col({num(1), err(CE::Div0), num(2)})}, n(3)},
      {"SUMIF", {nums, s(">-5"), ref_col({num(1), err(CE::Div0), num(2)})}, e(CE::Div0)},
      // A shorter sum range lacks the third position: it is skipped.
      {"SUMIF", {nums, s(">0"), val(col({1, 2}))}, n(1)},
      // An empty place for the sum range means none.
      {"SUMIF", {nums, s(">0"), omitted()}, n(4)},
      {"SUMIF", {nums, val(txt(std::string(256, 'a')))}, e(CE::Value)},
      {"SUMIF", {nums, er(CE::Ref)}, n(0)},
      {"SUMIF", {val(row({1e308, 1e308})), s(">0")}, e(CE::Num)},
      {"AVERAGEIF", {nums, s(">0")}, n(2)},
      {"AVERAGEIF", {nums, s(">0"), side}, n(20)},
      {"AVERAGEIF", {nums, s(">5")}, e(CE::Div0)},
      {"AVERAGEIF", {ref_col({txt("a"), txt("b")}), s("*")}, e(CE::Div0)},
  });
}

TEST(MathConditional, CountifCriteria) {
  // One value in several guises. Equality with 1 counts the number and the text "1" but not TRUE;
  // ">0" counts just the number; "<>5" counts the four cells, the blank included.
  const Arg mixed = ref_col({num(1), txt("1"), boolean(true), empty()});
  const Arg words = ref_col({txt("APPLE"), txt("a"), txt("a*"), txt("b"), empty(), txt("")});
  // A reference to a blank cell, used as the criterion, acts as the number 0 and does not look for
  // blanks: it finds nothing in mixed, which has a blank but no 0. Among words, "a*" finds APPLE,
  // a and a*, so case is ignored, while "a~*" takes the star literally and finds one. Errors have
  // an order too: #N/A and #VALUE! both count as greater than #DIV/0!.
  run_cases({
      {"COUNTIF", {mixed, a(1)}, n(2)},
      {"COUNTIF", {mixed, s(">0")}, n(1)},
      {"COUNTIF", {mixed, s("<>5")}, n(4)},
      {"COUNTIF", {mixed, ref(empty())}, n(0)},
      {"COUNTIF", {ref_col({num(0), empty(), txt("")}), ref(empty())}, n(1)},
      {"COUNTIF", {ref_col({num(0), empty(), txt("")}), s("")}, n(2)},
      {"COUNTIF", {ref_col({num(0), empty(), txt("")}), s("=")}, n(1)},
      {"COUNTIF", {ref_col({num(0), empty(), txt("")}), s("<>")}, n(2)},
      {"COUNTIF", {words, s("a*")}, n(3)},
      {"COUNTIF", {words, s("a~*")}, n(1)},
      {"COUNTIF", {words, s("?")}, n(2)},
      {"COUNTIF", {words, s("*")}, n(5)},
      {"COUNTIF", {words, s("<b")}, n(4)},
      {"COUNTIF", {ref_col({err(CE::NA), err(CE::Div0), err(CE::Value), num(1)}), s("#N/A")}, n(1)},
      {"COUNTIF", {ref_col({err(CE::NA), err(CE::Div0), err(CE::Value), num(1)}), s(">#DIV/0!")}, n(2)},
      {"COUNTIF", {ref_col({err(CE::NA), num(1)}), er(CE::NA)}, n(1)},
      {"COUNTIF", {ref_col({num(0.3)}), s("=0.3")}, n(1)},
      {"COUNTIF", {mixed, val(txt(std::string(256, 'a')))}, e(CE::Value)},
      {"COUNTIF", {a(5), a(5)}, n(1)},
  });
}

TEST(MathConditional, PathologicalWildcardsEndQuickly) {
  // A long run of stars against a long text that almost matches: bounded by
  // the matcher's step budget, never a hang.
  std::string pattern;
  // 120 repeats plus the closing "b" make 241 characters, which stays under the 256 that the other
  // cases show being refused with #VALUE!. With 128 repeats the pattern would reach 257, and the
  // matcher would no longer be what is tested.
  for (int i = 0; i < 120; ++i) pattern += "*a";
  // The texts hold nothing but "a", so this last letter rules out a match, yet a backtracking
  // matcher learns that only after trying many ways to place the stars.
  pattern += "b";
  const Arg texts = ref_col(Value::from_elem(txt(std::string(2000, 'a')), 50));
  // Zero is the true count, so giving up early on a text must read as no match, not as an error or
  // a hit.
  EXPECT_TRUE(matches(call_fn("COUNTIF", {texts, val(txt(pattern))}), n(0)));
}

TEST(MathConditional, CriteriaArraysAreLifted) {
  const Arg nums = ref_col({num(1), num(-2), num(3)});
  // An array in the criterion's place yields one answer per element in the array's own shape: 1x2
  // here, 2x1 for SUMIFS below. The range argument is not spread out this way.
  const Value r = call_fn("COUNTIF", {nums, val(arr(1, 2, {txt(">0"), txt("<0")}))});
  EXPECT_EQ(r, arr(1, 2, {num(2), num(1)}));
  const Value sums = call_fn("SUMIFS", {nums, nums, val(arr(2, 1, {txt(">0"), txt("<0")}))});
  EXPECT_EQ(sums, arr(2, 1, {num(4), num(-2)}));
}

TEST(MathConditional, IfsFunctions) {
  // Read the three columns across as rows: (10, east, 2020), (20, west, 2021), (30, east, 2021),
  // (40, east, 2022). East after 2020 leaves the third and fourth, hence the sum 70, the count 2
  // and the minimum 30.
  const Arg amounts = ref_col({num(10), num(20), num(30), num(40)});
  const Arg region = ref_col({txt("east"), txt("west"), txt("east"), txt("east")});
  const Arg year = ref_col({num(2020), num(2021), num(2021), num(2022)});
  // 258 characters: 255 of "e", then a tail that is lost when the criterion is cut.
  const std::string long_text = std::string(255, 'e') + "xyz";
  // Ranges of different lengths give #VALUE!, unlike SUMIF, which accepts a shorter sum range. The
  // MINIFS and MAXIFS rows on negative numbers guard the starting value: a maximum that began at 0
  // would answer 0 instead of -1. Text in a picked position is left out, and an empty selection
  // gives 0.
  run_cases({
      {"SUMIFS", {amounts, region, s("east")}, n(80)},
      {"SUMIFS", {amounts, region, s("east"), year, s(">2020")}, n(70)},
      {"SUMIFS", {amounts, region, s("north")}, n(0)},
      {"SUMIFS", {amounts, region}, e(CE::Value)},
      {"SUMIFS", {amounts, region, s("east"), ref_col({num(1), num(2)}), s(">0")}, e(CE::Value)},
      {"SUMIFS", {ref_col({num(1), err(CE::NA), num(3)}), ref_col({num(1), num(0), num(1)}), a(1)}, n(4)},
      {"SUMIFS", {ref_col({num(1), err(CE::NA), num(3)}), ref_col({num(1), num(1), num(1)}), a(1)},
       e(CE::NA)},
      {"COUNTIFS", {region, s("east"), year, s(">2020")}, n(2)},
      {"COUNTIFS", {region, s("e*")}, n(3)},
      {"COUNTIFS", {ref_col({num(1), num(2), num(3)}), s(">0"), ref_col({num(1), num(2), num(3), num(4)}),
                    s(">0")},
       e(CE::Value)},
      // One pair refuses an over-long criterion; several pairs cut it.
      {"COUNTIFS", {region, val(txt(long_text))}, e(CE::Value)},
      {"COUNTIFS", {region, val(txt(long_text)), year, s(">0")}, n(0)},
      {"COUNTIFS", {region, s("<>"), year, er(CE::Ref)}, n(0)},
      {"AVERAGEIFS", {amounts, region, s("east")}, n(80.0 / 3)},
      {"AVERAGEIFS", {amounts, region, s("north")}, e(CE::Div0)},
      {"MAXIFS", {amounts, region, s("east"), year, s("<2022")}, n(30)},
      {"MINIFS", {amounts, region, s("east"), year, s(">2020")}, n(30)},
      {"MAXIFS", {amounts, region, s("north")}, n(0)},
      {"MINIFS", {amounts, region, s("north")}, n(0)},
      {"MINIFS", {ref_col({num(-5), txt("x"), num(-1), num(-9)}), region, s("east")}, n(-9)},
      {"MAXIFS", {ref_col({num(-5), txt("x"), num(-1), num(-3)}), region, s("east")}, n(-1)},
  });
}

TEST(MathConditional, ARangeThatIsAnErrorGivesIt) {
  // An error in a range's place (a failed reference) is no range; a
  // referenced cell holding an error still is one.
  const Arg nums = ref_col({num(1), num(-2), num(3)});
  const Arg region = ref_col({txt("east"), txt("west"), txt("east")});
  // The row with #N/A as the range and "#N/A" as the criterion is the telling one: treating the
  // error as a one-cell range would count 1, but the error itself must come back. The last rows
  // wrap the error in ref, and there it is an ordinary cell that can be counted or passed over.
  run_cases({
      {"SUMIF", {er(CE::Ref), a(1)}, e(CE::Ref)},
      {"SUMIF", {nums, s(">0"), er(CE::Ref)}, e(CE::Ref)},
      {"COUNTIF", {er(CE::Ref), a(1)}, e(CE::Ref)},
      {"COUNTIF", {er(CE::NA), s("#N/A")}, e(CE::NA)},
      {"AVERAGEIF", {er(CE::Ref), a(1)}, e(CE::Ref)},
      {"AVERAGEIF", {nums, s(">0"), er(CE::Name)}, e(CE::Name)},
      {"SUMIFS", {er(CE::Ref), region, s("east")}, e(CE::Ref)},
      {"SUMIFS", {nums, er(CE::Ref), s("east")}, e(CE::Ref)},
      {"SUMIFS", {nums, region, s("east"), er(CE::Value), a(1)}, e(CE::Value)},
      {"COUNTIFS", {er(CE::Ref), a(1)}, e(CE::Ref)},
      {"COUNTIFS", {region, s("east"), er(CE::Ref), a(1)}, e(CE::Ref)},
      {"AVERAGEIFS", {er(CE::Ref), region, s("east")}, e(CE::Ref)},
      {"MAXIFS", {nums, er(CE::Ref), s("east")}, e(CE::Ref)},
      {"MINIFS", {er(CE::Ref), region, s("east")}, e(CE::Ref)},
      // A one-cell reference to an error is counted, not passed on.
      {"COUNTIF", {ref(err(CE::Ref)), s("#REF!")}, n(1)},
      {"COUNTIF", {ref(err(CE::Ref)), a(1)}, n(0)},
      {"SUMIFS", {ref(num(4)), ref(err(CE::Ref)), a(1)}, n(0)},
  });
}

TEST(MathConditional, CountsOutsideTheRowRangeAreRefused) {
  // COUNTIF lacks its criterion here, and SUMIFS below has a range with no criterion to go with
  // it. Both must come back as #VALUE!.
  EXPECT_TRUE(matches(call_fn("COUNTIF", {ref_col({num(1)})}), e(CE::Value)));
  EXPECT_TRUE(matches(call_fn("SUMIFS", {ref_col({num(1)}), ref_col({num(1)})}), e(CE::Value)));
}

}  // namespace

namespace {

TEST(MathConditional, ManyPairsEachNarrowTheSelection) {
  // COUNTIFS over 40 pairs: pair k asks for values above k, so the last
  // pair decides.
  const Arg range = ref_col({num(10), num(20), num(30), num(40), num(50)});
  std::vector<Arg> args;
  // k runs from 0 to 39, so the tightest criterion is ">39". It leaves 40 and 50, which gives the
  // count 2 and the sum 90.
  for (int k = 0; k < 40; ++k) {
    args.push_back(range);
    args.push_back(val(txt(">" + std::to_string(k))));
  }
  EXPECT_TRUE(matches(call_fn("COUNTIFS", args), n(2)));
  // SUMIFS takes its target first, so the same 80 arguments follow the range, 81 in total.
  std::vector<Arg> sum_args = {range};
  sum_args.insert(sum_args.end(), args.begin(), args.end());
  EXPECT_TRUE(matches(call_fn("SUMIFS", sum_args), n(90)));
}

// COUNTIF over a range counted again in one calculation looks an equality
// up in the range's counts: the counts are those of the element walk for
// every kind of criterion and element (numbers equal to 15 digits, texts
// that read as numbers, letter case, wildcards and other operators, which
// walk the elements).
TEST(MathConditional, CountifLooksEqualitiesUpInTheCounts) {
  const std::vector<Value> kinds = {num(1),          num(1 + 1e-15), num(-0.0),    num(0),        txt("1"),
                                    txt(" 1.0"),     txt("APPLE"),   txt("apple"), txt("\u00c4pfel"),
                                    txt("\u00e4PFEL"), txt("a*"),   txt(""),      empty(),       boolean(true),
                                    boolean(false),  err(CE::NA),    txt("b"),     num(2.5),      txt("2.5"),
                                    num(1e300),      num(-7)};
  std::vector<Value> cells;
  for (std::size_t i = 0; i < 300; ++i) cells.push_back(kinds[(i * 7) % kinds.size()]);
  const Arg range = ref_col(cells);
  const std::vector<Arg> criteria = {
      a(1),     a(1 + 1e-14), a(1.001),   a(0),        a(-0.0),     s("1"),       s("1.0"),     a(2.5),
      s("2.5"), a(1e300),     s("-7"),    s("apple"),  s("APPLE"),  s("\u00c4PFEL"), s("a*"),  s("a~*"),
      s("b"),   s("c"),       s(">0"),    s("<>1"),    s(""),       s("="),       s("<>"),      b(true),
      er(CE::NA), s("#N/A"),  ref(empty()), s("?"),   s("<b")};
  // One memo serves the whole list of criteria, so an answer may rest on what an earlier criterion
  // left in it. A fresh memo per criterion would not test that reuse.
  quarn_functions::lookups::Memo memo;
  for (const Arg& crit : criteria) {
    const std::vector<Arg> args = {range, crit};
    // With no memo passed, this is the reference answer that the two memo rounds must repeat.
    const auto plain = quarn_functions::math::criteria::countif(args, quarn_core::DateSystem::D1900);
    ASSERT_TRUE(plain.has_value());
    for (int time = 0; time < 2; ++time) {
      const auto counted = quarn_functions::math::criteria::countif(args, quarn_core::DateSystem::D1900, &memo);
      ASSERT_TRUE(counted.has_value());
      EXPECT_EQ(counted->as_number(), plain->as_number()) << crit.value.display() << " time " << time;
    }
  }
  // Without this check, a memo that never served the range would still pass, since the comparisons
  // above would set one walk against another.
  EXPECT_NE(memo.equal_counts(range.value, quarn_core::DateSystem::D1900), nullptr);
}

// The IFS functions over one pair, and RANK, looked up in what the memo
// keeps give what walking the ranges gives, for every kind of criterion,
// of element and of target (errors among them), and for ranges of other
// shapes, which are walked.
TEST(MathConditional, OnePairIfsAndRankLookUpWhatTheMemoKeeps) {
  namespace crit = quarn_functions::math::criteria;
  const std::vector<Value> kinds = {num(1),      num(1 + 1e-15), num(-0.0),     num(0),    txt("1"),   txt(" 1.0"),
                                    txt("APPLE"), txt("apple"),  txt("\u00c4pfel"), txt(""), empty(),   boolean(true),
                                    err(CE::NA), txt("b"),       num(2.5),      txt("2.5"), num(-7),   num(3)};
  std::vector<Value> cells, targets, numbers;
  for (std::size_t i = 0; i < 300; ++i) {
    // The 18 kinds share no factor with the step of 7, so any 18 cells in a row hold each kind
    // once. Adding or removing a kind must keep it so: with 21 kinds, the step would reach just
    // three of them.
    cells.push_back(kinds[(i * 7) % kinds.size()]);
    // Cell 250 gets kind 250 * 7 % 18 = 4, the text "1", so the criteria equal to 1 pick the
    // #DIV/0! target and the others need not meet it. The texts at multiples of 11 test targets
    // that are not numbers.
    targets.push_back(i == 250 ? err(CE::Div0) : i % 11 == 0 ? txt("x") : num(static_cast<double>(i % 13) * 0.1));
    // 37 and 101 share no factor, so the values run through -50 to 50 in mixed order, and 300
    // cells repeat each one two or three times. Those ties are what sets RANK.AVG apart from RANK.
    numbers.push_back(num(static_cast<double>((i * 37) % 101) - 50));
  }
  const Arg range = ref_col(cells);
  const Arg target = ref_col(targets);
  // Stops before the error in cell 250 and is shorter than the criteria range, so the two no
  // longer line up cell for cell.
  const Arg shorter = ref_col(std::vector<Value>(targets.begin(), targets.begin() + 200));
  const std::vector<Arg> criteria = {a(1),       a(0),     s("1"),   a(2.5),  s("2.5"), s("-7"), a(3),
                                     s("apple"), s("b"),   s("c"),   s(">0"), s(""),    s("="),  b(true),
                                     er(CE::NA), ref(empty()), s("a*")};
  using Fn = quarn_functions::util::Outcome (*)(std::span<const Arg>, quarn_core::DateSystem,
                                                quarn_functions::lookups::Memo*);
  const std::vector<std::pair<const char*, Fn>> fns = {
      {"SUMIFS", crit::sumifs}, {"AVERAGEIFS", crit::averageifs}, {"MAXIFS", crit::maxifs}, {"MINIFS", crit::minifs}};
  quarn_functions::lookups::Memo memo;
  // Both must succeed or both fail before anything is read: the && stops there on a mismatch, so a
  // missing value or error is never accessed. Failures must also carry the same error.
  const auto same = [](const quarn_functions::util::Outcome& x, const quarn_functions::util::Outcome& y) {
    return x.has_value() == y.has_value() && (x ? x->eq(*y) : x.error() == y.error());
  };
  for (const Arg& c : criteria) {
    for (const auto& [name, fn] : fns) {
      for (const Arg& t : {target, shorter}) {
        const std::vector<Arg> args = {t, range, c};
        // Calls through a function pointer get no default arguments, so the absent memo is spelled
        // out as nullptr.
        const auto plain = fn(args, quarn_core::DateSystem::D1900, nullptr);
        for (int time = 0; time < 3; ++time)
          EXPECT_TRUE(same(fn(args, quarn_core::DateSystem::D1900, &memo), plain)) << name << " " << c.value.display() << " time " << time;
      }
    }
    // COUNTIFS has no target range, so it does not fit the loop above and gets its own comparison.
    const std::vector<Arg> pair = {range, c};
    const auto plain = crit::countifs(pair, quarn_core::DateSystem::D1900, nullptr);
    for (int time = 0; time < 3; ++time) EXPECT_TRUE(same(crit::countifs(pair, quarn_core::DateSystem::D1900, &memo), plain));
  }
  // Picks are asked for by target and criteria range together, along with the date system.
  EXPECT_NE(memo.equal_picks(target.value, range.value, quarn_core::DateSystem::D1900), nullptr);

  // RANK and RANK.AVG of each number of a list, and of numbers not in it.
  const Arg list = ref_col(numbers);
  const Arg with_error = ref_col({num(1), err(CE::Ref), num(2)});
  for (const bool average : {false, true}) {
    // The first five values occur in the list; 0.5 and 99 do not.
    for (double x : {-50.0, -3.0, 0.0, 7.0, 50.0, 0.5, 99.0}) {
      for (const Value& order : {num(0), num(1)}) {
        for (const Arg& l : {list, with_error}) {
          const std::vector<Arg> args = {a(x), l, val(order)};
          const auto plain = quarn_functions::stat::descriptive::rank_impl(args, average);
          for (int time = 0; time < 3; ++time) {
            const auto ranked = quarn_functions::stat::descriptive::rank_impl(args, average, &memo);
            EXPECT_EQ(ranked.has_value(), plain.has_value()) << x;
            // Failed outcomes hold no value to read, so values are compared only when both calls
            // succeeded; the line above has already reported a mismatch.
            if (ranked && plain) {
              EXPECT_EQ(*ranked, *plain) << x << " average " << average;
            }
          }
        }
      }
    }
  }
  EXPECT_NE(memo.sorted_numbers(list.value), nullptr);
}

}  // namespace
}  // namespace math_criteria_test
