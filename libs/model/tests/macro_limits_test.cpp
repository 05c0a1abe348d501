/*
 * Pins the limits a macro must keep and the sentence told for each broken one, mostly by trying a
 * value at the limit and one just past it. The macros are built in memory instead of read from
 * JSON, so check_limits is tested apart from the reader. Only one message comes back per macro, so
 * a case has to keep everything else valid, or another rule could answer first.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/json.h"

#include "model/macro_record.h"

namespace macro_limits_test {
namespace {

namespace m = quarn_model::macros;

// Starts from a valid name, because the missing name is reported ahead of other faults and would
// hide the rule under test.
m::Macro named(std::string name) {
  m::Macro macro;
  macro.name = std::move(name);
  return macro;
}

// check_limits returns nothing for a macro within its limits, which becomes "ok" here.
std::string verdict(const m::Macro& macro) { return m::check_limits(macro).value_or("ok"); }

// Wraps from the inside out: each round makes the step so far the only body step of a new repeat.
// With 0 levels the inner step comes back as it was.
m::Step nest(int levels, m::Step inner) {
  for (int i = 0; i < levels; ++i) {
    m::Step s;
    s.kind = m::RepeatStep{"A1:A2", m::RepeatOf::Rows, 10, {std::move(inner)}};
    inner = std::move(s);
  }
  return inner;
}

m::Step stop() {
  m::Step s;
  s.kind = m::StopStep{};
  return s;
}

TEST(MacroLimits, MacroTexts) {
  // A name of nothing but spaces counts as missing, while spaces around a real name are accepted.
  EXPECT_EQ(verdict(named("   ")), "A macro needs a name.");
  EXPECT_EQ(verdict(named("  Report  ")), "ok");
  EXPECT_EQ(verdict(named(std::string(255, 'a'))), "ok");
  EXPECT_EQ(verdict(named(std::string(256, 'a'))), "A macro name can be at most 255 characters long.");
  EXPECT_EQ(verdict(named("a\tb")), "A macro name can't hold line breaks or other control characters.");
  auto m1 = named("M");
  // A description may hold line breaks, unlike a name or a shortcut.
  m1.description = "line\nbreak";
  EXPECT_EQ(verdict(m1), "ok");
  m1.description = std::string(4097, 'x');
  EXPECT_EQ(verdict(m1), "A macro description can be at most 4096 characters long.");
  auto m2 = named("M");
  m2.shortcut = std::string(65, 'k');
  EXPECT_EQ(verdict(m2), "A shortcut can be at most 64 characters long.");
  m2.shortcut = "a\nb";
  EXPECT_EQ(verdict(m2), "A shortcut can't hold line breaks or other control characters.");
  auto m3 = named("M");
  m3.v = 2;
  EXPECT_EQ(verdict(m3), "This macro was made by a newer version of Quarn (macro format 2); this version reads format 1.");
  // Only a format above 1 is refused; 0 passes.
  m3.v = 0;
  EXPECT_EQ(verdict(m3), "ok");
  // Only the first broken rule is told.
  auto m4 = named("");
  m4.permissions.assign(300, "x");
  EXPECT_EQ(verdict(m4), "A macro needs a name.");
}

TEST(MacroLimits, Permissions) {
  auto m1 = named("M");
  m1.permissions = {"file.save"};
  EXPECT_EQ(verdict(m1), "ok");
  for (std::string bad : {"file save", "file-save", ""}) {
    m1.permissions = {bad};
    EXPECT_EQ(verdict(m1), "A permission must be a command id (letters, digits, . and _): '" + bad + "'");
  }
  // The message quotes at most 64 characters of a bad permission, so 100 hyphens are told as 64.
  m1.permissions = {std::string(100, '-')};
  EXPECT_EQ(verdict(m1), "A permission must be a command id (letters, digits, . and _): '" + std::string(64, '-') + "'");
}

TEST(MacroLimits, StepsAndNesting) {
  auto m1 = named("M");
  m1.steps = {nest(3, stop())};
  EXPECT_EQ(verdict(m1), "ok");
  m1.steps = {nest(4, stop())};  // a Stop step inside the fourth level
  EXPECT_EQ(verdict(m1), "ok");
  m1.steps = {nest(5, stop())};
  EXPECT_EQ(verdict(m1), "Repeat and If steps can nest at most 4 deep.");
  // Exactly 10000 steps pass. The next one added is also a bad command, yet the count is what gets
  // reported, so the count is checked before that step's id.
  m1.steps.assign(10000, stop());
  EXPECT_EQ(verdict(m1), "ok");
  m1.steps.push_back(m::Step::command("bad id", {}));
  EXPECT_EQ(verdict(m1), "A macro can have at most 10000 steps.");
  m1.steps = {m::Step::command("bad id", {})};
  EXPECT_EQ(verdict(m1), "A step's command must be a command id (letters, digits, . and _): 'bad id'");
  auto if_with = [](std::string value) {
    m::Step s;
    s.kind = m::IfStep{"A1", m::CompareOp::Eq, *quarn_core::json::parse(value), {}, {}};
    return s;
  };
  // The length is taken from the value's JSON text, quotes included: 4094 + 2 = 4096 just fits,
  // and one more letter does not.
  m1.steps = {if_with('"' + std::string(4094, 'v') + '"')};
  EXPECT_EQ(verdict(m1), "ok");
  m1.steps = {if_with('"' + std::string(4095, 'v') + '"')};
  EXPECT_EQ(verdict(m1), "An If step's value can be at most 4096 characters long.");
  // 4093 letters, two characters for the escape and two quotes make 4097, one too many, though the
  // string itself holds only 4094 characters.
  m1.steps = {if_with('"' + std::string(4093, 'v') + "\\n\"")};  // the escape counts two
  EXPECT_EQ(verdict(m1), "An If step's value can be at most 4096 characters long.");
}

TEST(MacroLimits, Inputs) {
  // Reserved words and cell references are recognised in either case, and each has its own
  // message. XFD is the last column of a sheet, so "xfd1" is still a cell, while "R1C1" is
  // allowed. Letters need not be Latin. A name of 256 characters gets the general message, with
  // the whole name quoted.
  struct Case {
    std::string name;
    std::string verdict;
  } names[] = {
      {"row", "'row' is a token of its own and can't name an input."},
      {"NAME", "'NAME' is a token of its own and can't name an input."},
      {"B2", "'B2' reads as a cell reference and can't name an input."},
      {"xfd1", "'xfd1' reads as a cell reference and can't name an input."},
      {"R1C1", "ok"},
      {"Sales_2024", "ok"},
      {"Продажи", "ok"},
      {"2nd", "'2nd' can't name an input: use letters, digits and _, starting with a letter."},
      {"_x", "'_x' can't name an input: use letters, digits and _, starting with a letter."},
      {std::string(256, 'a'),
       "'" + std::string(256, 'a') + "' can't name an input: use letters, digits and _, starting with a letter."},
  };
  for (const auto& c : names) {
    auto m1 = named("M");
    m1.inputs.push_back({});
    m1.inputs[0].name = c.name;
    EXPECT_EQ(verdict(m1), c.verdict) << c.name;
  }
  auto m2 = named("M");
  // Names that differ only in case clash, and the message quotes the later one as it was written.
  m2.inputs.resize(2);
  m2.inputs[0].name = "Sales";
  m2.inputs[1].name = "sales";
  EXPECT_EQ(verdict(m2), "Two inputs are called 'sales'.");
  // Each edit gets a fresh macro with one input named "In", so no change carries over from one
  // check to the next.
  auto one = [](auto edit) {
    auto m3 = named("M");
    m3.inputs.push_back({});
    m3.inputs[0].name = "In";
    edit(m3.inputs[0]);
    return verdict(m3);
  };
  const std::string single = "Input 'In' is a single cell: one row and one column, no header, at most one column type.";
  // Only the least is set here. The most stays at its default, which does not cap it, so 3 is
  // accepted; with a most of 2 below, it is refused.
  EXPECT_EQ(one([](m::NamedInput& i) { i.rows[0] = 3; }), "ok");
  EXPECT_EQ(one([](m::NamedInput& i) { i.rows[0] = 3, i.rows[1] = 2; }),
            "Input 'In' allows 3 to 2 rows: the least can't be more than the most.");
  EXPECT_EQ(one([](m::NamedInput& i) { i.kind = m::InputKind::Cell; }), "ok");
  EXPECT_EQ(one([](m::NamedInput& i) { i.kind = m::InputKind::Cell, i.rows[0] = 2, i.rows[1] = 2; }), single);
  EXPECT_EQ(one([](m::NamedInput& i) { i.kind = m::InputKind::Cell, i.header = true; }), single);
  // The three types are measured against the most columns, here 2. When no most is set, as in the
  // next check, three types are fine.
  EXPECT_EQ(one([](m::NamedInput& i) { i.cols[1] = 2, i.col_types.assign(3, m::ColType::Any); }),
            "Input 'In' lists the types of 3 columns, but has at most 2.");
  EXPECT_EQ(one([](m::NamedInput& i) { i.col_types.assign(3, m::ColType::Any); }), "ok");
  EXPECT_EQ(one([](m::NamedInput& i) { i.default_ref = "A\n1"; }),
            "The default range of input 'In' can't hold line breaks or other control characters.");
}

}  // namespace
}  // namespace macro_limits_test
