// The HTML clipboard reader: the first table's cells, recorded numbers,
// spans, entities and its limits on outside input.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/clip_html.h"

namespace quarn_engine::clip_html {
namespace clip_html_test {
namespace {

// Placeholder cells left by spans show up here as empty strings.
std::vector<std::string> texts(const std::vector<HtmlCell>& row) {
  std::vector<std::string> out;
  for (const auto& c : row) out.push_back(c.text);
  return out;
}

TEST(ClipHtml, ReadsOnlyTheFirstTableAfterStylesAndComments) {
  // Cell tags are planted in the style, the comment and the script, and none of them may open a
  // cell. A th counts as a cell like a td.
  const std::string html =
      "<html><style>td{color:red} </TD> <td>no</td></style><!-- <table><tr><td>hidden</td></tr></table> -->"
      "<script>var s='<td>x</td>';</script><body><p>before</p><table><tr><th>a</th><td>b</td></tr>"
      "<tr><td>c</td><td>d</td></tr></table><table><tr><td>second</td></tr></table>";
  // The limits of 5 exceed the table's size, so it is the table's end and not a limit that stops
  // the reading.
  const auto rows = table_cells(html, 5, 5);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(texts(rows[0]), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(texts(rows[1]), (std::vector<std::string>{"c", "d"}));
}

TEST(ClipHtml, RecordedNumbers) {
  struct Case {
    std::string_view td;
    std::optional<double> number;
  };
  // Attribute names match in either case and spaces around the number are dropped. The whole value
  // must be a finite number: "inf", "1e999" and "12abc" give none, and the shown text is not used
  // instead.
  const Case cases[] = {
      {"<td x:num=\"2.5\">2,50</td>", 2.5},
      {"<td X:NUM=' 7 '>7</td>", 7.0},
      {"<td x:num sdval=\"3\">3</td>", 3.0},    // bare x:num falls back to sdval
      {"<td x:num>3</td>", std::nullopt},       // and without one gives none
      {"<td x:num=inf>inf</td>", std::nullopt},
      {"<td sdval=\"1e999\">big</td>", std::nullopt},
      {"<td x:num=\"12abc\">12</td>", std::nullopt},
      {"<td title=\"a>b\" x:num=\"4\">4</td>", 4.0},  // a quoted ">" does not end the tag
  };
  for (const Case& c : cases) {
    const auto rows = table_cells("<table><tr>" + std::string(c.td) + "</tr></table>", 1, 1);
    ASSERT_EQ(rows.size(), 1u) << c.td;
    ASSERT_EQ(rows[0].size(), 1u) << c.td;
    EXPECT_EQ(rows[0][0].number, c.number) << c.td;
  }
}

TEST(ClipHtml, SpansLeavePlaceholders) {
  // The placeholder keeps "b" in its own third column.
  auto rows = table_cells("<table><tr><td colspan=2>a</td><td>b</td></tr></table>", 1, 3);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(texts(rows[0]), (std::vector<std::string>{"a", "", "b"}));
  // The cell above still covers the first column of the second row, so "c" moves to the second
  // one.
  rows = table_cells("<table><tr><td rowspan=\"2\">a</td><td>b</td></tr><tr><td>c</td></tr></table>", 2, 2);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(texts(rows[1]), (std::vector<std::string>{"", "c"}));
  EXPECT_FALSE(rows[1][0].number);
  // Bad spans count as 1.
  for (std::string_view bad : {"colspan=-2", "colspan=0", "colspan=2x", "colspan=99999999999999999999"}) {
    // Five columns leave room for a span wrongly taken as 2 or more to show itself as extra empty
    // cells.
    rows = table_cells("<table><tr><td " + std::string(bad) + ">a</td><td>b</td></tr></table>", 1, 5);
    EXPECT_EQ(texts(rows[0]), (std::vector<std::string>{"a", "b"})) << bad;
  }
  // A plus sign is accepted, and the last argument caps the result, so 30 becomes 10.
  EXPECT_EQ(span("colspan=+3", "colspan", 10), 3u);
  EXPECT_EQ(span("colspan=30", "colspan", 10), 10u);
}

TEST(ClipHtml, EntitiesAndWhiteSpace) {
  const auto one = [](std::string_view inner) {
    const auto rows = table_cells("<table><tr><td>" + std::string(inner) + "</td></tr></table>", 1, 1);
    return rows.empty() || rows[0].empty() ? std::string("<none>") : rows[0][0].text;
  };
  // No-break spaces survive the reading; only normalized() folds them into a single plain space.
  EXPECT_EQ(one("a&nbsp;&nbsp;b"), "a\u00A0\u00A0b");
  EXPECT_EQ(normalized(one("a&nbsp;&nbsp;b")), "a b");
  EXPECT_EQ(one("&#65;&#x41;&#+65;&#X41;"), "AAAA");
  // A surrogate, an unknown name and a reference without its semicolon stay as they were written.
  EXPECT_EQ(one("&#xD800; &copy; &#65"), "&#xD800; &copy; &#65");
  // 0x110000 is one past the last Unicode code point, 0x10FFFF.
  EXPECT_EQ(one("&#x110000;&#-65;"), "&#x110000;&#-65;");
  EXPECT_EQ(one("&lt;b&gt; &amp;&quot;&apos;"), "<b> &\"'");
  // Each form of the line break becomes one space, while other inline tags, as in the span below,
  // add none.
  EXPECT_EQ(one("A<br>B<br/>C</br>D"), "A B C D");
  EXPECT_EQ(one("  x \n\t y  "), "x y");
  EXPECT_EQ(one("<span style='x'>in</span>side"), "inside");
}

TEST(ClipHtml, LimitsOfThePastedBlock) {
  const std::string html =
      "<table><tr><td>1</td><td>2</td><td>3</td></tr><tr><td>4</td><td>5</td></tr><tr><td>6</td></tr></table>";
  // The third column and the third row fall outside the 2 by 2 block and are dropped.
  const auto rows = table_cells(html, 2, 2);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(texts(rows[0]), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(texts(rows[1]), (std::vector<std::string>{"4", "5"}));
  EXPECT_TRUE(table_cells(html, 0, 0).empty());
  // A cell before any row opens the first one.
  EXPECT_EQ(texts(table_cells("<table><td>x</td></table>", 1, 1).at(0)), (std::vector<std::string>{"x"}));
}

TEST(ClipHtml, HostileInputEndsQuietly) {
  // Far over the size limit: not read at all.
  std::string huge = "<table><tr><td>1</td></tr></table>";
  // A complete table followed by padding to one byte over the limit shows that the input is
  // refused whole, not cut short.
  huge.resize(kMaxHtmlBytes + 1, ' ');
  EXPECT_TRUE(table_cells(huge, 1, 1).empty());
  // Ten thousand nested tables: the second start tag ends the reading.
  std::string nested;
  for (int i = 0; i < 10'000; ++i) nested += "<table><tr><td>x";
  // The cell still open when the second table starts is kept with its text.
  const auto rows = table_cells(nested, 3, 3);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(texts(rows[0]), (std::vector<std::string>{"x"}));
  // Unterminated comment, tag and script keep what was read before them.
  EXPECT_EQ(table_cells("<table><tr><td>a</td><!-- open", 1, 2).at(0).size(), 1u);
  // The limit of two columns would allow a second cell, but a tag that never ends adds none.
  EXPECT_EQ(table_cells("<table><tr><td>a</td><td title=\"x", 1, 2).at(0).size(), 1u);
  EXPECT_EQ(table_cells("<table><tr><td>a</td><script>", 1, 2).at(0).size(), 1u);
  // A huge row span never grows the grid past the block.
  const auto spans = table_cells("<table><tr><td rowspan=1048576 colspan=16384>a</td></tr></table>", 2, 2);
  // No second row starts in the input, so the row span alone adds none, while the column span
  // fills up to the limit of 2.
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].size(), 2u);
}

TEST(ClipHtml, Attributes) {
  EXPECT_EQ(attr(" a=1 b='two words' c=\"x\"", "B"), "two words");
  // A name without a value gives nothing, just like a missing one, and does not take the value of
  // the next attribute.
  EXPECT_EQ(attr(" flag other=1", "flag"), std::nullopt);
  EXPECT_EQ(attr(" x = 5 ", "x"), "5");
  // An unquoted value runs on through a slash, so "3/" keeps it.
  EXPECT_EQ(attr("/ y=3/", "y"), "3/");
  EXPECT_EQ(attr(" a=1", "missing"), std::nullopt);
}

TEST(ClipHtml, FormatForShownText) {
  struct Case {
    std::string_view text;
    double number;
    std::optional<std::string> code;
  };
  // A code comes back only for a plain number with comma groups and a decimal point, and text
  // around it is kept as a quoted literal. The sign is not part of the code, so "-12" gives "0".
  // Percent signs, parentheses, swapped separators and inner spaces give none.
  const Case cases[] = {
      {"1,234.50", 1234.5, "#,##0.00"},
      {"-12", -12, "0"},
      {"12%", 0.12, std::nullopt},
      {"(12)", -12, std::nullopt},
      {"USD 1,234.50", 1234.5, "\"USD \"#,##0.00"},
      {"1.234,50", 1234.5, std::nullopt},
      {"abc", 1, std::nullopt},
      {"1 2", 12, std::nullopt},
      {"7 kg", 7, "0\" kg\""},
  };
  for (const Case& c : cases) EXPECT_EQ(format_for(c.text, c.number), c.code) << c.text;
}

}  // namespace
}  // namespace clip_html_test
}  // namespace quarn_engine::clip_html
