// Spills that want the same cells: the anchor that comes first row by row
// wins, whatever order the edits came in, so the values after a run of
// edits are the values of a full recalculation and of a reopen.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/value.h"
#include "engine/session.h"
#include "model/sheet.h"
#include "model/workbook.h"

#include "session_support.h"
#include "temp_dir.h"

namespace quarn_engine::testing {
namespace spill_rivals_test {
namespace {

using quarn_core::CellRef;

constexpr std::uint32_t kSide = 12;  // the window compared

// Every position of the window as "A1=text", the value as the sheet holds it.
std::string shown(const Session& s) {
  const auto& sh = *s.active_doc()->workbook->sheet(0);
  std::string out;
  for (std::uint32_t r = 0; r < kSide; ++r)
    for (std::uint32_t c = 0; c < kSide; ++c) {
      const Value v = sh.value(r, c);
      std::string text;
      if (v.is_number()) text = fmt::format("{}", static_cast<long long>(v.as_number()));
      else if (v.is_error()) text = std::string(quarn_core::value::error_text(v.as_error()));
      else if (!v.is_empty()) text = "?";
      if (!text.empty()) out += CellRef{r, c}.a1() + "=" + text + " ";
    }
  return out;
}

// The same workbook calculated whole, in a session of its own.
std::string recalculated(const Session& s) {
  auto t = open(s.active_doc()->workbook->clone());
  ok(*t, "formulas.calculateNow");
  return shown(*t);
}

// The workbook saved and opened again.
std::string reopened(Session& s, const TempDir& dir, const std::string& name) {
  ok(s, "file.saveAs", {{"path", dir.path(name)}});
  Session fresh;
  ok(fresh, "file.open", {{"path", dir.path(name)}});
  return shown(fresh);
}

TEST(SpillRivals, TheFirstAnchorWinsInEitherOrder) {
  TempDir dir;
  for (const bool row_first : {true, false}) {
    auto s = open();
    const Json wide = {{"cell", "K5"}, {"input", "=SEQUENCE(1,3)"}};
    const Json tall = {{"cell", "L1"}, {"input", "=SEQUENCE(8)"}};
    ok(*s, "cell.set", row_first ? wide : tall);
    ok(*s, "cell.set", row_first ? tall : wide);
    const std::string after = shown(*s);
    EXPECT_NE(after.find("K5=#SPILL! L5=5 "), std::string::npos) << after;
    EXPECT_NE(after.find("L8=8 "), std::string::npos) << after;
    EXPECT_EQ(recalculated(*s), after);
    EXPECT_EQ(reopened(*s, dir, row_first ? "a.xlsx" : "b.xlsx"), after);
    // Once the winner goes, the other spills again.
    ok(*s, "cell.set", {{"cell", "L1"}, {"input", ""}});
    EXPECT_NE(shown(*s).find("K5=1 L5=2 "), std::string::npos) << shown(*s);
    EXPECT_EQ(recalculated(*s), shown(*s));
  }
}

// A formula reading the winner through its anchor reads the winner's values,
// not those of the loser that held the same cells while both were computed.
TEST(SpillRivals, AReaderOfTheWinnerSeesItsValues) {
  for (const char* reader : {"E9", "E1"}) {
    auto s = open();
    ok(*s, "cell.set", {{"cell", "A1"}, {"input", "3"}});
    ok(*s, "cell.set", {{"cell", "L1"}, {"input", "=IF(A1>0,{1;2;\"t\";4})"}});
    ok(*s, "cell.set", {{"cell", "K3"}, {"input", "=SEQUENCE(1,A1)"}});
    ok(*s, "cell.set", {{"cell", reader}, {"input", "=SUM(L1#)"}});
    ok(*s, "cell.set", {{"cell", "A1"}, {"input", "3"}});
    const std::string after = shown(*s);
    EXPECT_NE(after.find("K3=#SPILL! L3=? "), std::string::npos) << reader << ": " << after;
    EXPECT_NE(after.find(std::string(reader) + "=7 "), std::string::npos) << reader << ": " << after;
    EXPECT_EQ(recalculated(*s), after) << reader;
  }
}

// Random spills, constants and clearings on a small grid, in random order
// (with `readers`, totals of anchors' spills beside it too): after every
// edit the sheet holds what a full recalculation of it gives, and after the
// last one what a reopen gives.
void random_edits(std::uint32_t seed, bool readers, const std::string& prefix) {
  TempDir dir;
  std::mt19937 gen(seed);
  const auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(gen() % n); };
  for (int round = 0; round < 30; ++round) {
    auto s = open();
    std::string trail;
    std::vector<CellRef> anchors;
    for (int step = 0; step < 12; ++step) {
      CellRef at{pick(8), pick(8)};
      std::string input;
      const std::uint32_t kind = pick(8);
      // Some edits clear or overwrite a formula entered before.
      if (kind >= 6 && !anchors.empty()) at = anchors[pick(static_cast<std::uint32_t>(anchors.size()))];
      switch (kind % 6) {
        case 0: input = std::to_string(pick(90) + 10); break;
        case 1: input = ""; break;
        default: input = fmt::format("=SEQUENCE({},{},{})", 1 + pick(4), 1 + pick(4), 1 + pick(9) * 10);
      }
      if (readers && kind == 2 && !anchors.empty()) {
        at = CellRef{pick(kSide - 1), 9 + pick(3)};
        input = fmt::format("=SUM({}#)", anchors[pick(static_cast<std::uint32_t>(anchors.size()))].a1());
      } else if (readers && kind == 1 && pick(2) == 0) {
        // Every spill reads L12: a change there computes them all again,
        // the rivals among them side by side.
        at = CellRef{kSide - 1, kSide - 1};
        input = std::to_string(pick(3));
      } else if (input.starts_with("=")) {
        if (readers) input += "+$L$12";
        anchors.push_back(at);
      }
      ok(*s, "cell.set", {{"cell", at.a1()}, {"input", input}});
      trail += at.a1() + ":" + input + " ";
      ASSERT_EQ(shown(*s), recalculated(*s)) << "seed " << seed << ", round " << round << ": " << trail;
    }
    EXPECT_EQ(reopened(*s, dir, fmt::format("{}{}.xlsx", prefix, round)), shown(*s))
        << "seed " << seed << ", round " << round << ": " << trail;
  }
}

TEST(SpillRivals, EditsAgreeWithAFullRecalculationAndAReopen) { random_edits(20261218, false, "r"); }

// Formulas reading a spill through its anchor read the spill that won: two
// seeds whose runs once met a reader computed from the losing spill's values.
TEST(SpillRivals, ReadersOfSpillsAgreeWithAFullRecalculation) {
  for (const std::uint32_t seed : {10u, 33u}) random_edits(seed, true, fmt::format("s{}-", seed));
}

}  // namespace
}  // namespace spill_rivals_test
}  // namespace quarn_engine::testing
