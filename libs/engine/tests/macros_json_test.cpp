/*
 * Pins the macro size limit, the move of raw entries into the macro list, the copy that carries
 * macros as hidden names, and the exact text of the JSON document. Each test fills its own
 * Workbook; the writer tests compare the text with literal fragments, so indentation, key order
 * and number spelling are fixed here. A workbook with kept entries is written with sorted keys,
 * one without them in declared order. An oversized macro must give the same message from check,
 * with_names and json_bytes.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/value.h"
#include "engine/base/macros.h"
#include "model/document.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace macros_json_test {

namespace {

using quarn_core::Value;
using quarn_model::Workbook;
namespace macros = quarn_engine::macros;
namespace model_macros = quarn_model::macros;
using model_macros::Entry;

constexpr std::size_t kLimit = 4'194'304;
// Spells out kLimit in digits and is compared whole, so the two must change together.
const std::string kTooLarge = "This macro is too large to keep in the workbook (4194304 characters at most).";

// A macro whose compact JSON text is a string of `n` copies of `unit`
// (quotes included in the count: n + 2 characters).
Entry string_macro(std::size_t n, std::string_view unit = "a") {
  std::string s;
  // Sized in bytes, not characters: a two-byte unit near the limit needs about 8 MB.
  s.reserve(n * unit.size());
  for (std::size_t i = 0; i < n; ++i) s += unit;
  // Parentheses matter: braces can make nlohmann build a one-element array, whose brackets would
  // add to the counted text.
  return Entry::from_tree(nlohmann::json(s));
}

void add_kept(Workbook& wb, const nlohmann::json& entry) {
  model_macros::entries_mut(wb.kept_macro_entries).push_back(Entry::from_tree(entry));
}

// A failed write is recorded and gives an empty string, because a gtest ASSERT can't be used in a
// function that returns a value.
std::string bytes_of(const Workbook& wb) {
  auto out = macros::json_bytes(wb);
  EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().to_string());
  return out ? *out : std::string();
}

// The line holding the first occurrence of `needle`, trimmed of nothing.
std::string line_with(const std::string& text, std::string_view needle) {
  // In "abc\ndef\n" the needle "e" is at 5, between breaks at 3 and 7, so the result is the 3
  // characters from 4, "def". A missing break on either side means the start or end of the text.
  const auto at = text.find(needle);
  if (at == std::string::npos) return {};
  const auto from = text.rfind('\n', at);
  const auto to = text.find('\n', at);
  return text.substr(from == std::string::npos ? 0 : from + 1,
                     (to == std::string::npos ? text.size() : to) - (from == std::string::npos ? 0 : from + 1));
}

TEST(MacrosCheck, LimitCountsCharactersOfTheCompactText) {
  struct Case {
    const char* what;
    Entry macro;
    bool refused;
  };
  // The two quotes count: kLimit - 2 letters make exactly 4194304 characters and pass, one more is
  // refused. The accented macro that passes takes 8388606 bytes.
  const std::vector<Case> cases = {
      {"exactly at the limit", string_macro(kLimit - 2), false},
      {"one past the limit", string_macro(kLimit - 1), true},
      // Two bytes per character: far more bytes than the limit, still fits.
      {"accented letters at the limit", string_macro(kLimit - 2, "\xc3\xa9"), false},
      {"accented letters past the limit", string_macro(kLimit - 1, "\xc3\xa9"), true},
      {"small object", Entry::from_tree(nlohmann::json{{"name", "Macro1"}, {"steps", nlohmann::json::array()}}), false},
  };
  for (const auto& c : cases) {
    const auto refusal = macros::check(c.macro);
    EXPECT_EQ(refusal.has_value(), c.refused) << c.what;
    if (refusal) {
      EXPECT_EQ(*refusal, kTooLarge) << c.what;
    }
  }
}

TEST(MacrosLoad, RawEntriesBecomeMacrosWithoutWarnings) {
  Workbook wb;
  wb.macro_entries.push_back(Entry::from_tree(nlohmann::json{{"name", "A"}}));
  wb.macro_entries.push_back(Entry::from_tree(nlohmann::json{{"name", "B"}}));
  const auto warnings = macros::load(wb);
  EXPECT_TRUE(warnings.empty());
  EXPECT_TRUE(wb.macro_entries.empty());
  ASSERT_EQ(wb.macros.size(), 2u);
  EXPECT_EQ(wb.macros.list()[1].tree()["name"], "B");
  EXPECT_TRUE(wb.kept_macros().empty());
}

// The result has two layers: an error when a macro is too large, otherwise an optional that is
// empty when there are no macros to carry.
TEST(MacrosWithNames, CopyHoldsTheMacrosAsHiddenItemsUnlessRefused) {
  Workbook wb;
  auto none = macros::with_names(wb);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  wb.macros.make_mut().push_back(Entry::from_tree(nlohmann::json{{"name", "A"}}));
  auto ok = macros::with_names(wb);
  ASSERT_TRUE(ok.has_value() && ok->has_value());
  const Workbook& copy = **ok;
  EXPECT_TRUE(copy.macros.empty());
  ASSERT_EQ(copy.names.size(), 1u);
  EXPECT_EQ(copy.names[0].name, "_gc_macro_0_0");
  EXPECT_TRUE(copy.names[0].hidden);
  EXPECT_EQ(wb.macros.size(), 1u);  // the workbook itself is unchanged

  // One oversized macro refuses the whole copy, although the macro before it fits.
  wb.macros.make_mut().push_back(string_macro(kLimit));
  auto refused = macros::with_names(wb);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), quarn_engine::EngineError::message(kTooLarge));
}

// With no kept entries "sheets" comes before "calc", and a workbook without macros has no "macros"
// key at all, not an empty list.
TEST(MacrosJsonBytes, DirectPathKeepsDeclaredOrderAndLeavesOutMacros) {
  const std::string text = bytes_of(Workbook());
  EXPECT_TRUE(text.starts_with("{\n  \"sheets\": [\n    {\n      \"name\": \"Sheet1\",\n"));
  EXPECT_TRUE(text.ends_with("\n}"));
  EXPECT_EQ(text.find("\"macros\""), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_LT(text.find("\"sheets\""), text.find("\"calc\""));
  // Empty containers stay on one line.
  EXPECT_NE(text.find("\"merges\": [],\n"), std::string::npos);
  EXPECT_NE(text.find("\"cols\": {},\n"), std::string::npos);
  // The reader takes the document back.
  EXPECT_TRUE(quarn_model::document::open(text).has_value());
}

// Whole numbers keep a ".0", exponents take over at 1e16 and at 1e-6 but not at 0.00001, and NaN
// and infinity become null because JSON has no form for them.
TEST(MacrosJsonBytes, NumberForms) {
  struct Case {
    double value;
    const char* text;
  };
  const std::vector<Case> cases = {
      {1.0, "1.0"},         {1e16, "1e+16"},    {0.00001, "0.00001"}, {0.000001, "1e-6"},
      {-2.5, "-2.5"},       {1.5e-7, "1.5e-7"}, {2.5e20, "2.5e+20"},  {0.00012, "0.00012"},
      {100.0, "100.0"},     {0.0, "0.0"},       {0.1 + 0.2, "0.30000000000000004"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    Workbook wb;
    wb.sheet_mut(0)->set_value(0, 0, Value::number(c.value));
    const std::string text = bytes_of(wb);
    // The whole line is compared, so the indent counts, and the missing comma means "v" is the
    // last key of its object.
    EXPECT_EQ(line_with(text, "\"v\": "), std::string("                    \"v\": ") + c.text) << c.text;
  }
}

TEST(MacrosJsonBytes, StringEscapes) {
  Workbook wb;
  // The slash, the accented letter and 0x7f must come out as they are. The slash also ends the
  // \x1f escape, which would take in a following hex digit.
  wb.sheet_mut(0)->set_value(0, 0, Value::text("q\"b\\\b\t\n\f\r\x01\x1f/\xc3\xa9\x7f"));
  const std::string text = bytes_of(wb);
  EXPECT_NE(text.find("\"v\": \"q\\\"b\\\\\\b\\t\\n\\f\\r\\u0001\\u001f/\xc3\xa9\x7f\"\n"), std::string::npos);
}

TEST(MacrosJsonBytes, ListLayoutOneElementPerLine) {
  Workbook wb;
  wb.macros.make_mut().push_back(Entry::from_tree(nlohmann::json{{"a", {1, 2}}}));
  const std::string text = bytes_of(wb);
  // The macro object sits at depth 2 inside the top-level "macros" list.
  EXPECT_NE(text.find("\n  \"macros\": [\n    {\n      \"a\": [\n        1,\n        2\n      ]\n    }\n  ]\n}"),
            std::string::npos);
}

// A single kept entry changes the key order of the entire document, sheets included, not just of
// the macros list.
TEST(MacrosJsonBytes, KeptEntriesSortEveryObjectAndFollowTheMacros) {
  Workbook wb;
  wb.macros.make_mut().push_back(Entry::from_tree(nlohmann::json{{"name", "First"}}));
  wb.macros.make_mut().push_back(Entry::from_tree(nlohmann::json{{"name", "Second"}}));
  add_kept(wb, nlohmann::json{{"zeta", 1}, {"alpha", {{"b", 2}, {"a", "x"}}}});
  const std::string text = bytes_of(wb);

  // Byte order at the top level: "calc" before "sheets".
  EXPECT_TRUE(text.starts_with("{\n  \"active_sheet\": 0,\n  \"calc\": {\n"));
  EXPECT_LT(text.find("\n  \"calc\""), text.find("\n  \"sheets\""));
  // And deeper: a sheet's "autofilter" before its "name".
  EXPECT_LT(text.find("\"autofilter\""), text.find("\"name\": \"Sheet1\""));
  EXPECT_TRUE(text.ends_with("\n}"));

  auto parsed = nlohmann::json::parse(text, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded());
  // nlohmann objects sort their own keys, so this checks content and list order; only the text
  // searches above prove the written key order.
  const nlohmann::json expected = nlohmann::json::array(
      {{{"name", "First"}}, {{"name", "Second"}}, {{"alpha", {{"a", "x"}, {"b", 2}}}, {"zeta", 1}}});
  EXPECT_EQ(parsed["macros"], expected);
}

TEST(MacrosJsonBytes, KeptEntryAloneMakesTheMacrosList) {
  Workbook wb;
  add_kept(wb, nlohmann::json{{"k", nullptr}});
  const std::string text = bytes_of(wb);
  // The comma after the list is expected: in sorted order "sheets" still follows "macros".
  EXPECT_NE(text.find("\n  \"macros\": [\n    {\n      \"k\": null\n    }\n  ],\n"), std::string::npos);
}

// The second macro is kLimit + 2 characters with its quotes. The error replaces the whole
// document, and the workbook keeps both macros.
TEST(MacrosJsonBytes, RefusedMacroProducesNothing) {
  Workbook wb;
  wb.macros.make_mut().push_back(Entry::from_tree(nlohmann::json{{"name", "fine"}}));
  wb.macros.make_mut().push_back(string_macro(kLimit));
  auto out = macros::json_bytes(wb);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), quarn_engine::EngineError::message(kTooLarge));
  EXPECT_EQ(wb.macros.size(), 2u);
}

}  // namespace
}  // namespace macros_json_test
