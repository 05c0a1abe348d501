/*
 * Feeds short formula texts to the tokenizer and compares the result with the expected tokens. The
 * helper lex turns a token list or an error into one string, so a single table can hold both
 * outcomes. Other tests read token positions directly, switch on locale punctuation, and check
 * token equality, range ends and broken UTF-8.
 */
#include "formula/lexer.h"

#include <gtest/gtest.h>

namespace lexer_test {

namespace {

using namespace quarn_formula::lexer;

// Token debug forms joined by blanks, Eof left out.
std::string lex(std::string_view text, bool locale = false) {
  auto r = tokenize_locale(text, locale);
  // An error becomes a string too, with its message and the offset where it was found.
  if (!r) return "ERR " + r.error().message + " @" + std::to_string(r.error().offset);
  std::string out;
  for (const Token& t : *r) {
    if (t.tok.kind == Tok::Kind::Eof) break;
    if (!out.empty()) out += ' ';
    out += t.tok.debug();
  }
  return out;
}

TEST(Lexer, Spans) {
  auto r = tokenize("");
  ASSERT_TRUE(r);
  // Even an empty text yields one token, the Eof that closes the list.
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].tok.kind, Tok::Kind::Eof);
  EXPECT_EQ((*r)[0].start, 0u);
  r = tokenize("  1");
  ASSERT_TRUE(r);
  // Both blanks form one Space from 0 to 2, the number runs from 2 to 3, and Eof is empty at 3.
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].tok.kind, Tok::Kind::Space);
  EXPECT_EQ((*r)[0].end, 2u);
  EXPECT_EQ((*r)[1].start, 2u);
  EXPECT_EQ((*r)[1].end, 3u);
  EXPECT_EQ((*r)[2].start, 3u);
  EXPECT_EQ((*r)[2].end, 3u);
  r = tokenize("SUM(");
  ASSERT_TRUE(r);
  // The opening parenthesis belongs to the Func token, so no token of its own follows the name.
  EXPECT_EQ((*r)[0].end, 4u);
  r = tokenize("'a b'!A1");
  ASSERT_TRUE(r);
  // A sheet token covers its quotes and the exclamation mark: six characters for 'a b'!.
  EXPECT_EQ((*r)[0].end, 6u);
}

// Context decides several readings. A whole number before a colon is a Word, as it may start a row
// range, but 1.5 stays a Number. In "1.:3" the dot goes to the trim separator, not the number. An
// exponent without digits is given back, so "1e" is 1 and then the word e.
TEST(Lexer, Table) {
  struct Case {
    const char* text;
    const char* tokens;
  };
  // In "Jan!A1:Feb!B2" the part A1:Feb is read as a sheet span, but a repeat of the sheet before
  // it, in whatever case, leaves A1 a word and the colon a range.
  const Case cases[] = {
      {"A1 B1", "Word(\"A1\") Space Word(\"B1\")"},
      {"1:3", "Word(\"1\") Colon Number(3.0)"},
      {"1:$3", "Word(\"1\") Colon Word(\"$3\")"},
      {"1.:3", "Word(\"1\") Trim(Leading) Number(3.0)"},
      {"1.5:3", "Number(1.5) Colon Number(3.0)"},
      {"1e5", "Number(100000.0)"},
      {"1e", "Number(1.0) Word(\"e\")"},
      {"1e+x", "Number(1.0) Word(\"e\") Op(\"+\") Word(\"x\")"},
      {".5", "Number(0.5)"},
      {"007", "Number(7.0)"},
      {"1e-400", "Number(0.0)"},
      {"1e16", "Number(1e16)"},
      {"SUM(", "Func(\"SUM\")"},
      {"TRUE(", "Func(\"TRUE\")"},
      {"true False", "Bool(true) Space Bool(false)"},
      {"TRUE[x]", "Word(\"TRUE\") Struct(\"x\")"},
      {"Jan:Mar!A1", "Sheet(\"Jan\", Some(\"Mar\")) Word(\"A1\")"},
      {"'My Sheet'!A1", "Sheet(\"My Sheet\", None) Word(\"A1\")"},
      {"'It''s'!A1", "Sheet(\"It's\", None) Word(\"A1\")"},
      {"'a:b'!A1", "Sheet(\"a\", Some(\"b\")) Word(\"A1\")"},
      {"Jan!A1:Jan!B2", "Sheet(\"Jan\", None) Word(\"A1\") Colon Sheet(\"Jan\", None) Word(\"B2\")"},
      {"Jan!A1:JAN!B2", "Sheet(\"Jan\", None) Word(\"A1\") Colon Sheet(\"JAN\", None) Word(\"B2\")"},
      {"Jan!A1:Feb!B2", "Sheet(\"Jan\", None) Sheet(\"A1\", Some(\"Feb\")) Word(\"B2\")"},
      {"A1#", "Word(\"A1\") Op(\"#\")"},
      {"#n/a", "Error(NA)"},
      {"#REF!A1", "Error(Ref) Word(\"A1\")"},
      {"#NAME?", "Error(Name)"},
      {"#DIV/0!", "Error(Div0)"},
      {"A1.:B9", "Word(\"A1\") Trim(Leading) Word(\"B9\")"},
      {"A1:.B9", "Word(\"A1\") Trim(Trailing) Word(\"B9\")"},
      {"A1.:.B9", "Word(\"A1\") Trim(All) Word(\"B9\")"},
      {"A1:.$B9", "Word(\"A1\") Trim(Trailing) Word(\"$B9\")"},
      {"A1:.(", "Word(\"A1\") Colon Func(\".\")"},
      {"T[[#Headers],[A b]]", "Word(\"T\") Struct(\"[#Headers],[A b]\")"},
      {"T['[x]", "Word(\"T\") Struct(\"'[x\")"},
      {"\"a\"\"b\"", "Text(\"a\\\"b\")"},
      {"{1,2;3,4}", "LBrace Number(1.0) Comma Number(2.0) Semicolon Number(3.0) Comma Number(4.0) RBrace"},
      {"a<=b<>c>=d<e>f", "Word(\"a\") Op(\"<=\") Word(\"b\") Op(\"<>\") Word(\"c\") Op(\">=\") Word(\"d\") Op(\"<\") Word(\"e\") Op(\">\") Word(\"f\")"},
      {"%&*+-/=@^", "Op(\"%\") Op(\"&\") Op(\"*\") Op(\"+\") Op(\"-\") Op(\"/\") Op(\"=\") Op(\"@\") Op(\"^\")"},
      {"_x.y?z\\w", "Word(\"_x.y?z\\\\w\")"},
      {"\xC3\xA9t\xC3\xA9", "Word(\"\xC3\xA9t\xC3\xA9\")"},
      {"\"\t\x01\"", "Text(\"\\t\\u{1}\")"},
      // Errors.
      {"A1 #", "ERR unknown error literal @3"},
      {"(A1)#", "ERR unknown error literal @4"},
      {"#CIRC!", "ERR unknown error literal @0"},
      {"1+\"abc", "ERR unterminated text @2"},
      {"'abc", "ERR unterminated sheet name @0"},
      {"'abc'A1", "ERR expected ! after sheet name @0"},
      {"T[a", "ERR unbalanced [ @1"},
      {"T[a']", "ERR unbalanced [ @1"},
      {"Sales[a]b]", "ERR unexpected character `]` @9"},
      {"1e999", "ERR number too large `1e999` @0"},
      {"a\xC2\xA0" "b", "ERR unexpected character `\xC2\xA0` @1"},
      {"~", "ERR unexpected character `~` @0"},
  };
  // A # right after a word is an operator, but after a blank or a parenthesis it must start an
  // error literal. An apostrophe in brackets escapes the next character, so "T[a']" never closes.
  // Too small a number becomes 0, too large a one is an error.
  for (const Case& c : cases) EXPECT_EQ(lex(c.text), c.tokens) << c.text;
}

TEST(Lexer, LocalePunctuation) {
  EXPECT_EQ(lex("1,5", true), "Number(1.5)");
  // Locale punctuation yields the same token kinds as the default: the backslash in braces and the
  // semicolon between arguments both become Comma.
  EXPECT_EQ(lex("{1\\2}", true), "LBrace Number(1.0) Comma Number(2.0) RBrace");
  EXPECT_EQ(lex("{a\\b}", true), "LBrace Word(\"a\") Comma Word(\"b\") RBrace");
  EXPECT_EQ(lex("SUM(1;2)", true), "Func(\"SUM\") Number(1.0) Comma Number(2.0) RParen");
  // The comma is a decimal mark only within a number, so between two cells it is refused.
  EXPECT_EQ(lex("A1,B1", true), "ERR unexpected character `,` @2");
  // Outside braces a backslash is an ordinary part of a word.
  EXPECT_EQ(lex("a\\b", true), "Word(\"a\\\\b\")");
  EXPECT_EQ(lex("1,5e3", true), "Number(1500.0)");
  EXPECT_EQ(lex("1,5e999", true), "ERR number too large `1,5e999` @0");
}

TEST(Lexer, TokEquality) {
  Tok a = Tok::with_text(Tok::Kind::Sheet, "Jan");
  Tok b = a;
  // Only last differs now, so equality must look beyond the kind and the text.
  b.last = "Mar";
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(Tok::of(Tok::Kind::Comma) == Tok::of(Tok::Kind::Comma));
  EXPECT_FALSE(Tok::with_text(Tok::Kind::Word, "A") == Tok::with_text(Tok::Kind::Func, "A"));
}

TEST(Lexer, RangeEnd) {
  // Only the shape counts, not the grid: XFE1 lies past the last column and still passes. A column
  // has at most three letters, so ABCD1 below fails.
  for (const char* w : {"B5", "$B$5", "B$5", "B", "$B", "5", "$5", "XFE1", "ABC99999999"}) EXPECT_TRUE(is_range_end(w)) << w;
  for (const char* w : {"B$", "", "$", "ABCD1", "B5x", "$$5", "5B"}) EXPECT_FALSE(is_range_end(w)) << w;
}

TEST(Lexer, InvalidUtf8NeverCrashes) {
  for (std::string_view s : {std::string_view("\xFF"), std::string_view("A\xC3"), std::string_view("\"\xFF\""),
                             std::string_view("'\xE2\x82'!A1"), std::string_view("[\xF0]")}) {
    // Either outcome is accepted for broken bytes, but a list that is returned must still end in
    // Eof.
    auto r = tokenize(s);
    if (r) {
      EXPECT_EQ(r->back().tok.kind, Tok::Kind::Eof);
    }
  }
}

}  // namespace
}  // namespace lexer_test
