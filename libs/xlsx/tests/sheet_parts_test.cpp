// AutoFilters, notes and threaded comments, note boxes and table parts.

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "xlsx/ooxml/sheet_read/parts.h"
#include "xlsx/tests/book_support.h"

namespace quarn_xlsx::sheet_read::parts {
namespace sheet_parts_test {

using quarn_core::RangeRef;
using quarn_model::features::FilterCriterion;
using quarn_model::features::NoteCorner;
using quarn_model::features::TotalsFn;
using quarn_model::style::Color;

// Checks the readers for what hangs on a worksheet: filters, comments with their boxes, and
// tables. A literal is parsed by the helper here, which fails the test on bad XML and returns an
// empty element, and the result goes to a reader. Filters and tables come back as optional values,
// empty where the range cannot be read. Comments instead build up in one map keyed by row and
// column from 0: plain notes first, then threads, which take over cells, then shapes, which only
// add visibility and boxes to what is already there.
xml::El el(std::string_view text) {
  auto e = xml::parse(text);
  EXPECT_TRUE(e.has_value()) << text;
  return e ? std::move(*e) : xml::El();
}

// ctx is built from bytes, so bytes must be declared first.
struct Parts : ::testing::Test {
  std::string bytes = testing::zip_of({{"x", "y"}});
  read::ImportContext ctx{*Package::open(bytes)};
};

TEST_F(Parts, AutoFilterCriteria) {
  // Fill and font get different colours so the test can tell which of the two a colour filter
  // picked. Three styles make 0 to 2 the valid ids, and dxfId="3" misses by one.
  quarn_model::style::Style dxf;
  dxf.font.color = Color::rgb(0x0000FF);
  dxf.fill.fg = Color::rgb(0xFF0000);
  ctx.dxf_styles = {dxf, dxf, dxf};
  auto af = read_autofilter(ctx, el(R"(<autoFilter ref="A1:D20">
      <filterColumn colId="0"><filters blank="1"><filter val="a"/><filter/><filter val="b"/></filters>
        <customFilters><customFilter val="x"/></customFilters></filterColumn>
      <filterColumn colId="1"><customFilters and="1"><customFilter operator="equal" val="x*"/>
        <customFilter operator="greaterThanOrEqual"/><customFilter val="third"/></customFilters></filterColumn>
      <filterColumn colId="2"><top10 top="0" percent="1" val="25"/></filterColumn>
      <filterColumn colId="2"><top10 val="7.9"/></filterColumn>
      <filterColumn colId="3"><top10 val="-3"/></filterColumn>
      <filterColumn colId="3"><top10 val="5000000000"/></filterColumn>
      <filterColumn colId="3"><top10 val="ten"/></filterColumn>
      <filterColumn colId="0"><dynamicFilter type="aboveAverage"/></filterColumn>
      <filterColumn colId="0"><dynamicFilter type="today"/></filterColumn>
      <filterColumn colId="0"><dynamicFilter type="AboveAverage"/></filterColumn>
      <filterColumn colId="1"><colorFilter dxfId="2"/></filterColumn>
      <filterColumn colId="1"><colorFilter dxfId="1" cellColor="0"/></filterColumn>
      <filterColumn colId="1"><colorFilter dxfId="3"/></filterColumn>
      <filterColumn colId="2"><iconFilter iconSet="3Arrows" iconId="1"/></filterColumn>
      <filterColumn colId="2"><iconFilter/></filterColumn>
      <filterColumn><filters/></filterColumn><filterColumn colId="1"><customFilters/></filterColumn>
      <filterColumn colId="1"/></autoFilter>)"));
  ASSERT_TRUE(af);
  EXPECT_EQ(af->range, *RangeRef::parse("A1:D20"));
  // Seven of the eighteen columns give no criterion: the date filter, "AboveAverage" with a
  // capital A, the missing style id, the icon filter without a set, the column without colId, the
  // empty customFilters and the column with nothing in it. Repeated column ids are not joined.
  ASSERT_EQ(af->criteria.size(), 11u);
  // The index counts kept criteria, not columns in the file: at(8) is the eleventh filterColumn.
  auto at = [&](std::size_t i) -> const quarn_model::features::FilterColumn& { return af->criteria[i]; };
  // The value list wins over the customFilters beside it, and a filter without val adds no value.
  EXPECT_EQ(at(0), (quarn_model::features::FilterColumn{0, FilterCriterion{FilterCriterion::Values{{"a", "b"}, true}}}));
  const auto& custom = std::get<FilterCriterion::Custom>(at(1).second.v);
  EXPECT_EQ(custom.a, (FilterCriterion::Condition{"=", "x*"}));
  // A missing val compares with an empty string. Only two conditions fit, so the third is ignored.
  EXPECT_EQ(custom.b, (FilterCriterion::Condition{">=", ""}));
  EXPECT_TRUE(custom.both);
  // The first flag is true for bottom, hence true where the file says top="0". The count is cut to
  // a whole number (7.9 gives 7), held between 0 and 1,000,000,000, and is 10 when it cannot be
  // read.
  EXPECT_EQ(std::get<FilterCriterion::Top10>(at(2).second.v), (FilterCriterion::Top10{true, true, 25}));
  EXPECT_EQ(std::get<FilterCriterion::Top10>(at(3).second.v), (FilterCriterion::Top10{false, false, 7}));
  EXPECT_EQ(std::get<FilterCriterion::Top10>(at(4).second.v).count, 0u);
  EXPECT_EQ(std::get<FilterCriterion::Top10>(at(5).second.v).count, 1'000'000'000u);
  EXPECT_EQ(std::get<FilterCriterion::Top10>(at(6).second.v).count, 10u);
  EXPECT_TRUE(std::get<FilterCriterion::AboveAverage>(at(7).second.v).above);
  // Without cellColor the fill is meant; cellColor="0" switches to the font.
  EXPECT_EQ(std::get<FilterCriterion::FillColor>(at(8).second.v).color, Color::rgb(0xFF0000));
  EXPECT_EQ(std::get<FilterCriterion::FontColor>(at(9).second.v).color, Color::rgb(0x0000FF));
  EXPECT_EQ(std::get<FilterCriterion::Icon>(at(10).second.v), (FilterCriterion::Icon{"3Arrows", 1}));
  EXPECT_EQ(ctx.report.warnings(), std::vector<std::string>{"date filters in AutoFilters are not supported"});
  EXPECT_FALSE(read_autofilter(ctx, el(R"(<autoFilter ref="nope"/>)")));
  auto bare = read_autofilter(ctx, el(R"(<autoFilter ref="A1:D20"/>)"));
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->criteria.empty());
}

TEST_F(Parts, NotesThreadsAndBoxes) {
  CommentMap comments;
  read_comments(el(R"(<comments><authors><author>Ann</author><author>Bo</author></authors><commentList>
      <comment ref="A1" authorId="0"><text><r><t>Ann:</t></r><r><t xml:space="preserve">
Hello</t></r></text></comment>
      <comment ref="A2" authorId="0"><text><t>Ann: Hi</t></text></comment>
      <comment ref="A3" authorId="7"><text><t>Ann:x</t></text></comment>
      <comment ref="B1" authorId="1"><text><t>note under a thread</t></text></comment>
      <comment ref="bad"><text><t>x</t></text></comment></commentList></comments>)"),
                comments);
  // The author's name and colon are taken off the front, along with a line break after them but
  // not a space, so "Ann: Hi" leaves " Hi". Author 7 does not exist, and with no name to match
  // "Ann:x" stays whole.
  EXPECT_EQ(comments.at({0, 0}).text, "Hello");
  EXPECT_EQ(comments.at({1, 0}).text, " Hi");
  EXPECT_EQ(comments.at({2, 0}).author, "");
  EXPECT_EQ(comments.at({2, 0}).text, "Ann:x");

  ctx.persons = {{"p1", "Pat"}};
  // Replies are tied to a thread by parentId, not by their own ref: the first one says C1 and
  // stands before its parent, yet lands in the thread on B1. The thread replaces the note already
  // there, and a reply to an unknown parent is dropped.
  read_threaded(ctx, el(R"(<ThreadedComments>
      <threadedComment ref="C1" id="r1" parentId="t1" personId="p1"><text>reply before its parent</text></threadedComment>
      <threadedComment ref="B1" id="t1" personId="p1" dT="D1" done="1"><text>top</text></threadedComment>
      <threadedComment ref="B1" id="r2" parentId="t1" personId="zz"><text>no date</text></threadedComment>
      <threadedComment ref="B1" id="r3" parentId="t1" dT="D2"><text>dated</text></threadedComment>
      <threadedComment ref="D1" id="t2"><text>undated</text></threadedComment>
      <threadedComment ref="D1" parentId="t2" dT="D"><text>r</text></threadedComment>
      <threadedComment ref="E1" parentId="unknown"><text>lost</text></threadedComment></ThreadedComments>)"),
                comments);
  const auto& t = comments.at({0, 1});
  EXPECT_TRUE(t.threaded && t.resolved);
  EXPECT_EQ(t.author, "Pat");
  EXPECT_EQ(t.text, "top");
  EXPECT_EQ(t.replies, (std::vector<std::pair<std::string, std::string>>{
                           {"Pat", "reply before its parent"}, {"", "no date"}, {"", "dated"}}));
  // Once a thread has a date, the list runs beside the comment itself and then its replies, with
  // an empty string where one is missing: four entries for a comment with three replies.
  EXPECT_EQ(t.dates, (std::vector<std::string>{"D1", "", "", "D2"}));
  EXPECT_EQ(comments.at({0, 3}).dates, (std::vector<std::string>{"", "D"}));
  EXPECT_FALSE(comments.count({0, 4}));

  read_note_shapes(el(R"(<xml><group><shape style="width:108pt;height:59.25pt"><ClientData ObjectType="Note">
        <Row>0</Row><Column>0</Column><Visible/><Anchor>1, 15, 0, 2, 3, 15, 4, 16</Anchor></ClientData></shape></group>
      <shape style="WIDTH : 200pt ; Height:80pt"><ClientData ObjectType="Note"><Row>1</Row><Column>0</Column>
        <Anchor>0,1,0,2,2,3,4,5</Anchor></ClientData></shape>
      <shape><ClientData ObjectType="Note"><Row>0</Row><Column>1</Column><Visible/></ClientData></shape>
      <shape><ClientData ObjectType="Button"><Row>2</Row><Column>0</Column><Visible/></ClientData></shape>
      <shape style="width:1in"><ClientData ObjectType="Note"><Row>2</Row><Column>0</Column>
        <Anchor>1,2,3,4,5,6,7</Anchor></ClientData></shape></xml>)"),
                   comments, 0);
  EXPECT_TRUE(comments.at({0, 0}).visible);
  // Size and anchor both equal the default for a note on A1, so no box is stored.
  EXPECT_FALSE(comments.at({0, 0}).note_box);  // the default box
  const auto& box = comments.at({1, 0}).note_box;
  ASSERT_TRUE(box);
  // The anchor lists column, offset, row, offset for each corner, and the stored corners are
  // relative to the cell of the note. For A2, in row 1, the rows 0 and 4 become -1 and 3; the
  // columns stay, as the note is in column 0.
  EXPECT_EQ(box->from, (NoteCorner{0, 1, -1, 2}));
  EXPECT_EQ(box->to, (NoteCorner{2, 3, 3, 5}));
  EXPECT_EQ(box->size_pt, (std::pair<double, double>{200, 80}));
  EXPECT_FALSE(comments.at({0, 1}).visible);  // a thread stays hidden
  // The visible shape for A3 belongs to a button, so it is ignored. The real note shape has only
  // seven anchor numbers and gives no box.
  EXPECT_FALSE(comments.at({2, 0}).visible);
  EXPECT_FALSE(comments.at({2, 0}).note_box);

  auto b = note_box("1,15,0,2,3,15,4,16", "width:120pt", {0, 0});
  ASSERT_TRUE(b);
  // A size needs both width and height; with one of them the box still comes back, without a size.
  EXPECT_FALSE(b->size_pt);
  // Column 16384 is one past the last, and an empty field is not read as 0. Either refuses the
  // whole box.
  EXPECT_FALSE(note_box("0,0,0,0,16384,0,1,0", "", {0, 0}));
  EXPECT_FALSE(note_box("0,0,0,,1,0,1,0", "", {0, 0}));
  // The first declaration of a name decides: its unit is not points, so the result is empty
  // although a usable one follows. Names match in any case, and a piece without a colon is
  // skipped.
  EXPECT_EQ(style_length("width:2px;width:3pt", "width"), std::nullopt);
  EXPECT_EQ(style_length("x;height: 7.5pt", "HEIGHT"), 7.5);
}

TEST_F(Parts, TableParts) {
  // displayName goes before name, and the columns are those found, four here, whatever count or
  // the width of ref says. The header row is on unless the file turns it off.
  auto t = read_table(ctx, el(R"(<table id="99" name="T1" displayName="Sales" ref="A1:C10" totalsRowCount="1"
      tableType="xml" connectionId="3"><autoFilter ref="A1:C9"><filterColumn colId="1"><filters><filter val="x"/>
      </filters></filterColumn></autoFilter><tableColumns count="9">
      <tableColumn id="1" name="Line_x000A_Two" totalsRowLabel="Total" uniqueName="u"/>
      <tableColumn id="2" name="Amount" totalsRowFunction="custom" totalsRowLabel="ignored">
        <calculatedColumnFormula>_xlfn.IFS(1,2)</calculatedColumnFormula>
        <totalsRowFormula> SUBTOTAL(109,[Amount]) </totalsRowFormula></tableColumn>
      <tableColumn id="3" name="X" totalsRowFunction="sum"><xmlColumnPr mapId="1" xpath="/a/b"/></tableColumn>
      <tableColumn id="4" name="Y"><xmlColumnPr mapId="1"/></tableColumn></tableColumns>
      <tableStyleInfo name="TableStyleMedium2" showRowStripes="1" showLastColumn="1"/></table>)"));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->name, "Sales");
  EXPECT_EQ(t->range, *RangeRef::parse("A1:C10"));
  EXPECT_TRUE(t->header_row && t->totals_row && t->filter_button);
  EXPECT_EQ(t->filter.size(), 1u);
  EXPECT_EQ(t->style, "TableStyleMedium2");
  EXPECT_TRUE(t->banded_rows && t->last_col);
  EXPECT_FALSE(t->banded_cols || t->first_col);
  EXPECT_EQ(t->table_type, "xml");
  EXPECT_EQ(t->connection_id, 3u);
  ASSERT_EQ(t->columns.size(), 4u);
  EXPECT_EQ(t->columns[0].name, "Line\nTwo");
  EXPECT_EQ(t->columns[0].totals, TotalsFn::None);
  EXPECT_EQ(t->columns[0].totals_label, "Total");
  EXPECT_EQ(t->columns[0].unique_name, "u");
  EXPECT_EQ(t->columns[1].totals, TotalsFn::Custom);
  // A custom total keeps its trimmed formula in the label field, which is why the label in the
  // file is ignored for this column.
  EXPECT_EQ(t->columns[1].totals_label, "SUBTOTAL(109,[Amount])");
  EXPECT_EQ(t->columns[1].formula, "IFS(1,2)");
  EXPECT_EQ(t->columns[2].totals, TotalsFn::Sum);
  ASSERT_TRUE(t->columns[2].xml);
  // A mapping without a type is a string; one without an xpath is dropped, as on the next column.
  EXPECT_EQ(t->columns[2].xml->data_type, "string");
  EXPECT_FALSE(t->columns[3].xml);

  // The connection id is kept only with the "xml" type seen above, so a query table loses both. A
  // table without a name is called "Table", and one without ref is not read at all.
  auto plain = read_table(ctx, el(R"(<table ref="A1:B2" headerRowCount="0" totalsRowCount="0" tableType="queryTable"
      connectionId="3"/>)"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->name, "Table");
  EXPECT_FALSE(plain->header_row || plain->totals_row || plain->filter_button || plain->banded_rows);
  EXPECT_FALSE(plain->table_type || plain->connection_id);
  EXPECT_FALSE(read_table(ctx, el(R"(<table name="x"/>)")));
}

}  // namespace sheet_parts_test
}  // namespace quarn_xlsx::sheet_read::parts
