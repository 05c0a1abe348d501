// Equation sources: the length and nesting limits with their errors, the
// parser's errors, and the Office Math written for each construct.

#include <gtest/gtest.h>

#include <string>

#include "math/limits.h"
#include "math/omml.h"
#include "math/tex.h"

namespace quarn_math {
namespace omml_test {
namespace {

// Feeds TeX equation sources to the limit check, the parser and the Office Math writer, and
// compares their errors and XML with fixed strings. The helpers below turn a source into its XML
// or its error message at 11 points with no colour, and most XML checks look only for the fragment
// that sets a construct apart. The limit tests call check_caps on raw text that need not parse,
// while the writer tests go through to_omml. No state passes between tests.
bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// A failure is recorded with its message but doesn't stop the test; the empty string returned then
// makes the caller's fragment checks fail too, without dereferencing an error.
std::string to(std::string_view source) {
  auto r = omml::to_omml(source, 11.0f, std::nullopt);
  EXPECT_TRUE(r.has_value()) << source << ": " << (r ? "" : r.error().message);
  return r ? *r : std::string();
}

std::string refusal(std::string_view source) {
  auto r = omml::to_omml(source, 11.0f, std::nullopt);
  EXPECT_FALSE(r.has_value()) << source;
  return r ? std::string() : r.error().message;
}

TEST(EquationLimits, LengthAndNesting) {
  EXPECT_FALSE(check_caps(std::string(4096, 'x')));
  // This source breaks both limits, 4097 bytes and 4097 open braces, so it also fixes which is
  // reported: length comes first, with no span.
  const auto long_one = check_caps(std::string(4097, '{'));
  ASSERT_TRUE(long_one);
  EXPECT_EQ(long_one->message, "An equation can be at most 4096 bytes long.");
  EXPECT_FALSE(long_one->span);

  EXPECT_FALSE(check_caps(std::string(32, '{')));
  const auto deep = check_caps(std::string(33, '{'));
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->message, "Equations can nest at most 32 levels deep.");
  // The span is in bytes from zero, end excluded: braces 0 to 31 fill the 32 levels and the one at
  // 32 is refused.
  EXPECT_EQ(deep->span, (std::pair<std::size_t, std::size_t>{32, 33}));

  const auto repeat = [](std::string_view piece, int n) {
    std::string s;
    for (int k = 0; k < n; ++k) s += piece;
    return s;
  };
  EXPECT_FALSE(check_caps(repeat("\\left(", 32)));
  EXPECT_TRUE(check_caps(repeat("\\left(", 33)));
  EXPECT_TRUE(check_caps(repeat("\\left\\{", 33)));
  // Here \left and the bare brace each count a level: 16 pairs make 32 and pass, 17 make 34. The
  // escaped brace above belongs to its \left.
  EXPECT_FALSE(check_caps(repeat("\\left{", 16)));
  EXPECT_TRUE(check_caps(repeat("\\left{", 17)));
  // Each environment closes before the next opens, so depth doesn't add up along the source.
  EXPECT_FALSE(check_caps(repeat("\\begin{matrix} a \\end{matrix}", 40)));
  // A % comment hides the braces after it; an escaped \% doesn't, so those 40 count.
  EXPECT_FALSE(check_caps("x%{{{{" + std::string(40, '{')));
  EXPECT_TRUE(check_caps("x\\%" + std::string(40, '{')));
  EXPECT_FALSE(check_caps("}}}\\right)" + std::string(32, '{')));

  // A span that starts inside a character is dropped; char_pos counts characters.
  EXPECT_FALSE(normalise_span("\xCE\xB1x", 1, 2));
  // The alpha takes two bytes, so byte 2 starts the second character, and positions count from
  // one.
  EXPECT_EQ((MathError{std::pair<std::size_t, std::size_t>{2, 3}, ""}).char_pos("\xCE\xB1x"), 2u);
}

TEST(EquationParse, ErrorsCarryTheirPlace) {
  for (const char* bad : {"\\frac{a}", "x^^2", "\\undefined", "{x", "x}", "\\left( x", "\\begin{matrix} a"}) {
    const auto e = check(bad);
    EXPECT_TRUE(e) << bad;
  }
  EXPECT_EQ(check("\\undefined")->char_pos("\\undefined"), 1u);
  EXPECT_FALSE(check("\\sum_{i=1}^{n} i^2 = \\frac{n(n+1)(2n+1)}{6}"));
  EXPECT_FALSE(check("\\begin{pmatrix} a & b \\\\ c & d \\end{pmatrix}"));
  // Switches nest without braces: a source full of them is refused, not a
  // stack overflow.
  std::string switches;
  while (switches.size() + 4 <= kMaxSource) switches += "\\bf ";
  const auto deep = check(switches);
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->message, "This equation is nested too deeply.");
}

TEST(OfficeMath, RunsSizesColoursAndOperators) {
  const auto sized = [](float pt) { return *omml::to_omml("x", pt, std::nullopt); };
  // sz is in hundredths of a point: 11 gives 1100. 0.4 would give 40 and is raised to 100; 5000
  // would give 500000 and is cut to 400000. NaN compares false with every bound, so it needs its
  // own fallback, 11 points.
  EXPECT_TRUE(has(sized(11), R"(sz="1100")"));
  EXPECT_TRUE(has(sized(0.4f), R"(sz="100")"));
  EXPECT_TRUE(has(sized(5000), R"(sz="400000")"));
  EXPECT_TRUE(has(sized(std::numeric_limits<float>::quiet_NaN()), R"(sz="1100")"));
  EXPECT_TRUE(has(*omml::to_omml("x", 11, omml::Rgb8{0x12, 0x34, 0x56}),
                  R"(<a:rPr lang="en-US" sz="1100"><a:solidFill><a:srgbClr val="123456"/></a:solidFill>)"));

  const std::string sum = to("\\sum_{i=1}^{n} i^2 = x");
  EXPECT_TRUE(has(sum, R"(<m:nary><m:naryPr><m:chr m:val="∑"/><m:limLoc m:val="undOvr"/></m:naryPr>)"));
  EXPECT_LT(sum.find("</m:nary>"), sum.rfind("<m:t>=</m:t>"));  // the first "=" is the subscript's
  const std::string integral = to("\\int x");
  // Without limits both script elements are still written, empty, and the two hide flags keep them
  // from showing.
  EXPECT_TRUE(has(integral, R"(<m:limLoc m:val="subSup"/><m:subHide m:val="1"/><m:supHide m:val="1"/></m:naryPr><m:sub/><m:sup/>)"));
  EXPECT_TRUE(has(to("a - b"), "<m:t>\u2212</m:t>"));
  EXPECT_TRUE(has(to("\\text{if } x"), R"(<m:rPr><m:nor/></m:rPr>)"));
  EXPECT_TRUE(has(to("\\text{if } x"), R"(<m:t xml:space="preserve">)"));
  // A raw carriage return would be read back as a line feed, so it is written as a reference; XML
  // 1.0 can't hold \x07 at all, so it is dropped.
  EXPECT_EQ(omml::esc("a\rb\x07<"), "a&#13;b&lt;");
  // Text and attribute values alike keep tab, line feed and quote on a read.
  EXPECT_EQ(omml::esc("a\tb\n\"c\""), "a&#9;b&#10;&quot;c&quot;");
}

TEST(OfficeMath, ElementsForEachConstruct) {
  struct Case {
    const char* source;
    const char* part;
  };
  for (const Case& c : {Case{"\\lim_{x\\to 0} f", "<m:limLow><m:e><m:r><m:rPr><m:sty m:val=\"p\"/></m:rPr>"},
                        Case{"\\lim_{a}^{b}", "<m:sSubSup>"},
                        Case{"\\binom{n}{k}", R"x(<m:d><m:dPr><m:begChr m:val="("/><m:endChr m:val=")"/></m:dPr><m:e><m:f><m:fPr><m:type m:val="noBar"/></m:fPr>)x"},
                        Case{"\\frac{a}{b}", "<m:f><m:num>"},
                        Case{"\\sqrt{x}", R"(<m:rad><m:radPr><m:degHide m:val="1"/></m:radPr><m:deg/>)"},
                        Case{"\\sqrt[3]{x}", "<m:rad><m:deg><m:r>"},
                        Case{"\\left( a \\middle| b \\right)", R"x(<m:sepChr m:val="|"/><m:endChr m:val=")"/></m:dPr><m:e>)x"},
                        Case{"\\left. x \\right|", R"(<m:begChr m:val=""/>)"},
                        Case{"\\begin{matrix} a & b \\\\ c & d & e \\end{matrix}", R"(<m:count m:val="3"/>)"},
                        Case{"\\mathbb{R}", R"(<m:scr m:val="double-struck"/>)"},
                        Case{"\\mathbf{\\mathbb{R}}", R"(<m:scr m:val="double-struck"/><m:sty m:val="b"/>)"},
                        Case{"\\textcolor{red}{x}", "<m:t>x</m:t>"},
                        Case{"\\hat{x}", "<m:acc><m:accPr><m:chr m:val=\"\u0302\"/>"},
                        Case{"\\underbrace{a+b}_{n}", R"(<m:limLow><m:e><m:groupChr><m:groupChrPr><m:chr m:val="⏟"/><m:pos m:val="bot"/>)"},
                        Case{"\\boxed{x}", "<m:borderBox>"},
                        Case{"\\overline{x}", R"(<m:pos m:val="top"/>)"}}) {
    EXPECT_TRUE(has(to(c.source), c.part)) << c.source << "\n" << to(c.source);
  }
  const std::string matrix = to("\\begin{matrix} a & b \\\\ c & d & e \\end{matrix}");
  // The column count comes from the longest row, three cells here, so the first row is padded with
  // an empty cell.
  EXPECT_TRUE(has(matrix, "<m:e/></m:mr>"));

  EXPECT_EQ(refusal("\\rule{1em}{1em}"), "\"rule\" can't be saved as an Office equation.");
  EXPECT_EQ(refusal("\\tag{1}"), "\"tag\" can't be saved as an Office equation.");
  // The message names the parsed construct, which needn't match the command typed.
  EXPECT_EQ(refusal("\\xrightarrow{f}"), "\"xArrow\" can't be saved as an Office equation.");
  EXPECT_EQ(omml::delim("\\foo").error().message, "The delimiter \\foo can't be saved as an Office equation.");
  // The "?" fallback tells a refused delimiter from ".", which succeeds with an empty string.
  for (const auto& [name, ch] : {std::pair<std::string_view, std::string_view>{"\\vert", "|"}, {"\\|", "\u2016"},
                                 {"\\Vert", "\u2016"}, {"\\{", "{"}, {"\\rbrace", "}"}, {"\\langle", "\u27E8"},
                                 {"\\rfloor", "\u230B"}, {"\\uparrow", "\u2191"}, {"\\backslash", "\\"},
                                 {"(", "("}, {".", ""}})
    EXPECT_EQ(omml::delim(name).value_or("?"), ch) << name;
  // Style switches nest one level each without any brace.
  std::string deep;
  for (int i = 0; i < 100; ++i) deep += "\\displaystyle ";
  // The writer has its own depth limit, with its own message. check_caps accepts the same source,
  // since it counts no level for a style switch.
  EXPECT_EQ(refusal(deep + "x"), "An equation this deep can't be saved as an Office equation.");
  EXPECT_FALSE(check_caps(deep + "x"));
}

}  // namespace
}  // namespace omml_test
}  // namespace quarn_math
