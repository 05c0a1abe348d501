/*
 * Checks how workbook_data keeps texts under keys as a workbook's defined names: chunk_formulas
 * cuts a text into formulas of quoted literals, set_many stores them as hidden numbered names, and
 * get joins them again in number order. The first tests pin the cutting, the round trip and the
 * rule that a refused write changes nothing. The last builds names by hand to see which ones
 * reading accepts and which it ignores.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/workbook_data.h"
#include "model/workbook.h"

namespace workbook_data_chunks_test {
namespace {

namespace workbook_data = quarn_engine::workbook_data;
using quarn_model::workbook::DefinedName;
using quarn_model::workbook::Workbook;

std::vector<std::size_t> lengths(const std::vector<std::string>& formulas) {
  std::vector<std::size_t> out;
  for (const auto& f : formulas) out.push_back(f.size());
  return out;
}

TEST(ChunkStore, CutsTextIntoLiteralsAndChunks) {
  const auto six = workbook_data::chunk_formulas(std::string(600, 'a'));
  ASSERT_EQ(six.size(), 1u);
  // 600 characters make literals of 255, 255 and 90; with two outer quotes and two joints of three
  // characters each, that is 608.
  EXPECT_EQ(six[0].size(), 608u);
  EXPECT_EQ(six[0], '"' + std::string(255, 'a') + "\"&\"" + std::string(255, 'a') + "\"&\"" + std::string(90, 'a') + '"');
  // A full chunk holds 31 literals: 31 times 255 is 7905 characters, and 62 quotes and 30
  // ampersands bring it to 7997. The other 2095 characters need 9 literals: 2095 + 18 + 8 = 2121.
  EXPECT_EQ(lengths(workbook_data::chunk_formulas(std::string(10000, 'a'))), (std::vector<std::size_t>{7997, 2121}));
  EXPECT_EQ(workbook_data::chunk_formulas(std::string(4'194'304, 'a')).size(), 531u);
  // The limit of 255 counts characters before quotes are doubled: literals of 255 and 45 double to
  // 600, plus 4 outer quotes and one ampersand.
  EXPECT_EQ(lengths(workbook_data::chunk_formulas(std::string(300, '"'))), (std::vector<std::size_t>{605}));
  EXPECT_TRUE(workbook_data::chunk_formulas("").empty());
  EXPECT_EQ(workbook_data::string_literals(R"("a""b"&"c"&"open)"), "a\"bcopen");
}

TEST(ChunkStore, TextsComeBackUnchanged) {
  for (std::string text : {std::string("a\x01" "b"), std::string("\xEF\xB7\x90" "0041 x"), std::string("t\ta\nb\r"),
                           std::string(20000, 'q') + "\"\xF0\x9F\x98\x80"}) {
    Workbook wb;
    ASSERT_TRUE(workbook_data::set_many(wb, {{"k", text}}));
    EXPECT_EQ(workbook_data::get(wb, "K"), text);
    for (const auto& n : wb.names) {
      EXPECT_TRUE(n.hidden);
      EXPECT_EQ(n.comment, "Quarn data");
    }
  }
}

TEST(ChunkStore, WritesAllOrNothing) {
  Workbook wb;
  ASSERT_TRUE(workbook_data::set_many(wb, {{"Macro_1", std::string(9000, 'x')}}));
  ASSERT_EQ(wb.names.size(), 2u);
  // The shorter text must also remove the old second chunk, or get would append its stale tail.
  ASSERT_TRUE(workbook_data::set_many(wb, {{"macro_1", "new"}}));
  ASSERT_EQ(wb.names.size(), 1u);
  EXPECT_EQ(wb.names[0].name, "_gc_macro_1_0");
  EXPECT_EQ(workbook_data::get(wb, "MACRO_1"), "new");

  const auto before = wb.names;
  struct Case {
    std::vector<std::pair<std::string, std::string>> items;
    const char* error;
  } cases[] = {
      {{{"a", "1"}, {"A", "2"}}, "`A` is given twice."},
      {{{"bad-key", "1"}}, "`bad-key` can't name workbook data: use letters, digits, `_` and `.`"},
      {{{std::string(201, 'k'), "1"}}, nullptr},
      {{{"big", std::string(4'194'305, 'a')}}, "The data is too large to keep in the workbook (4 MB at most)."},
  };
  for (const auto& c : cases) {
    auto r = workbook_data::set_many(wb, c.items);
    ASSERT_FALSE(r);
    if (c.error) {
      EXPECT_EQ(r.error().first(), c.error);
    }
    // Even the first item of the duplicate pair, a, which is valid by itself, must not have been
    // written.
    EXPECT_EQ(wb.names, before);
  }
  // A visible name in the way refuses; a hidden one is replaced.
  wb.names.push_back({"_GC_X_0", std::nullopt, "\"old\"", "", false});
  auto refused = workbook_data::set_many(wb, {{"x", "v"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().first(),
            "The workbook has a defined name '_GC_X_0', which Quarn needs for its own data. Rename it first.");
  wb.names.back().hidden = true;
  ASSERT_TRUE(workbook_data::set_many(wb, {{"x", "v"}}));
  EXPECT_EQ(workbook_data::get(wb, "x"), "v");
  // An empty text makes no chunks, so storing it removes the item.
  ASSERT_TRUE(workbook_data::set_many(wb, {{"x", ""}}));
  EXPECT_EQ(workbook_data::get(wb, "x"), std::nullopt);
}

TEST(ChunkStore, ReadsWhatStands) {
  // The text is quoted as it stands, without doubling, so it must hold no quotes itself.
  auto chunk = [](std::string name, std::string text, bool hidden = true, std::optional<std::size_t> scope = {}) {
    return DefinedName{std::move(name), scope, '"' + text + '"', "", hidden};
  };
  Workbook wb;
  wb.names = {chunk("_gc_k_0", "a"), chunk("_gc_k_1", "b"), chunk("_gc_k_3", "d"), chunk("_sc_k", "single")};
  EXPECT_EQ(workbook_data::get(wb, "k"), "ab");  // stops before the gap
  wb.names.erase(wb.names.begin());
  EXPECT_EQ(workbook_data::get(wb, "k"), "single");  // no chunk 0: the single name
  wb.names = {chunk("_gc_k_1", "b")};
  EXPECT_EQ(workbook_data::get(wb, "k"), std::nullopt);
  // A chunk must be hidden and have no scope to be read, while the single name counts even when
  // visible.
  wb.names = {chunk("_sc_k", "[1]", false), chunk("_gc_j_0", "v", false), chunk("_gc_s_0", "v", true, 0)};
  EXPECT_EQ(workbook_data::get_json(wb, "k"), nlohmann::json::array({1}));
  EXPECT_EQ(workbook_data::get(wb, "j"), std::nullopt);
  EXPECT_EQ(workbook_data::get(wb, "s"), std::nullopt);
  EXPECT_TRUE(workbook_data::holds_item(wb, "_SC_K"));
  EXPECT_FALSE(workbook_data::holds_item(wb, "_gc_j_0"));
  wb.names = {chunk("_gc_k_0", "{bad")};
  EXPECT_EQ(workbook_data::get_json(wb, "k"), std::nullopt);

  struct Name {
    const char* text;
    std::optional<workbook_data::ItemName> item;
  } names[] = {
      {"_gc_a_00", std::nullopt},
      {"_gc__0", std::nullopt},
      {"_gc_a", std::nullopt},
      {"_gc_a_b_0", workbook_data::ItemName{"a_b", 0}},
      {"_GC_a_12", workbook_data::ItemName{"a", 12}},
      {"_sc_a_1", workbook_data::ItemName{"a_1", std::nullopt}},
      {"_sc_", std::nullopt},
  };
  // A chunk's number follows the last underscore and takes no leading zero, so _gc_a_b_0 is chunk
  // 0 of a_b; after _sc_ the whole rest, a_1, is the key.
  for (const auto& n : names) EXPECT_EQ(workbook_data::parse_name(n.text), n.item) << n.text;
}

}  // namespace
}  // namespace workbook_data_chunks_test
