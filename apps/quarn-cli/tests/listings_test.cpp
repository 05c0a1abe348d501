/*
 * Holds the plain-text listings of the command line to exact expected lines, calling the functions
 * directly on data built in memory, so no binary, workbook or file is involved. The command tests
 * share one small table, which is filtered and reduced to ids, or printed whole. The function and
 * summary tests feed hand-written JSON instead, with fields left out or of the wrong type on
 * purpose, to fix what is printed in their place. Each test builds its own input, so they can run
 * in any order. Spacing is part of what is compared.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/command.h"
#include "quarn-cli/listings.h"
#include "quarn-cli/oneshot.h"

namespace quarn_cli {
namespace listings_test {
namespace {

using Json = nlohmann::json;
using quarn_engine::CommandInfo;
using Lines = std::vector<std::string>;

// Takes its arguments by value and moves them into the row. `arrives_later` is not set here, so a
// test that needs the mark sets it on the returned row.
CommandInfo row(std::string id, std::string label, std::vector<std::string> menu, std::optional<std::string> shortcut,
                std::string params) {
  CommandInfo c;
  c.id = std::move(id);
  c.label = std::move(label);
  c.menu = std::move(menu);
  c.shortcut = std::move(shortcut);
  c.params = std::move(params);
  return c;
}

// The order matters: rows that rank equal in a search are expected back in this order. The rows
// also differ in what they lack: `cell.get` has neither menu nor parameters, and only `file.save`
// has a shortcut. Changing a word here can change which searches below match, down to single
// letters such as the `s` in "key s".
std::vector<CommandInfo> rows() {
  return {row("file.save", "Save", {"File"}, "Ctrl+S", "{path?}"),
          row("file.saveAs", "Save As\u2026", {"File", "Export"}, std::nullopt, "{path}"),
          row("cell.get", "Get Cell", {}, std::nullopt, ""),
          row("data.sort", "Sort", {"Data", "Sort & Filter"}, std::nullopt, "{key}")};
}

// Keeps the order of the rows, so comparing its result checks the ranking as well as the choice of
// rows.
std::vector<std::string> ids(const std::vector<CommandInfo>& r) {
  std::vector<std::string> out;
  for (const auto& c : r) out.push_back(c.id);
  return out;
}

TEST(FilterCommands, IdLabelAndMenuInAnyCase) {
  using V = std::vector<std::string>;
  // No search and an empty search both keep the whole table.
  EXPECT_EQ(ids(filter_commands(rows(), std::nullopt)).size(), 4u);
  EXPECT_EQ(ids(filter_commands(rows(), std::string())).size(), 4u);
  EXPECT_EQ(ids(filter_commands(rows(), std::string("save"))), (V{"file.save", "file.saveAs"}));
  EXPECT_EQ(ids(filter_commands(rows(), std::string("SAVE"))), (V{"file.save", "file.saveAs"}));
  EXPECT_EQ(ids(filter_commands(rows(), std::string("get c"))), (V{"cell.get"}));  // label
  EXPECT_EQ(ids(filter_commands(rows(), std::string("export"))), (V{"file.saveAs"}));  // menu
  // Ranked by the words held, in any order, the id, label and menu first,
  // the parameter text after; a row holding half of them still comes.
  EXPECT_EQ(ids(filter_commands(rows(), std::string("& f"))), (V{"data.sort", "file.save", "file.saveAs"}));
  // The brace is part of the word looked for and occurs only in the parameter text, so both rows
  // match there and stay in table order.
  EXPECT_EQ(ids(filter_commands(rows(), std::string("{path"))), (V{"file.save", "file.saveAs"}));
  // `file.saveAs` holds both words, one in its menu and one in its parameters, and so passes
  // `file.save`, which stands earlier in the table but holds only "path". The double space adds no
  // empty word, and the next search shows that neither case nor word order changes the result.
  EXPECT_EQ(ids(filter_commands(rows(), std::string("export  path"))), (V{"file.saveAs", "file.save"}));
  EXPECT_EQ(ids(filter_commands(rows(), std::string("PATH export"))), (V{"file.saveAs", "file.save"}));
  EXPECT_EQ(ids(filter_commands(rows(), std::string("save path"))), (V{"file.save", "file.saveAs"}));
  EXPECT_EQ(ids(filter_commands(rows(), std::string("key s"))), (V{"data.sort", "file.save", "file.saveAs"}));
  // Half of the words is the limit: `data.sort` holds two of these three and stays, while in the
  // next search it holds one of three and is dropped.
  EXPECT_EQ(ids(filter_commands(rows(), std::string("key sort zzz"))), (V{"data.sort"}));
  EXPECT_EQ(ids(filter_commands(rows(), std::string("key zz zzz"))), (V{}));
  EXPECT_EQ(ids(filter_commands(rows(), std::string("key sort"))), (V{"data.sort"}));
  // A row described by the words comes after one named by them.
  EXPECT_EQ(ids(filter_commands(rows(), std::string("e"))), (V{"file.save", "file.saveAs", "cell.get", "data.sort"}));
  // A search of nothing but white space has no words and filters nothing.
  EXPECT_EQ(ids(filter_commands(rows(), std::string(" \t"))).size(), 4u);
}

TEST(CommandLines, TwoLinesPerRow) {
  // Labels start two columns after the longest id, and parameters two columns further in.
  // `file.saveAs` has 11 characters, so labels start after 13 and parameters after 15. The
  // ellipsis that ends a label is dropped, menu levels are joined with " > ", and a row without
  // parameters still gets its second line, holding only the indent.
  EXPECT_EQ(command_lines(rows()), (Lines{
                                       "file.save    Save [Ctrl+S] (File)",
                                       "               {path?}",
                                       "file.saveAs  Save As (File > Export)",
                                       "               {path}",
                                       "cell.get     Get Cell",
                                       "               ",
                                       "data.sort    Sort (Data > Sort & Filter)",
                                       "               {key}",
                                   }));
  // The width comes from the rows passed in: a 3-character id puts the label after 5 columns and
  // the parameters after 7. All the ellipses at the end of a label go, not just one.
  EXPECT_EQ(command_lines({row("a.b", "X\u2026\u2026", {}, std::nullopt, "p")}), (Lines{"a.b  X", "       p"}));
  CommandInfo later = row("file.print", "Print", {"File"}, "Cmd+P", "");
  later.arrives_later = true;
  EXPECT_EQ(command_lines({later}),
            (Lines{"file.print  Print [Cmd+P] (File) \u2014 arrives in a later version", "              "}));
  EXPECT_TRUE(command_lines({}).empty());
}

TEST(FunctionLines, SignatureOrNameOrMark) {
  // The entries get poorer one by one: a full one, one with a name but a numeric category, one
  // whose signature is not a string and which has no name, and one that is not an object at all.
  // Each still yields two lines, with "?" for the heading and empty text for the details that
  // can't be used.
  const Json result = Json::array({
      Json{{"name", "SUM"}, {"signature", "SUM(number1, ...)"}, {"category", "MathTrig"}, {"description", "Adds."}},
      Json{{"name", "PI"}, {"category", 3}},
      Json{{"signature", 1}},
      7,
  });
  EXPECT_EQ(function_lines(result), (Lines{"SUM(number1, ...)", "    MathTrig: Adds.", "PI", "    : ", "?", "    : ",
                                           "?", "    : "}));
  // A result that is not an array gives no lines.
  EXPECT_TRUE(function_lines(Json::object()).empty());
}

TEST(InfoLines, SummaryText) {
  const Json summary = {
      {"title", "book.json"},
      {"activeSheet", 1u},
      {"sheets", Json::array({
                     Json{{"name", "Data"},
                          {"visibility", "Visible"},
                          {"usedRange", "A1:C3"},
                          {"cells", 9u},
                          {"tables", Json::array({Json{{"name", "T1"}, {"range", "A1:C3"}, {"style", "Medium2"}}})},
                          {"charts", Json::array({Json{{"kind", "Bar"}, {"title", "Sales"}, {"at", "E2"}, {"series", 2u}},
                                                  Json{{"kind", "Line"}, {"title", nullptr}, {"at", "E20"}}})},
                          {"autofilter", "A1:C3"}},
                     Json{{"name", "Hidden"}, {"visibility", "Hidden"}, {"usedRange", nullptr}, {"cells", 0u},
                          {"autofilter", nullptr}},
                     Json{{"cells", -1}},
                 })},
      {"names", Json::array({Json{{"name", "Rate"}, {"refersTo", "=Data!$A$1"}}})},
  };
  // The star marks the sheet at index 1, counted from 0. Visibility is shown only for the hidden
  // sheet. A null or absent used range reads "(empty)", and a negative cell count reads 0. A chart
  // with a null title loses the quotes too, while an absent series count is printed as "null".
  EXPECT_EQ(info_lines(summary, "x.json"), (Lines{
                                                "book.json",
                                                "  Data: used A1:C3, 9 cells",
                                                "    table T1 A1:C3 (Medium2)",
                                                "    chart Bar \"Sales\" at E2, 2 series",
                                                "    chart Line at E20, null series",
                                                "    filter A1:C3",
                                                "* Hidden (Hidden): used (empty), 0 cells",
                                                "  ?: used (empty), 0 cells",
                                                "names:",
                                                "  Rate =Data!$A$1",
                                            }));
  // Chart sheets kept from the file stand where they stood among the worksheets.
  Json charts = summary;
  // Takes out the nameless third sheet, which leaves two worksheets for the chart sheets to stand
  // around.
  charts["sheets"].erase(2);
  // A position is the number of worksheets that come before the chart sheet, not its place among
  // all the tabs: "Mid" at 1 follows one worksheet although it is printed third. `activeSheet`
  // goes on counting worksheets alone, so the star stays on "Hidden".
  charts["chartSheets"] = Json::array({Json{{"name", "First"}, {"position", 0u}, {"visibility", "Visible"}},
                                       Json{{"name", "Mid"}, {"position", 1u}, {"visibility", "Hidden"}},
                                       Json{{"name", "Last"}, {"position", 2u}, {"visibility", "Visible"}}});
  charts.erase("names");
  EXPECT_EQ(info_lines(charts, "x.json"), (Lines{
                                               "book.json",
                                               "  First: chart sheet",
                                               "  Data: used A1:C3, 9 cells",
                                               "    table T1 A1:C3 (Medium2)",
                                               "    chart Bar \"Sales\" at E2, 2 series",
                                               "    chart Line at E20, null series",
                                               "    filter A1:C3",
                                               "  Mid (Hidden): chart sheet",
                                               "* Hidden (Hidden): used (empty), 0 cells",
                                               "  Last: chart sheet",
                                           }));
  // No title: the path as given; no names: no "names:" line; activeSheet not unsigned marks nothing.
  const Json bare = {{"activeSheet", -1}, {"sheets", Json::array({Json{{"name", "S"}}})}, {"names", Json::array()}};
  EXPECT_EQ(info_lines(bare, "dir/x.csv"), (Lines{"dir/x.csv", "  S: used (empty), 0 cells"}));
  // What the workbook names is shown with its controls escaped.
  const Json steering = {{"title", "t\x1b[2J"},
                         {"sheets", Json::array({Json{{"name", "S\u009b1m"}, {"charts", Json::array({Json{
                                                                                 {"kind", "Bar"},
                                                                                 {"title", "a\nb"},
                                                                                 {"at", "A1"},
                                                                                 {"series", 1u}}})}}})}};
  EXPECT_EQ(info_lines(steering, "x.json"), (Lines{"t\\u001B[2J", "  S\\u009B1m: used (empty), 0 cells",
                                                   "    chart Bar \"a\\u000Ab\" at A1, 1 series"}));
}

}  // namespace
}  // namespace listings_test
}  // namespace quarn_cli
