// Equations in drawing parts: Office Math read back to LaTeX, the body
// marker that tells an untouched equation from an edited one, and equation
// shapes saved and read again (kept source, edited Office Math, edited
// fallback text, equations made by other programs).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "math/layout.h"
#include "math/omml.h"
#include "math/tex.h"
#include "model/workbook.h"
#include "xlsx/drawing/equation.h"
#include "xlsx/drawing/omml.h"
#include "xlsx/ooxml/read.h"
#include "xlsx/ooxml/write.h"
#include "book_support.h"
#include "kept_support.h"

namespace quarn_xlsx {
namespace equation_test {
namespace {

namespace f = quarn_model::features;
using quarn_model::style::Color;
using quarn_model::workbook::Workbook;

// A failed parse is reported but does not stop the test, because EXPECT is not fatal. The empty
// element returned then lets the caller go on without reading an empty optional.
xml::El parsed(const std::string& text) {
  auto el = xml::parse(text);
  EXPECT_TRUE(el.has_value()) << text;
  return el ? std::move(*el) : xml::El{};
}

// The LaTeX of one m:oMath holding `inner`; "FAIL" when it does not convert.
std::string latex(std::string_view inner) {
  const xml::El math = parsed(fmt::format("<m:oMath>{}</m:oMath>", inner));
  std::string out;
  // Whatever seq appended before it gave up is dropped, so a half-converted equation shows as FAIL
  // and not as a shorter formula.
  return omml::seq(math, out, 0) ? out : "FAIL";
}

// With empty props the m:rPr element is left out altogether, which is how the tests reach the
// reader's defaults. The text goes into the XML as it is, so it must already be escaped.
std::string run(std::string_view text, std::string_view props = "") {
  return fmt::format("<m:r>{}<m:t>{}</m:t></m:r>", props.empty() ? "" : fmt::format("<m:rPr>{}</m:rPr>", props), text);
}

// The argument need not be paragraphs: the nesting test puts bare elements here to count levels
// below the body.
std::string body(std::string_view paragraphs) {
  return fmt::format("<xdr:txBody><a:bodyPr/><a:lstStyle/>{}</xdr:txBody>", paragraphs);
}
// Takes one or more m:oMath elements. Several of them in one m:oMathPara count as the lines of one
// equation, not as separate equations.
std::string math_paragraph(std::string_view math) {
  return fmt::format("<a:p><a14:m><m:oMathPara>{}</m:oMathPara></a14:m></a:p>", math);
}

// The expected strings are exact, spaces included. A command name ends in a space so that a letter
// after it cannot join the name. In the m:func case that space and the one before the argument
// both show, giving two after \cos.
TEST(OfficeMathRead, ConstructsToLatex) {
  struct Case {
    std::string omml;
    std::string tex;
  };
  // This marks a run as upright. A known operator name then becomes its command (sin gives \sin),
  // other letters are wrapped (x1 gives \mathrm{x1}) and digits stay bare (12 gives 12).
  const std::string sty_p = R"(<m:sty m:val="p"/>)";
  // Many rows leave out properties on purpose to pin the defaults: m:nary without a character is
  // an integral, m:acc a hat, m:bar an underline, and m:d has parentheses with a bar between its
  // parts. Limits are spelled out just where they differ from the operator's habit, so undOvr adds
  // \limits to the integral but nothing to the sum. A hidden degree is dropped even when it has
  // content.
  const std::vector<Case> cases = {
      {R"~(<m:d><m:dPr><m:begChr m:val="("/><m:endChr m:val=")"/></m:dPr><m:e><m:f><m:fPr><m:type m:val="noBar"/></m:fPr><m:num>)~" +
           run("n") + "</m:num><m:den>" + run("k") + "</m:den></m:f></m:e></m:d>",
       "\\left(\\genfrac{}{}{0pt}{}{n}{k} \\right)"},
      {R"(<m:nary><m:naryPr><m:chr m:val="∑"/><m:limLoc m:val="undOvr"/></m:naryPr><m:sub>)" + run("i=1") +
           "</m:sub><m:sup>" + run("n") + "</m:sup><m:e>" + run("i") + "</m:e></m:nary>",
       "\\sum_{i=1}^{n} {i}"},
      {R"(<m:nary><m:naryPr><m:chr m:val="∫"/><m:limLoc m:val="undOvr"/></m:naryPr><m:sub>)" + run("a") +
           "</m:sub><m:sup>" + run("b") + "</m:sup><m:e>" + run("x") + "</m:e></m:nary>",
       "\\int\\limits_{a}^{b} {x}"},
      {R"(<m:nary><m:naryPr><m:subHide m:val="1"/><m:supHide m:val="1"/></m:naryPr><m:sub/><m:sup/><m:e>)" + run("x") +
           "</m:e></m:nary>",
       "\\int {x}"},
      {run("sin", sty_p), "\\sin "},
      {run("coth", sty_p), "\\coth "},
      {run(" hom ", sty_p), "\\hom "},
      {run("a∧b·c∄", ""), "a\\wedge b\\cdot c\\nexists "},
      {R"(<m:nary><m:naryPr><m:chr m:val="⨀"/></m:naryPr><m:sub>)" + run("i") + "</m:sub><m:sup/><m:e>" + run("x") +
           "</m:e></m:nary>",
       "\\bigodot_{i}^{} {x}"},
      {run("x1", sty_p), "\\mathrm{x1}"},
      {run("12", sty_p), "12"},
      {run("a_b", "<m:nor/>"), "\\text{a\\_b}"},
      {run("x^2", "<m:nor/>"), "\\text{x 2}"},
      {run("αβ≤∞−×"), "\\alpha \\beta \\le \\infty -\\times "},
      {run("R", R"(<m:scr m:val="double-struck"/>)"), "\\mathbb{R}"},
      {"<m:limLow><m:e>" + run("lim", sty_p) + "</m:e><m:lim>" + run("x→0") + "</m:lim></m:limLow>",
       "\\lim \\limits_{x\\to 0}"},
      {R"(<m:limLow><m:e><m:groupChr><m:groupChrPr><m:chr m:val="⏟"/></m:groupChrPr><m:e>)" + run("a") +
           "</m:e></m:groupChr></m:e><m:lim>" + run("n") + "</m:lim></m:limLow>",
       "\\underbrace{a}_{n}"},
      {"<m:limUpp><m:e>" + run("x") + "</m:e><m:lim>" + run("y") + "</m:lim></m:limUpp>", "\\overset{y}{x}"},
      {"<m:d><m:e>" + run("a") + "</m:e><m:e>" + run("b") + "</m:e></m:d>", "\\left(a \\middle| b \\right)"},
      {R"(<m:d><m:dPr><m:begChr m:val=""/><m:endChr m:val="⟩"/></m:dPr><m:e>)" + run("x") + "</m:e></m:d>",
       "\\left.x \\right\\rangle "},
      {R"(<m:d><m:dPr><m:begChr m:val="⌊"/><m:endChr m:val="⌋"/></m:dPr><m:e>)" + run("x") + "</m:e></m:d>",
       "\\left\\lfloor x \\right\\rfloor "},
      {R"(<m:rad><m:radPr><m:degHide m:val="on"/></m:radPr><m:deg>)" + run("3") + "</m:deg><m:e>" + run("x") +
           "</m:e></m:rad>",
       "\\sqrt{x}"},
      {"<m:rad><m:deg>" + run("3") + "</m:deg><m:e>" + run("x") + "</m:e></m:rad>", "\\sqrt[3]{x}"},
      {"<m:sSubSup><m:e>" + run("x") + "</m:e><m:sub>" + run("i") + "</m:sub><m:sup>" + run("2") + "</m:sup></m:sSubSup>",
       "{x}_{i}^{2}"},
      {R"(<m:acc><m:accPr><m:chr m:val="⃗"/></m:accPr><m:e>)" + run("v") + "</m:e></m:acc>", "\\vec{v}"},
      {"<m:acc><m:e>" + run("v") + "</m:e></m:acc>", "\\hat{v}"},
      {"<m:bar><m:e>" + run("v") + "</m:e></m:bar>", "\\underline{v}"},
      {"<m:m><m:mr><m:e>" + run("a") + "</m:e><m:e>" + run("b") + "</m:e></m:mr><m:mr><m:e>" + run("c") +
           "</m:e><m:e/></m:mr></m:m>",
       "\\begin{matrix}a & b \\\\ c & \\end{matrix}"},
      {"<m:func><m:fName>" + run("cos", sty_p) + "</m:fName><m:e>" + run("x") + "</m:e></m:func>", "\\cos  {x}"},
      {"<m:borderBox><m:e>" + run("x") + "</m:e></m:borderBox>", "\\boxed{x}"},
      // Constructs without a LaTeX form, and operators or accents outside the tables.
      {"<m:sPre><m:e>" + run("x") + "</m:e></m:sPre>", "FAIL"},
      {R"(<m:nary><m:naryPr><m:chr m:val="x"/></m:naryPr><m:e/></m:nary>)", "FAIL"},
      {R"(<m:acc><m:accPr><m:chr m:val="Q"/></m:accPr><m:e/></m:acc>)", "FAIL"},
      {"<m:func><m:e>" + run("x") + "</m:e></m:func>", "FAIL"},
  };
  // A mismatch prints its Office Math and the loop goes on, so one run shows every row that fails.
  for (const Case& c : cases) EXPECT_EQ(latex(c.omml), c.tex) << c.omml;

  // Nesting: a container at depth 64 must be empty; the output is capped.
  std::string deep = run("x");
  // Each pass adds one m:box around the x, and 70 of them go past the limit of 64. The limit
  // bounds the recursion that a nested file can cause.
  for (int i = 0; i < 70; ++i) deep = "<m:box><m:e>" + deep + "</m:e></m:box>";
  EXPECT_EQ(latex(deep), "FAIL");
  // Output past the cap fails the whole conversion; it is not cut to a prefix, which would read as
  // a different equation.
  EXPECT_EQ(latex(run(std::string(5000, 'x'))), "FAIL");
}

TEST(OfficeMathRead, EquationSourceOfATextBody) {
  const std::string a = "<m:oMath>" + run("a") + "</m:oMath>", b = "<m:oMath>" + run("b") + "</m:oMath>";
  // Two m:oMath in one m:oMathPara are joined with a LaTeX line break, so a and b come back as two
  // lines of one source.
  EXPECT_EQ(omml::equation_source(parsed(body(math_paragraph(a + b)))), "a \\\\ b");
  // Text beside the equation, two equations, or one too deep: none.
  EXPECT_EQ(omml::equation_source(parsed(body(math_paragraph(a) + "<a:p><a:r><a:t>Note</a:t></a:r></a:p>"))),
            std::nullopt);
  // Text made of blanks beside the equation does not count as text, unlike Note above, so the
  // equation is still found.
  EXPECT_EQ(omml::equation_source(parsed(body(math_paragraph(a) + "<a:p><a:r><a:t>  </a:t></a:r></a:p>"))), "a");
  // Here the two m:oMath sit directly in a14:m without an m:oMathPara to join them. They are two
  // equations, and one shape has no single source for both.
  EXPECT_EQ(omml::equation_source(parsed(body("<a:p><a14:m>" + a + b + "</a14:m></a:p>"))), std::nullopt);
  std::string nested = a;
  // Eight wrappers put the m:oMath itself on the ninth level below the body.
  for (int i = 0; i < 8; ++i) nested = "<x>" + nested + "</x>";
  EXPECT_EQ(omml::equation_source(parsed(body(nested))), std::nullopt);  // 9 levels below the body
  // Dropping the first 3 characters and the last 4 removes one pair of x tags. Seven wrappers are
  // left, the m:oMath is on level 8, and it is accepted. Together with the check above this fixes
  // the limit exactly.
  EXPECT_EQ(omml::equation_source(parsed(body(nested.substr(3, nested.size() - 7)))), "a");
  // LaTeX the validator refuses.
  EXPECT_EQ(omml::equation_source(parsed(body(math_paragraph("<m:oMath>" + run("\\frac") + "</m:oMath>")))), "\\backslash frac");
  // In a normal-text run the brace is escaped, as a bare one would unbalance the braces of \text.
  EXPECT_EQ(omml::equation_source(parsed(body(math_paragraph("<m:oMath>" + run("{", "<m:nor/>") + "</m:oMath>")))),
            "\\text{\\{}");
}

TEST(OfficeMathRead, BodyMarker) {
  const auto marker = [](const std::string& inner) { return omml::body_marker(parsed(body(inner))); };
  // Text is joined across runs before it is marked. Another program may split ab into two runs on
  // saving, and that must not look like an edit.
  const std::string joined = marker("<a:p><a:r><a:t>a</a:t></a:r><a:r><a:t>b</a:t></a:r></a:p>");
  EXPECT_EQ(joined.size(), 16u);
  EXPECT_EQ(joined, marker("<a:p><a:r><a:t>ab</a:t></a:r></a:p>"));
  const auto math = [&](std::string_view props, std::string_view sz) {
    return marker(math_paragraph(fmt::format(R"(<m:oMath><m:r>{}<a:rPr sz="{}"/><m:t>ab</m:t></m:r></m:oMath>)", props, sz)));
  };
  EXPECT_EQ(math("", "1100"), math("", "2400"));  // formatting never counts
  // The m:sty property changes what the math says, upright against italic, so it counts, unlike
  // the a:rPr font size checked above.
  EXPECT_NE(math(R"(<m:rPr><m:sty m:val="p"/></m:rPr>)", "1100"), math("", "1100"));
  // The operator is held in an attribute, not in any m:t text. A marker taken from text alone
  // would give a sum and a product the same value.
  const auto nary = [&](std::string_view chr) {
    return marker(math_paragraph(fmt::format(R"(<m:oMath><m:nary><m:naryPr><m:chr m:val="{}"/></m:naryPr><m:e/></m:nary></m:oMath>)", chr)));
  };
  EXPECT_NE(nary("∑"), nary("∏"));
  // Text inside a:extLst is left out of the marker, so an extension added to the paragraph does
  // not turn an untouched equation into an edited one.
  EXPECT_EQ(marker("<a:p><a:r><a:t>x</a:t></a:r><a:extLst><a:ext><a:t>y</a:t></a:ext></a:extLst></a:p>"),
            marker("<a:p><a:r><a:t>x</a:t></a:r></a:p>"));

  // A property element with no m:val at all counts as on, so its presence alone decides. The
  // values 0 and off switch it off again.
  for (const auto& [val, is_on] : std::vector<std::pair<std::string, bool>>{
           {R"( m:val="on")", true}, {"", true}, {R"( m:val="1")", true}, {R"( m:val="0")", false}, {R"( m:val="off")", false}}) {
    const xml::El pr = parsed(fmt::format("<m:radPr><m:degHide{}/></m:radPr>", val));
    EXPECT_EQ(omml::on(&pr, "degHide"), is_on) << val;
  }
  const xml::El other = parsed("<m:fPr><m:degHide/></m:fPr>");  // not a property of fractions
  EXPECT_FALSE(omml::on(&other, "degHide"));
}

// A fake layout, as the equation engine would cache it.
struct Box final : f::MathLayout {
  float w, h, d;
  Box(float w_, float h_, float d_) : w(w_), h(h_), d(d_) {}
  float width() const override { return w; }
  float height() const override { return h; }
  float depth() const override { return d; }
};

// The cache starts without a layout, so a test that wants a fitted font size must store one
// itself. The size of 200 by 100 pixels is what the font size checks below are worked from.
f::Shape equation(std::string source, float w = 200, float h = 100) {
  f::Shape s;
  s.kind = f::ShapeKind::Equation;
  s.text = std::move(source);
  s.anchor.cell = {2, 1};
  s.anchor.width = w;
  s.anchor.height = h;
  s.anchor.mode = f::AnchorMode::MoveOnly;
  return s;
}

// Returns the first sz value in the text, or an empty string when there is none. The space in the
// pattern keeps attributes whose names merely end in sz from matching, and 5 is the pattern's
// length, so sz="1100" gives 1100.
std::string sz_of(const std::string& xml) {
  const auto at = xml.find(" sz=\"");
  return at == std::string::npos ? "" : xml.substr(at + 5, xml.find('"', at + 5) - at - 5);
}

TEST(EquationShapes, WrittenWithOfficeMathAndTheirSource) {
  const quarn_model::style::Theme theme;
  f::Shape s = equation("\\frac{a}{b}");
  EXPECT_EQ(sz_of(drawing::write_equation(s, theme, 5)), "1100");  // nothing laid out yet
  // The layout is stored together with the source text it was made for. This box is 2 wide and 1.5
  // high, height plus depth, in units of the font size.
  s.cache.store(s.text, f::MathLayoutHandle(std::make_shared<Box>(2.0f, 1.0f, 0.5f)));
  const std::string xml = drawing::write_equation(s, theme, 5);
  // The numbers fit a box 8 pixels smaller each way: 192 / 2 = 96 by width and 92 / 1.5 = 61.3 by
  // height. The smaller wins, and 61.3 × 72 / 96 = 46 points is written in hundredths as 4600.
  EXPECT_EQ(sz_of(xml), "4600");  // 200 × 100 pixels: min(96, 61.3…) × 72 / 96
  // Fitting 1000 units into 192 pixels gives about 0.14 points, too small to write, so the size
  // goes back to the 1100 used without a layout.
  s.cache.store(s.text, f::MathLayoutHandle(std::make_shared<Box>(1000.0f, 1.0f, 0.0f)));
  EXPECT_EQ(sz_of(drawing::write_equation(s, theme, 5)), "1100");  // under a point
  // Here the height allows 92 / 0.1 = 920 pixels, which is 690 points, and the result is held at
  // 409 points.
  s.cache.store(s.text, f::MathLayoutHandle(std::make_shared<Box>(0.1f, 0.1f, 0.0f)));
  EXPECT_EQ(sz_of(drawing::write_equation(s, theme, 5)), "40900");

  // Both branches carry the same id and name, each with its own body's marker.
  EXPECT_NE(xml.find(R"(<mc:Choice xmlns:a14="http://schemas.microsoft.com/office/drawing/2010/main" Requires="a14">)"),
            std::string::npos);
  // The pattern stops before the marker's digits, because those differ between the two branches.
  // Equal positions mean that the first element with id 5 is already the full one.
  EXPECT_EQ(xml.find(R"(<xdr:cNvPr id="5" name="Equation 4" descr="quarn:latex:)"),
            xml.find(R"(<xdr:cNvPr id="5")"));
  // The first and last match differ, so there are at least two. This also rules out the case where
  // neither search above found anything and both positions were npos.
  EXPECT_NE(xml.rfind(R"(<xdr:cNvPr id="5" name="Equation 4" descr="quarn:latex:)"),
            xml.find(R"(<xdr:cNvPr id="5" name="Equation 4" descr="quarn:latex:)"));
  EXPECT_NE(xml.find("<m:f><m:num>"), std::string::npos);

  // A colour goes into the runs of both bodies.
  s.line = Color::rgb(0x1F4E79);
  // The 0.1 by 0.1 layout is still in the cache, which is why the fallback run below is expected
  // at 40900.
  const std::string coloured = drawing::write_equation(s, theme, 5);
  EXPECT_NE(coloured.find(R"(<m:t>a</m:t>)"), std::string::npos);
  EXPECT_NE(coloured.find(R"(<a:solidFill><a:srgbClr val="1F4E79"/></a:solidFill><a:latin typeface="Cambria Math"/>)"),
            std::string::npos);
  EXPECT_NE(coloured.find(R"(<a:r><a:rPr lang="en-US" sz="40900"><a:solidFill><a:srgbClr val="1F4E79"/></a:solidFill></a:rPr><a:t>\frac{a}{b}</a:t>)"),
            std::string::npos);

  // Sources without an Office Math form, or too long, are the plain shape alone.
  for (const std::string& plain : {std::string("\\rule{1em}{1em}"), std::string(4097, 'x')}) {
    const std::string out = drawing::write_equation(equation(plain), theme, 2);
    EXPECT_EQ(out.find("AlternateContent"), std::string::npos);
    // The first 20 characters are enough to show that the source is there as text, and they hold
    // nothing that XML would escape.
    EXPECT_NE(out.find(plain.substr(0, 20)), std::string::npos);
  }
  // A newline at the end gives a second, empty paragraph. Without it a source ending in a newline
  // would lose that line when read back.
  EXPECT_EQ(drawing::plain_paragraphs("a\n", ""),
            R"(<a:p><a:pPr algn="ctr"/><a:r><a:t>a</a:t></a:r></a:p><a:p><a:pPr algn="ctr"/><a:r><a:t></a:t></a:r></a:p>)");
}

// A package whose first sheet holds `anchored`, one two-cell anchor's content.
std::string package_with(const std::string& anchored) {
  // The package is made by the real writer with a placeholder equation, so the relationships,
  // content types and anchor around the swapped shape are as in a normal save.
  Workbook wb;
  f::Shape placeholder = equation("x");
  wb.sheet_mut(0)->shapes.push_back(placeholder);
  auto bytes = write_xlsx_named(wb, XlsxKind::Xlsx, "book.xlsx");
  EXPECT_TRUE(bytes.has_value());
  auto entries = kept_support::entries_of(*bytes);
  const std::string* drawing = entries.find("xl/drawings/drawing1.xml");
  EXPECT_TRUE(drawing);
  std::string xml = *drawing;
  // The cut runs from the start of the placeholder's two branches up to the client data, so the
  // anchor's position and its closing elements stay in place.
  const auto from = xml.find("<mc:AlternateContent");
  const auto to = xml.find("<xdr:clientData/>");
  xml.replace(from, to - from, anchored);
  entries.by_key["xl/drawings/drawing1.xml"] = xml;
  std::vector<std::pair<std::string, std::string>> parts;
  // Going through names keeps the parts in the order the writer gave them, while find returns the
  // replaced drawing for its own name.
  for (const std::string& name : entries.names) parts.emplace_back(name, *entries.find(name));
  return testing::zip_of(parts);
}

// A package that cannot be read is reported and gives an empty list. Callers check the count with
// ASSERT before they index into it.
std::vector<f::Shape> shapes_of(const std::string& bytes) {
  auto back = read::read_xlsx(bytes, nullptr);
  EXPECT_TRUE(back.has_value());
  return back ? back->workbook.sheets[0]->shapes : std::vector<f::Shape>{};
}

TEST(EquationShapes, ReadBackKeptEditedOrForeign) {
  const quarn_model::style::Theme theme;
  Workbook wb;
  // The list mixes sources that have an Office Math form with two that are written as the plain
  // shape alone. The third has line breaks and a final newline, which must come back exactly.
  const std::vector<std::string> sources = {"\\frac{a}{b}",      "x^2 + y^2 = z^2",      "\\text{two}\nlines\n",
                                            "\\rule{1em}{1em}", std::string(4097, 'y'), "\\sum_{i=1}^{n} i"};
  for (const std::string& source : sources) wb.sheet_mut(0)->shapes.push_back(equation(source));
  // One shape gets a colour so that the check after the loop shows it comes back together with its
  // source.
  wb.sheet_mut(0)->shapes[1].line = Color::rgb(0x1F4E79);
  auto bytes = write_xlsx_named(wb, XlsxKind::Xlsx, "book.xlsx");
  ASSERT_TRUE(bytes.has_value());
  // The written package is checked for faults before it is read back, since this program's own
  // reader could accept a file that is not well put together.
  EXPECT_EQ(kept_support::package_faults(kept_support::entries_of(*bytes)), std::vector<std::string>{});
  const auto back = shapes_of(*bytes);
  // This has to be fatal, as the loop below indexes both lists by the same number.
  ASSERT_EQ(back.size(), sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    EXPECT_EQ(back[i].kind, f::ShapeKind::Equation) << i;
    EXPECT_EQ(back[i].text, sources[i]) << i;
  }
  EXPECT_EQ(back[1].line, Color::rgb(0x1F4E79));

  // The same equation as each branch alone: the kept source both ways.
  const std::string written = drawing::write_equation(equation("\\sqrt{x}"), theme, 2);
  // Returns the text between two marks, without the marks. The inner shape can then stand directly
  // in an anchor, as if a program had kept one branch and thrown the other away.
  const auto branch = [&](std::string_view open, std::string_view close) {
    const auto a = written.find(open) + open.size();
    return written.substr(a, written.find(close) - a);
  };
  const std::string choice = branch(R"(Requires="a14">)", "</mc:Choice>");
  const std::string fallback = branch("<mc:Fallback>", "</mc:Fallback>");
  for (const std::string& one : {choice, fallback}) {
    const auto read = shapes_of(package_with(one));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].kind, f::ShapeKind::Equation);
    EXPECT_EQ(read[0].text, "\\sqrt{x}");
  }

  struct Case {
    const char* what;
    std::string anchored;
    f::ShapeKind kind;
    std::string text;
  };
  // The marker in descr stays as written while the body changes. The two no longer agree, so the
  // reader must drop the kept source and take \sqrt{y} from the Office Math.
  std::string edited_math = choice;
  edited_math.replace(edited_math.find("<m:t>x</m:t>"), 12, "<m:t>y</m:t>");
  // The fallback branch has no Office Math to read instead. Once its text stops matching the
  // marker there is no equation left, and the shape becomes a text box holding what was typed.
  std::string edited_text = fallback;
  edited_text.replace(edited_text.find("<a:t>\\sqrt{x}</a:t>"), 18, "<a:t>hello</a:t>");
  std::string upper = choice;
  // The offset 12 is the length of the quarn:latex: prefix, and the 16 characters after it are the
  // marker. Taking 32 from the letters a to f gives A to F in ASCII, and digits are left alone.
  for (std::size_t at = upper.find("quarn:latex:") + 12, k = 0; k < 16; ++k)
    if (upper[at + k] >= 'a' && upper[at + k] <= 'f') upper[at + k] = static_cast<char>(upper[at + k] - 32);
  // This shape has no marker at all, so its source can come from the Office Math alone. The base
  // run is coloured and the exponent is not.
  const std::string foreign = R"(<xdr:sp macro="" textlink=""><xdr:nvSpPr><xdr:cNvPr id="2" name="TextBox 1"/><xdr:cNvSpPr txBox="1"/></xdr:nvSpPr><xdr:spPr><a:prstGeom prst="rect"><a:avLst/></a:prstGeom></xdr:spPr><xdr:txBody><a:bodyPr/><a:lstStyle/><a:p><a14:m><m:oMathPara xmlns:m="http://schemas.openxmlformats.org/officeDocument/2006/math"><m:oMath><m:sSup><m:e><m:r><a:rPr><a:solidFill><a:srgbClr val="C00000"/></a:solidFill></a:rPr><m:t>e</m:t></m:r></m:e><m:sup><m:r><m:t>x</m:t></m:r></m:sup></m:sSup></m:oMath></m:oMathPara></a14:m></a:p></xdr:txBody></xdr:sp>)";
  for (const Case& c : std::vector<Case>{
           {"Office Math edited elsewhere", edited_math, f::ShapeKind::Equation, "\\sqrt{y}"},
           {"fallback text edited elsewhere", edited_text, f::ShapeKind::TextBox, "hello"},
           {"a marker in upper case", upper, f::ShapeKind::Equation, "\\sqrt{x}"},
           {"an equation from another program", foreign, f::ShapeKind::Equation, "{e}^{x}"}}) {
    const auto read = shapes_of(package_with(c.anchored));
    ASSERT_EQ(read.size(), 1u) << c.what;
    EXPECT_EQ(read[0].kind, c.kind) << c.what;
    EXPECT_EQ(read[0].text, c.text) << c.what;
  }
  // The colour of the equation's run becomes the line colour of the shape, the same field from
  // which the writer colours its runs.
  EXPECT_EQ(shapes_of(package_with(foreign))[0].line, Color::rgb(0xC00000));
}

TEST(EquationShapes, OfficeMathReadsBackToTheSameEquation) {
  // What the writer makes reads back as LaTeX that writes the same Office Math.
  for (const char* source :
       {"\\frac{a}{b}", "\\binom{n}{k}", "\\sqrt[3]{x} + \\sqrt{y}", "\\sum_{i=1}^{n} i^2 = x", "\\int_0^1 x\\,dx",
        "\\left( a \\middle| b \\right)", "\\lim_{x\\to 0} \\frac{\\sin x}{x}", "\\hat{x} \\vec{v} \\bar{y}",
        "\\mathbb{R} \\mathbf{v} \\mathcal{L}", "\\text{if } x > 0", "\\alpha + \\beta \\le \\gamma \\cdot \\infty",
        "\\begin{pmatrix} a & b \\\\ c & d \\end{pmatrix}", "\\overline{AB} \\underbrace{a+b}_{n}", "\\boxed{E=mc^2}",
        "\\left\\{ x \\right\\}", "\\left\\| v \\right\\|", "\\left\\langle u \\right\\rangle"}) {
    // Both conversions take the same size and the same last argument, so a difference between
    // their results can come from the LaTeX alone.
    auto first = quarn_math::omml::to_omml(source, 11, std::nullopt);
    ASSERT_TRUE(first.has_value()) << source << ": " << first.error().message;
    const auto tex = omml::equation_source(parsed(body(math_paragraph(*first))));
    ASSERT_TRUE(tex.has_value()) << source << "\n" << *first;
    auto second = quarn_math::omml::to_omml(*tex, 11, std::nullopt);
    ASSERT_TRUE(second.has_value()) << *tex;
    // Office Math is compared and not LaTeX, because the spelling may change on the way: a
    // superscript comes back with braces, as in {i}^{2} for i^2. The second conversion shows that
    // the meaning did not.
    EXPECT_EQ(*second, *first) << source << " -> " << *tex;
  }
}

TEST(EquationShapes, OfficeMathReadsBackToTheSameLayout) {
  // Every operator name and symbol of the TeX table comes back as itself,
  // so the equation read back is drawn as the one written: \coth spaced as
  // an operator (not \mathrm{coth}), \wedge as a binary operator.
  std::vector<std::string> sources;
  for (const auto& op : quarn_math::tex::operator_names()) {
    sources.push_back(fmt::format("\\{} x", op.name));
    // An operator that takes limits is tried with a subscript too, as its script is placed
    // differently from that of an ordinary operator. The doubled braces are fmt's escape, so lim
    // gives \lim_{n} x.
    if (op.limits) sources.push_back(fmt::format("\\{}_{{n}} x", op.name));
  }
  for (const char* s : {"a \\wedge b \\vee c", "x \\oplus y \\otimes z", "\\nexists x \\in A", "a \\simeq b",
                        "\\bigodot_{i=1}^{n} x_i", "\\bigsqcup_i A_i", "f \\circ g \\mapsto h", "\\langle u, v \\rangle",
                        "\\ell \\hbar \\aleph", "a \\setminus b", "p \\implies q"})
    sources.emplace_back(s);
  for (const std::string& source : sources) {
    const auto xml = quarn_math::omml::to_omml(source, 11, std::nullopt);
    ASSERT_TRUE(xml.has_value()) << source << ": " << xml.error().message;
    const auto tex = omml::equation_source(parsed(body(math_paragraph(*xml))));
    ASSERT_TRUE(tex.has_value()) << source << "\n" << *xml;
    const auto written = quarn_math::layout(source);
    const auto read = quarn_math::layout(*tex);
    // This must be fatal, since both layouts are dereferenced below.
    ASSERT_TRUE(written && read) << source << " -> " << *tex;
    EXPECT_EQ(read->items.size(), written->items.size()) << source << " -> " << *tex;
    // The item count alone would miss a symbol that comes back in another class, for example a
    // binary operator read as an ordinary letter. That changes the spacing, and so the width.
    // EXPECT_FLOAT_EQ allows for rounding in the sums.
    EXPECT_FLOAT_EQ(read->width, written->width) << source << " -> " << *tex;
  }
}

}  // namespace
}  // namespace equation_test
}  // namespace quarn_xlsx
