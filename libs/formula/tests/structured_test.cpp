/*
 * Checks structured table references in both directions with tables of cases. The parse tests feed
 * the text between the outer brackets straight to parser::parse_struct and compare either the
 * resulting StructRef or the exact error message. The write test spells a StructRef in its display
 * and file forms, then sends both through the full parser::parse, which must give back an equal
 * reference. A failed ASSERT ends its test at that row, while a failed EXPECT lets the later rows
 * run.
 */
#include "formula/structured.h"

#include <gtest/gtest.h>

#include "formula/parser.h"

namespace structured_test {

namespace {

using namespace quarn_formula;

// Items are required and columns optional: one column fills first alone, a span fills first and
// last, so sref("Sales", {}, "A", "B") stands for the columns A to B.
StructRef sref(std::string table, std::vector<StructItem> items, std::optional<std::string> first = std::nullopt,
               std::optional<std::string> last = std::nullopt) {
  return StructRef{std::move(table), std::move(items), std::move(first), std::move(last)};
}

TEST(StructuredParse, Forms) {
  using I = StructItem;
  struct Case {
    const char* table;
    const char* text;
    StructRef want;
  };
  // The quote character makes the next one literal, so '#Data is a column and not the item, and
  // it''s holds one quote. Spaces matter too: around an item or alone they vanish, while around a
  // column name they stay part of it.
  const Case cases[] = {
      {"Sales", "Amount", sref("Sales", {}, "Amount")},
      {"Sales", "#Totals", sref("Sales", {I::Totals})},
      {"Sales", " #totals ", sref("Sales", {I::Totals})},
      {"Sales", "", sref("Sales", {})},
      {"Sales", " ", sref("Sales", {})},
      {"Sales", " Amount ", sref("Sales", {}, " Amount ")},
      {"", "@Amount", sref("", {I::ThisRow}, "Amount")},
      {"Sales", "@", sref("Sales", {I::ThisRow})},
      {"Sales", "@[]", sref("Sales", {I::ThisRow})},
      {"Sales", "@[Unit Price]", sref("Sales", {I::ThisRow}, "Unit Price")},
      {"Sales", "@[ Amount ]", sref("Sales", {I::ThisRow}, " Amount ")},
      {"Sales", "[#Headers],[Region]:[Amount]", sref("Sales", {I::Headers}, "Region", "Amount")},
      {"Sales", "[#Headers],[#Data],[Amount]", sref("Sales", {I::Headers, I::Data}, "Amount")},
      {"Sales", "[A][B]", sref("Sales", {}, "A", "B")},
      {"Sales", "[A],[B]", sref("Sales", {}, "A", "B")},
      {"Sales", "'#Data", sref("Sales", {}, "#Data")},
      {"Sales", "[#This Row],Amount", sref("Sales", {I::ThisRow}, "Amount")},
      {"Sales", "[Q1']x]", sref("Sales", {}, "Q1]x")},
      {"Sales", "[a'[b']c]", sref("Sales", {}, "a[b]c")},
      {"Sales", "it''s", sref("Sales", {}, "it's")},
  };
  for (const Case& c : cases) {
    auto r = parser::parse_struct(c.table, c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().message;
    EXPECT_EQ(*r, c.want) << c.text;
  }
}

TEST(StructuredParse, Failures) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The messages are compared whole, including the part of the input they quote. A bare column may
  // directly follow [#This Row], as the forms above show, but not [#Headers], nor a bracketed
  // column: [#This Row],[A],B is refused from ,B on.
  const Case cases[] = {
      {"[A],[B],[C]", "a structured reference names at most two columns"},
      {"[A] x [B]", "unexpected `x` in structured reference"},
      {"[A]]", "unexpected `]` in structured reference"},
      {"[A", "unclosed `[` in structured reference"},
      {"[#Headers],Amount", "unexpected `,Amount` in structured reference"},
      {"[#This Row],[A],B", "unexpected `,B` in structured reference"},
      {"[a[b]c]", "unexpected `a[b]c` in structured reference"},
      {"a]b", "unexpected `a]b` in structured reference"},
      {"@a[b", "unexpected `a[b` in structured reference"},
  };
  for (const Case& c : cases) {
    auto r = parser::parse_struct("T", c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }
}

TEST(StructuredWrite, DisplayAndFile) {
  using I = StructItem;
  struct Case {
    StructRef s;
    const char* display;
    const char* file;
  };
  // The two spellings part only where ThisRow meets at most one column: the display form has the @
  // shorthand, the file form writes #This Row out. With two columns both write it out. After @, a
  // name with a space or a quote gets its own brackets, as in [@[Unit Price]].
  const Case cases[] = {
      {sref("Sales", {}), "Sales[]", "Sales[]"},
      {sref("Sales", {I::ThisRow}), "Sales[@]", "Sales[#This Row]"},
      {sref("Sales", {I::Headers}), "Sales[#Headers]", "Sales[#Headers]"},
      {sref("", {I::ThisRow}, "Amount"), "[@Amount]", "[[#This Row],[Amount]]"},
      {sref("", {I::ThisRow}, "Unit Price"), "[@[Unit Price]]", "[[#This Row],[Unit Price]]"},
      {sref("Sales", {}, "Amount"), "Sales[Amount]", "Sales[Amount]"},
      {sref("Sales", {}, " Amount"), "Sales[[ Amount]]", "Sales[[ Amount]]"},
      {sref("Sales", {}, "@x"), "Sales[[@x]]", "Sales[[@x]]"},
      {sref("Sales", {}, "it's"), "Sales[it''s]", "Sales[it''s]"},
      {sref("Sales", {}, "Q1]x"), "Sales[Q1']x]", "Sales[Q1']x]"},
      {sref("Sales", {}, "#Data"), "Sales['#Data]", "Sales['#Data]"},
      {sref("Sales", {I::Headers, I::Data}), "Sales[[#Headers],[#Data]]", "Sales[[#Headers],[#Data]]"},
      {sref("Sales", {}, "Region", "Amount"), "Sales[[Region]:[Amount]]", "Sales[[Region]:[Amount]]"},
      {sref("Sales", {I::Headers}, "Region", "Amount"), "Sales[[#Headers],[Region]:[Amount]]",
       "Sales[[#Headers],[Region]:[Amount]]"},
      {sref("Sales", {I::ThisRow}, "A", "B"), "Sales[[#This Row],[A]:[B]]", "Sales[[#This Row],[A]:[B]]"},
      {sref("Sales", {I::ThisRow}, "it's"), "Sales[@[it''s]]", "Sales[[#This Row],[it''s]]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(printer::write_struct_ref(c.s, true), c.display);
    EXPECT_EQ(printer::struct_ref_file(c.s), c.file);
    // Both spellings read back to the same reference.
    for (std::string text : {printer::write_struct_ref(c.s, true), printer::struct_ref_file(c.s)}) {
      auto e = parser::parse(text);
      ASSERT_TRUE(e) << text << ": " << e.error().message;
      ASSERT_TRUE(e->is(Expr::Kind::Struct)) << text;
      EXPECT_EQ(e->struct_ref(), c.s) << text;
    }
  }
}

}  // namespace
}  // namespace structured_test
