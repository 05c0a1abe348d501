#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "pdf/document.h"
#include "pdf/font.h"
#include "pdf/tests/pdf_clients.h"
#include "pdf/tests/script_samples.h"
#include "pdf/unicode_font.h"

namespace quarn_pdf {
namespace unicode_text_test {
namespace {

std::string write_temp(const std::string& bytes, const std::string& name) {
  const auto path = std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()) + ".pdf");
  std::ofstream(path, std::ios::binary) << bytes;
  return path.string();
}

std::string one_page(const std::vector<std::string>& lines) {
  PdfDoc doc;
  Page& p = doc.add_page(595, 842);
  float y = 40;
  for (const std::string& line : lines) {
    p.text(40, y, 12, Font::Helvetica, {}, line);
    y += 24;
  }
  return std::move(doc).finish();
}

bool system_has(char32_t c) {
  for (const unicode_font::FontFile& f : unicode_font::system_lookup(c))
    if (std::filesystem::exists(f.path)) return true;
  return false;
}

// Each script's text reads back exactly, from a sound file.
TEST(PdfUnicodeText, EveryScriptReadsBack) {
  if (!system_has(U'\u05D0')) GTEST_SKIP() << "the Unicode fonts are missing (scripts/setup installs them)";
  std::vector<std::string> lines;
  for (const testing::ScriptSample& c : testing::kScriptSamples) lines.emplace_back(c.text);
  const std::string path = write_temp(one_page(lines), "unicode_scripts");
  testing::expect_sound(path);
  auto text = testing::text_of(path);
  if (!text) return;
  // The reader marks right-to-left lines with embedding controls.
  for (const char* control : {"\xe2\x80\xaa", "\xe2\x80\xab", "\xe2\x80\xac"})
    for (std::size_t at; (at = text->find(control)) != std::string::npos;) text->erase(at, 3);
  for (const testing::ScriptSample& c : testing::kScriptSamples) EXPECT_NE(text->find(c.text), std::string::npos) << c.script << "\n" << *text;
  std::filesystem::remove(path);
}

// Scripts the fixed list of preferred files has no font for are found
// through the system's font configuration by the characters they need.
TEST(PdfUnicodeText, EveryInstalledScriptPrints) {
  if (!system_has(U'\u05D0')) GTEST_SKIP() << "the Unicode fonts are missing (scripts/setup installs them)";
  const testing::ScriptSample samples[] = {
      {"Khmer", "\u1797\u17b6\u179f\u17b6\u1781\u17d2\u1798\u17c2\u179a"},
      {"Ethiopic", "\u12a2\u1275\u12ee\u1335\u12eb"},
      {"Gujarati", "\u0a97\u0ac1\u0a9c\u0ab0\u0abe\u0aa4\u0ac0"},
      {"Telugu", "\u0c24\u0c46\u0c32\u0c41\u0c17\u0c41"},
      {"Kannada", "\u0c95\u0ca8\u0ccd\u0ca8\u0ca1"},
      {"Malayalam", "\u0d2e\u0d32\u0d2f\u0d3e\u0d33\u0d02"},
      {"Gurmukhi", "\u0a2a\u0a70\u0a1c\u0a3e\u0a2c\u0a40"},
      {"Oriya", "\u0b13\u0b21\u0b3c\u0b3f\u0b06"},
      {"Sinhala", "\u0dc3\u0dd2\u0d82\u0dc4\u0dbd"},
      {"Myanmar", "\u1019\u103c\u1014\u103a\u1019\u102c"},
      {"Mongolian", "\u182e\u1823\u1829\u182d\u1823\u182f"},
      {"Syriac", "\u0723\u0718\u072a\u071d\u071d\u0710"},
      {"Thaana", "\u078b\u07a8\u0788\u07ac\u0780\u07a8"},
      {"Cherokee", "\u13e3\u13b3\u13a9"},
      {"Tibetan", "\u0f56\u0f7c\u0f51\u0f0b\u0f61\u0f72\u0f42"},
  };
  PdfDoc doc;
  Page& p = doc.add_page(595, 842);
  float y = 40;
  for (const testing::ScriptSample& c : samples) {
    p.text(40, y, 12, Font::Helvetica, {}, c.text);
    y += 24;
  }
  EXPECT_EQ(doc.missing_scripts(), std::set<std::string>{});
  EXPECT_EQ(p.content().find("(?"), std::string::npos);
  const std::string path = write_temp(std::move(doc).finish(), "unicode_installed_scripts");
  testing::expect_sound(path);
  std::filesystem::remove(path);
}

// A script no font shows is named in words in the warning.
TEST(PdfUnicodeText, ScriptsAreNamedInWords) {
  EXPECT_EQ(unicode_font::script_name(U'\u1780'), "Khmer");
  EXPECT_EQ(unicode_font::script_name(U'\u1401'), "Canadian Aboriginal");
  EXPECT_EQ(unicode_font::script_name(U'\u0F40'), "Tibetan");
  EXPECT_EQ(unicode_font::script_name(U'\U0001F600'), "symbol");
  EXPECT_EQ(unicode_font::script_name(U'\u0301'), "combining mark");
}

// Only the glyphs drawn are embedded.
TEST(PdfUnicodeText, FontsAreSubset) {
  if (!system_has(U'\u0141')) GTEST_SKIP();
  std::vector<std::string> latin, extended;
  for (int k = 0; k < 30; ++k) {
    latin.emplace_back("Lodz Gdansk Osz U Zazolc gesla jazn Arvizturo tukorfurogep");
    extended.emplace_back(
        "\xc5\x81\xc3\xb3\x64\xc5\xba Gda\xc5\x84sk \xc5\x90sz \xc5\xb0 Za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87 "
        "g\xc4\x99\xc5\x9bl\xc4\x85 ja\xc5\xba\xc5\x84 \xc4\x8c\xc5\x99\xc4\x9b\xc5\xa1");
  }
  const std::string plain = one_page(latin), rich = one_page(extended);
  EXPECT_LT(rich.size(), plain.size() + 100'000) << rich.size() - plain.size();
  EXPECT_NE(rich.find("/FontFile2"), std::string::npos);
  EXPECT_EQ(testing::occurrences(rich, "/Subtype /Type0"), 1u);
}

// Unicode text is measured in the font it prints in, shaped.
TEST(PdfUnicodeText, WidthsComeFromTheUnicodeFont) {
  if (!system_has(U'\u0141')) GTEST_SKIP();
  // "Ł" is about as wide as "L", not a full em.
  EXPECT_LT(font::text_width(Font::Helvetica, 10, "\xc5\x81"), 7.0f);
  EXPECT_GT(font::text_width(Font::Helvetica, 10, "\xc5\x81"), 4.0f);
  // Joined Arabic letters are narrower than the same letters alone.
  const std::string word = "\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85";
  float alone = 0;
  for (std::size_t i = 0; i < word.size(); i += 2) alone += font::text_width(Font::Helvetica, 10, word.substr(i, 2));
  EXPECT_LT(font::text_width(Font::Helvetica, 10, word), alone);
}

// Bold and italic text the standard fonts cannot show prints in the bold
// and italic faces of its family, measured in them; a family without such
// a file prints in its regular face.
TEST(PdfUnicodeText, BoldAndItalicTakeTheirOwnFaces) {
  if (!system_has(U'\u041F')) GTEST_SKIP();
  const std::string word = "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82";  // Cyrillic
  const std::u32string chars = U"\u041F\u0440\u0438\u0432\u0435\u0442";
  const struct {
    Font font;
    const char* base;  // the embedded font's name after its subset tag
  } cases[] = {
      {Font::Helvetica, "+DejaVuSans "},
      {Font::HelveticaBold, "+DejaVuSans-Bold "},
      {Font::TimesItalic, "+DejaVuSans-Oblique "},
      {Font::CourierBoldOblique, "+DejaVuSans-BoldOblique "},
  };
  const std::size_t regular = *unicode_font::face_for(chars[0]);
  for (const auto& c : cases) {
    PdfDoc doc;
    doc.add_page(200, 200).text(10, 20, 10, c.font, {}, word);
    const std::string bytes = std::move(doc).finish();
    EXPECT_EQ(testing::occurrences(bytes, c.base), 3u) << c.base;  // the font, its descendant and descriptor
    const std::size_t face = unicode_font::styled_face(regular, font::is_bold(c.font), font::is_italic(c.font), chars);
    EXPECT_EQ(face == regular, c.font == Font::Helvetica) << c.base;
    EXPECT_FLOAT_EQ(font::text_width(c.font, 10, word), unicode_font::shaped_width(face, word) / 100) << c.base;
  }
  EXPECT_GT(font::text_width(Font::HelveticaBold, 10, word), font::text_width(Font::Helvetica, 10, word));

  // A copy of the regular file under a name with no bold sibling.
  const auto dir = std::filesystem::temp_directory_path() / ("quarn_plain_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string plain = (dir / "Plain.ttf").string();
  std::filesystem::copy_file(unicode_font::system_lookup(chars[0]).front().path, plain,
                             std::filesystem::copy_options::overwrite_existing);
  unicode_font::set_lookup([&](char32_t) { return std::vector<unicode_font::FontFile>{{plain, 0}}; });
  const auto own = unicode_font::face_for(chars[0]);
  const float bold = font::text_width(Font::HelveticaBold, 10, word);
  unicode_font::set_lookup({});
  ASSERT_TRUE(own);
  EXPECT_NE(*own, regular);
  EXPECT_EQ(unicode_font::styled_face(*own, true, true, chars), *own);
  EXPECT_FLOAT_EQ(bold, unicode_font::shaped_width(*own, word) / 100);
  std::filesystem::remove_all(dir);
}

// Without a font for a script its characters print as "?" and the document
// names the script once.
TEST(PdfUnicodeText, MissingFontPrintsReplacement) {
  unicode_font::set_lookup([](char32_t c) {
    return c >= 0x0590 && c <= 0x05FF ? std::vector<unicode_font::FontFile>{} : unicode_font::system_lookup(c);
  });
  PdfDoc doc;
  Page& p = doc.add_page(200, 200);
  p.text(10, 20, 10, Font::Helvetica, {}, "ab \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d");
  p.text(10, 40, 10, Font::Helvetica, {}, "\xd7\x90");
  const float width = font::text_width(Font::Helvetica, 10, "\xd7\x90");
  unicode_font::set_lookup({});
  EXPECT_NE(p.content().find("(\?\?\?\?) Tj"), std::string::npos) << p.content();
  EXPECT_EQ(doc.missing_scripts(), std::set<std::string>{"Hebrew"});
  EXPECT_FLOAT_EQ(width, font::text_width(Font::Helvetica, 10, "?"));
}

}  // namespace
}  // namespace unicode_text_test
}  // namespace quarn_pdf
