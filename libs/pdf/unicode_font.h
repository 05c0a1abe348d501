#pragma once
// Text the standard fonts cannot show is drawn from a Unicode font found on
// the system: faces are loaded once per process, runs are shaped (joining,
// clusters, marks) and laid out right to left where the text is, and the
// glyphs a document used are cut into an embedded subset. The shaping and
// font libraries stay inside unicode_font.cpp.
//
//   const auto face = unicode_font::face_for(U'Ł');   // DejaVu Sans
//   auto glyphs = unicode_font::shape(*face, "Łódź", false);

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarn_pdf::unicode_font {

struct FontFile {
  std::string path;
  unsigned index = 0;  // the face within a collection
};

// Which font file to try for a character (the face must also hold it).
using Lookup = std::function<std::vector<FontFile>(char32_t)>;
// Replaces how font files are found (tests simulate a missing font); an
// empty function restores the system search. Faces already loaded stay.
void set_lookup(Lookup lookup);
// The system's candidates: the Debian font files (fonts-dejavu-core,
// fonts-noto-core, fonts-noto-cjk) by name, those for its script first.
std::vector<FontFile> system_lookup(char32_t c);

// The face that shows `c`, numbered in load order; none when no font does.
std::optional<std::size_t> face_for(char32_t c);
// The bold, italic or bold italic face of loaded face `face`'s family
// (DejaVu Sans Bold, Noto Sans Italic, …) when its file is on the system
// and shows every one of `chars`; else `face` itself.
std::size_t styled_face(std::size_t face, bool bold, bool italic, std::span<const char32_t> chars);
bool covers(std::size_t face, char32_t c);
// The face of a font a cell names, at its weight and slant, when the system
// has it or a font it puts in its place at the same widths
// (system_fonts::named); none otherwise.
std::optional<std::size_t> named_face(std::string_view family, bool bold, bool italic);
// Unshaped advance of `c` in thousandths of the font size.
float char_width(std::size_t face, char32_t c);

struct Glyph {
  std::uint16_t gid = 0;
  float advance = 0, x_offset = 0, y_offset = 0;  // thousandths of the size
  std::uint32_t cluster = 0;                      // byte offset in the run
};
// The run's glyphs in visual order (right to left runs come reversed).
std::vector<Glyph> shape(std::size_t face, std::string_view text, bool rtl);
// A shaped run with what drawing it takes besides: each glyph's advance in
// the embedded font (glyph_width) and the glyphs' cluster starts, sorted
// and distinct. Runs are shaped once and kept, as cells repeat their texts.
struct ShapedRun {
  std::vector<Glyph> glyphs;
  std::vector<float> embedded;
  std::vector<std::uint32_t> starts;
  float width = 0;  // the sum of the advances
};
std::shared_ptr<const ShapedRun> shaped(std::size_t face, std::string_view text, bool rtl);
// The shaped run's advance in thousandths.
float shaped_width(std::size_t face, std::string_view text);
// The advance the embedded font's /W gives the glyph, in thousandths.
float glyph_width(std::size_t face, std::uint16_t gid);

// A text run in logical order: `face` is a loaded face, kStandard the
// standard font, kMissing characters no font shows.
inline constexpr int kStandard = -1;
inline constexpr int kMissing = -2;
struct Run {
  std::size_t begin = 0, end = 0;  // code point indexes
  int face = kStandard;
};
// Splits text into runs; `standard` says whether the standard font shows a
// character. A combining mark stays with its base. A run of a loaded face
// takes its bold or italic face when asked for one (styled_face). With a
// `primary` face, what it shows is drawn in it before anything else.
std::vector<Run> font_runs(std::span<const char32_t> chars, bool (*standard)(char32_t), bool bold = false,
                           bool italic = false, int primary = kStandard);

// The bidi embedding level of each character; empty when all is left to right.
std::vector<std::uint8_t> bidi_levels(std::span<const char32_t> chars);
char32_t mirror(char32_t c);
bool is_mark(char32_t c);
// The name of the character's script ("Hebrew"), for warnings.
std::string script_name(char32_t c);
// The version of the shaping library in use ("6.0.0"), empty without it.
std::string shaper_version();

struct Embedded {
  std::string program;  // the subset font file
  bool cff = false;     // OpenType with CFF outlines, else TrueType
  std::string ps_name;
  int ascent = 800, descent = -200;  // thousandths
};
// The face cut to `gids` (glyph numbers kept, so pages need no renumbering).
Embedded subset(std::size_t face, std::span<const std::uint16_t> gids);

}  // namespace quarn_pdf::unicode_font
