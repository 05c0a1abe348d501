// Removing duplicates against a plain first-seen filter over lists of
// every kind of cell.

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/value.h"
#include "engine/session.h"
#include "model/cell.h"
#include "model/sheet.h"
#include "model/store.h"
#include "model/workbook.h"

#include "session_support.h"

namespace quarn_engine::testing {
namespace data_tools_test {
namespace {

using quarn_core::CellError;
using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_model::Cell;
using quarn_model::Formula;
using quarn_model::Sheet;

const Sheet& sheet_of_doc(const Session& s) { return *s.active_doc()->workbook->sheet(0); }

// Lists of numbers, texts differing in case, logicals, errors and blanks
// in the two key columns, a formula reading its own row, formats and a row
// number beside them: the rows whose keys show a text (case aside) seen on
// an earlier row go, the others close up whole, their formulas moved to
// their new rows and their formats with them, and the rows freed at the
// bottom hold nothing; undo gives back the very cells of before.
TEST(RemoveDuplicates, ListsOfEveryKindMatchAPlainFirstSeenFilterAndUndo) {
  std::mt19937 rng(20261219);
  const auto pick = [&rng](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  const char* words[] = {"pear", "Pear", "PEAR", "fig", "1", "true", ""};
  // Each value with the text it shows, lower-cased.
  struct Shown {
    Value value;
    std::string text;
  };
  const auto value = [&](std::uint32_t spread) -> Shown {
    switch (pick(8)) {
      case 0:
        return {Value(), ""};
      case 1:
      case 2: {
        const std::uint32_t x = pick(spread);
        return {Value::number(x), std::to_string(x)};
      }
      case 3:
      case 4: {
        std::string w = words[pick(std::size(words))];
        const std::string low = w == "Pear" || w == "PEAR" ? "pear" : w;
        return {Value::text(w), low};
      }
      case 5:
        return pick(2) == 0 ? Shown{Value::boolean(true), "true"} : Shown{Value::boolean(false), "false"};
      default:
        return {Value::error(CellError::NA), "#n/a"};
    }
  };
  // The last list's first key column, mostly numbers of a wide spread,
  // holds more distinct values than two bytes number.
  for (int round = 0; round < 4; ++round) {
    const bool wide = round == 3;
    const std::uint32_t n = wide ? 100'000 : 2000 + pick(3000), spread = wide ? 1u << 20 : 4 + pick(60);
    Workbook wb;
    Sheet& sh = *wb.sheet_mut(0);
    std::vector<std::string> key(n);
    std::vector<quarn_model::style::StyleId> style(n);
    for (std::uint32_t r = 0; r < n; ++r) {
      Shown a = value(spread);
      if (wide && pick(4) != 0) {
        const std::uint32_t x = pick(spread);
        a = {Value::number(x), std::to_string(x)};
      }
      const Shown b = value(4);
      if (!a.value.is_empty()) sh.set_value(r, 0, a.value);
      if (!b.value.is_empty()) sh.set_value(r, 1, b.value);
      key[r] = a.text + '\n' + b.text;
      if (pick(5) != 0) sh.set_cell(r, 2, Cell::with_formula(Formula::make("A" + std::to_string(r + 1) + "&$E$1")));
      quarn_model::style::Style st;
      st.font.italic = pick(2) == 0;
      style[r] = wb.styles.intern(st);
      sh.set_cell(r, 3, Cell(Value::number(r), style[r]));
    }
    sh.set_value(0, 4, Value::text("?"));
    std::vector<std::uint32_t> kept;
    std::set<std::string> seen;
    for (std::uint32_t r = 0; r < n; ++r)
      if (seen.insert(key[r]).second) kept.push_back(r);
    auto s = open(std::move(wb));
    const quarn_model::CellStore before = sheet_of_doc(*s).cells;
    const Json got = ok(*s, "data.removeDuplicates",
                        {{"range", RangeRef{{0, 0}, {n - 1, 3}}.a1()}, {"header", false}, {"columns", {"A", "B"}}});
    EXPECT_EQ(got, (Json{{"removed", n - kept.size()}, {"remaining", kept.size()}})) << round;
    const Sheet& after = sheet_of_doc(*s);
    for (std::uint32_t i = 0; i < n; ++i) {
      if (i >= kept.size()) {
        for (std::uint32_t c = 0; c < 4; ++c) ASSERT_EQ(after.cells.get(i, c), nullptr) << round << " row " << i;
        continue;
      }
      const std::uint32_t r = kept[i];
      for (std::uint32_t c = 0; c < 2; ++c) {
        const Cell* was = before.get(r, c);
        const Cell* now = after.cells.get(i, c);
        ASSERT_EQ(was == nullptr, now == nullptr) << round << " row " << i;
        if (was) {
          ASSERT_TRUE(now->value.eq(was->value)) << round << " row " << i;
        }
      }
      const Cell* f = after.cells.get(i, 2);
      if (before.get(r, 2) == nullptr) {
        ASSERT_EQ(f, nullptr) << round << " row " << i;
      } else {
        ASSERT_TRUE(f && f->formula) << round << " row " << i;
        ASSERT_EQ(f->formula->text_at({i, 2}), "A" + std::to_string(i + 1) + "&$E$1") << round << " row " << i;
      }
      const Cell* d = after.cells.get(i, 3);
      ASSERT_TRUE(d && d->value.eq(Value::number(r)) && d->style == style[r]) << round << " row " << i;
    }
    ok(*s, "edit.undo");
    EXPECT_TRUE(sheet_of_doc(*s).cells.same_cells(before)) << round;
  }
}

// Sorting or removing duplicates over cells an array covers would move its
// anchor apart from the rest of it: both refuse, naming the array, and
// change nothing; a block beside the array is worked as before.
TEST(ArraysInTheBlock, SortAndRemoveDuplicatesRefuseNamingTheArray) {
  struct Case {
    const char* what;
    const char* cell;  // where the array's formula is entered
    const char* input;
    bool legacy;
    const char* command;
    const char* range;
    const char* refusal;  // null: the command runs
  };
  const Case cases[] = {
      {"legacy array sorted", "B1", "=A1:A3*10", true, "data.sortAscending", "A1:B3",
       "You can't change part of an array: B1:B3 holds the array of the formula in B1."},
      {"spill sorted", "B1", "=SEQUENCE(3)", false, "data.sortAscending", "A1:B3",
       "You can't change part of an array: B1:B3 holds the array of the formula in B1."},
      {"spill beside the sorted block", "B1", "=SEQUENCE(2,2)", false, "data.sortAscending", "A1:A3", nullptr},
      {"spilled duplicates", "D1", "={1;1;2}", false, "data.removeDuplicates", "D1:D3",
       "You can't change part of an array: D1:D3 holds the array of the formula in D1."},
      {"legacy array's duplicates", "D1", "={1;1;2}", true, "data.removeDuplicates", "D1:D3",
       "You can't change part of an array: D1:D3 holds the array of the formula in D1."},
      {"duplicates below a spill's anchor", "D1", "={1;1;2;2}", false, "data.removeDuplicates", "D2:D4",
       "You can't change part of an array: D1:D4 holds the array of the formula in D1."},
      {"duplicates beside a spill", "B1", "=SEQUENCE(3)", false, "data.removeDuplicates", "A1:A3", nullptr},
  };
  for (const Case& c : cases) {
    Workbook wb;
    Sheet& sh = *wb.sheet_mut(0);
    for (std::uint32_t r = 0; r < 3; ++r) sh.set_value(r, 0, Value::number(r < 2 ? 3 - r : 3));
    auto s = open(std::move(wb));
    if (c.legacy) {
      const RangeRef area =
          std::string_view(c.cell) == "B1" ? *RangeRef::parse("B1:B3") : *RangeRef::parse("D1:D3");
      s->active_doc()->selection = Selection::range(area);
    }
    ok(*s, "cell.set", {{"cell", c.cell}, {"input", c.input}, {"array", c.legacy}});
    const auto before = s->active_doc()->workbook;
    Json params = {{"range", c.range}};
    if (std::string_view(c.command) == "data.removeDuplicates") params["header"] = false;
    if (c.refusal == nullptr) {
      ok(*s, c.command, params);
      continue;
    }
    EXPECT_EQ(fail(*s, c.command, params).to_string(), c.refusal) << c.what;
    EXPECT_EQ(s->active_doc()->workbook, before) << c.what;
  }
}

}  // namespace
}  // namespace data_tools_test
}  // namespace quarn_engine::testing
