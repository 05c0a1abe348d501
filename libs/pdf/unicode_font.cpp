/*
 * Finds fonts for text the standard fonts cannot show, shapes it and cuts out the glyphs used for
 * embedding. font_runs splits characters into runs by face, calling face_for, which picks and
 * loads font files; a run's face number then goes to shaped for glyphs and widths and to subset
 * for the font program. Faces sit in one process-wide registry and shaped runs in a separate
 * cache, each with its own mutex. HarfBuzz is reached only through the table hb() returns, so code
 * that may run before a face exists checks its ok flag first, while functions taking a face number
 * rely on that face having been loaded.
 */
#include "pdf/unicode_font.h"

#include <dlfcn.h>
#include <fribidi/fribidi.h>
#include <hb-ot.h>
#include <hb-subset.h>
#include <hb.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <type_traits>
#include <unordered_map>

#include "pdf/system_fonts.h"

namespace quarn_pdf::unicode_font {

namespace {

// HarfBuzz is opened on the first text the standard fonts cannot show, not
// when the process starts (Debian ships no archive of it, and with it come
// FreeType, GLib and more): most runs never need it. Without it such text
// prints as "?", as without a font.
struct HarfBuzz {
  // True only when both libraries opened and every pointer below was found. When it is false some
  // pointers may still be null, so test it before the first call through the table.
  bool ok = false;
  decltype(&::hb_blob_create_from_file_or_fail) hb_blob_create_from_file_or_fail = nullptr;
  decltype(&::hb_blob_destroy) hb_blob_destroy = nullptr;
  decltype(&::hb_blob_get_data) hb_blob_get_data = nullptr;
  decltype(&::hb_blob_get_length) hb_blob_get_length = nullptr;
  decltype(&::hb_buffer_add_utf8) hb_buffer_add_utf8 = nullptr;
  decltype(&::hb_buffer_create) hb_buffer_create = nullptr;
  decltype(&::hb_buffer_destroy) hb_buffer_destroy = nullptr;
  decltype(&::hb_buffer_get_glyph_infos) hb_buffer_get_glyph_infos = nullptr;
  decltype(&::hb_buffer_get_glyph_positions) hb_buffer_get_glyph_positions = nullptr;
  decltype(&::hb_buffer_guess_segment_properties) hb_buffer_guess_segment_properties = nullptr;
  decltype(&::hb_buffer_set_direction) hb_buffer_set_direction = nullptr;
  decltype(&::hb_face_count) hb_face_count = nullptr;
  decltype(&::hb_face_create) hb_face_create = nullptr;
  decltype(&::hb_face_destroy) hb_face_destroy = nullptr;
  decltype(&::hb_face_get_upem) hb_face_get_upem = nullptr;
  decltype(&::hb_face_reference_blob) hb_face_reference_blob = nullptr;
  decltype(&::hb_face_reference_table) hb_face_reference_table = nullptr;
  decltype(&::hb_font_create) hb_font_create = nullptr;
  decltype(&::hb_font_destroy) hb_font_destroy = nullptr;
  decltype(&::hb_font_get_glyph_h_advance) hb_font_get_glyph_h_advance = nullptr;
  decltype(&::hb_font_get_h_extents) hb_font_get_h_extents = nullptr;
  decltype(&::hb_font_get_nominal_glyph) hb_font_get_nominal_glyph = nullptr;
  decltype(&::hb_font_set_scale) hb_font_set_scale = nullptr;
  decltype(&::hb_ot_name_get_utf8) hb_ot_name_get_utf8 = nullptr;
  decltype(&::hb_set_add) hb_set_add = nullptr;
  decltype(&::hb_shape) hb_shape = nullptr;
  decltype(&::hb_unicode_funcs_get_default) hb_unicode_funcs_get_default = nullptr;
  decltype(&::hb_unicode_general_category) hb_unicode_general_category = nullptr;
  decltype(&::hb_unicode_script) hb_unicode_script = nullptr;
  decltype(&::hb_version_string) hb_version_string = nullptr;
  decltype(&::hb_subset_input_create_or_fail) hb_subset_input_create_or_fail = nullptr;
  decltype(&::hb_subset_input_destroy) hb_subset_input_destroy = nullptr;
  decltype(&::hb_subset_input_glyph_set) hb_subset_input_glyph_set = nullptr;
  decltype(&::hb_subset_input_set) hb_subset_input_set = nullptr;
  decltype(&::hb_subset_input_set_flags) hb_subset_input_set_flags = nullptr;
  decltype(&::hb_subset_or_fail) hb_subset_or_fail = nullptr;
};

// Opens the libraries and fills the table once, on the first call; the static's initialisation
// makes threads arriving together wait for it. The handles are not closed, because the pointers
// must stay valid as long as faces use them. A failed load is final too: later calls get the same
// table with ok false.
const HarfBuzz& hb() {
  static const HarfBuzz api = [] {
    HarfBuzz h;
    void* core = dlopen(QUARN_HARFBUZZ_SONAME, RTLD_NOW | RTLD_LOCAL);
    void* cut = core ? dlopen(QUARN_HARFBUZZ_SUBSET_SONAME, RTLD_NOW | RTLD_LOCAL) : nullptr;
    // Shaping without subsetting would give glyphs that cannot be embedded, so lacking either
    // library counts as lacking both.
    if (!core || !cut) return h;
    bool all = true;
    // Casts the symbol to the type of the field it fills, which decltype took from the HarfBuzz
    // headers. One symbol not found turns all false for good, whatever is bound after it. A new
    // function needs both a field above and a bind call here, with the library that exports it.
    const auto bind = [&all](void* lib, auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
      all = all && fn != nullptr;
    };
    bind(core, h.hb_blob_create_from_file_or_fail, "hb_blob_create_from_file_or_fail");
    bind(core, h.hb_blob_destroy, "hb_blob_destroy");
    bind(core, h.hb_blob_get_data, "hb_blob_get_data");
    bind(core, h.hb_blob_get_length, "hb_blob_get_length");
    bind(core, h.hb_buffer_add_utf8, "hb_buffer_add_utf8");
    bind(core, h.hb_buffer_create, "hb_buffer_create");
    bind(core, h.hb_buffer_destroy, "hb_buffer_destroy");
    bind(core, h.hb_buffer_get_glyph_infos, "hb_buffer_get_glyph_infos");
    bind(core, h.hb_buffer_get_glyph_positions, "hb_buffer_get_glyph_positions");
    bind(core, h.hb_buffer_guess_segment_properties, "hb_buffer_guess_segment_properties");
    bind(core, h.hb_buffer_set_direction, "hb_buffer_set_direction");
    bind(core, h.hb_face_count, "hb_face_count");
    bind(core, h.hb_face_create, "hb_face_create");
    bind(core, h.hb_face_destroy, "hb_face_destroy");
    bind(core, h.hb_face_get_upem, "hb_face_get_upem");
    bind(core, h.hb_face_reference_blob, "hb_face_reference_blob");
    bind(core, h.hb_face_reference_table, "hb_face_reference_table");
    bind(core, h.hb_font_create, "hb_font_create");
    bind(core, h.hb_font_destroy, "hb_font_destroy");
    bind(core, h.hb_font_get_glyph_h_advance, "hb_font_get_glyph_h_advance");
    bind(core, h.hb_font_get_h_extents, "hb_font_get_h_extents");
    bind(core, h.hb_font_get_nominal_glyph, "hb_font_get_nominal_glyph");
    bind(core, h.hb_font_set_scale, "hb_font_set_scale");
    bind(core, h.hb_ot_name_get_utf8, "hb_ot_name_get_utf8");
    bind(core, h.hb_set_add, "hb_set_add");
    bind(core, h.hb_shape, "hb_shape");
    bind(core, h.hb_unicode_funcs_get_default, "hb_unicode_funcs_get_default");
    bind(core, h.hb_unicode_general_category, "hb_unicode_general_category");
    bind(core, h.hb_unicode_script, "hb_unicode_script");
    bind(core, h.hb_version_string, "hb_version_string");
    bind(cut, h.hb_subset_input_create_or_fail, "hb_subset_input_create_or_fail");
    bind(cut, h.hb_subset_input_destroy, "hb_subset_input_destroy");
    bind(cut, h.hb_subset_input_glyph_set, "hb_subset_input_glyph_set");
    bind(cut, h.hb_subset_input_set, "hb_subset_input_set");
    bind(cut, h.hb_subset_input_set_flags, "hb_subset_input_set_flags");
    bind(cut, h.hb_subset_or_fail, "hb_subset_or_fail");
    h.ok = all;
    return h;
  }();
  return api;
}

}  // namespace

namespace {

// One opened font with its HarfBuzz objects, which it owns and releases in the reverse order of
// their creation. The struct is filled in load and only read afterwards, which is what lets
// threads share it without a lock.
struct Face {
  FontFile file;
  hb_blob_t* blob = nullptr;
  hb_face_t* face = nullptr;
  hb_font_t* font = nullptr;
  // 1000 divided by the units per em: with 2048 units it is about 0.488, so an advance of 1024
  // units becomes 500 thousandths.
  float per_unit = 1;  // thousandths per font unit
  ~Face() {
    hb().hb_font_destroy(font);
    hb().hb_face_destroy(face);
    hb().hb_blob_destroy(blob);
  }
};

// Size of the fixed arrays in Registry. They never move their elements, so face_at can read one
// slot while load fills another. Face numbers must also fit the 16-bit slots of bmp.
constexpr std::size_t kMaxFaces = 256;
// Marks an answer not looked up yet. It has to differ from kMissing, which face_for reads as a
// finished search that found nothing.
constexpr int kUnknown = -3;

// Faces live as long as the process and are read without the lock (a slot
// is filled before its number is handed out); characters remember their
// face, those of the first plane without the lock too.
struct Registry {
  std::mutex mutex;
  Lookup lookup;
  std::array<std::unique_ptr<Face>, kMaxFaces> faces;
  std::size_t count = 0;
  std::unordered_map<std::string, int> by_file;  // path + index; -1 when it failed to load
  std::unordered_map<char32_t, int> by_char;     // beyond the first plane; kMissing when none shows it
  // Per face, its bold, italic and bold italic faces (index 2 × italic +
  // bold − 1): kUnknown until looked for, -1 when the family has none.
  std::array<std::array<int, 3>, kMaxFaces> styled;
  std::array<std::atomic<std::int16_t>, 0x10000> bmp;
  Registry() {
    for (auto& slot : bmp) slot.store(kUnknown, std::memory_order_relaxed);
    for (auto& siblings : styled) siblings.fill(kUnknown);
  }
};

Registry& registry() {
  static Registry r;
  return r;
}

// The number must be one that load gave out; there is no check for an empty slot or a number past
// the end.
const Face& face_at(std::size_t i) { return *registry().faces[i]; }

// Returns the number of the face for this file and index, opening it on first use, or -1. The
// caller must hold the registry's mutex, since the map, the count and the slots change here. A
// file that fails is remembered as -1 and not opened again.
int load(Registry& r, const FontFile& file) {
  const std::string key = file.path + '\n' + std::to_string(file.index);
  if (const auto it = r.by_file.find(key); it != r.by_file.end()) return it->second;
  int id = -1;
  // With the table full, new files are refused but known ones still resolve, as the search above
  // comes first.
  if (r.count == kMaxFaces) return id;
  if (hb_blob_t* blob = hb().hb_blob_create_from_file_or_fail(file.path.c_str())) {
    // A collection holds several faces in one file, so the index is checked against their number.
    // When it is out of range no Face takes over the blob, and it is released in the else branch.
    if (file.index < hb().hb_face_count(blob)) {
      auto f = std::make_unique<Face>();
      f->file = file;
      f->blob = blob;
      f->face = hb().hb_face_create(blob, file.index);
      f->font = hb().hb_font_create(f->face);
      const unsigned upem = std::max(hb().hb_face_get_upem(f->face), 1u);
      // Scaling to the units per em makes HarfBuzz report advances and offsets in font units,
      // which per_unit then turns into thousandths. Changing one without the other would make
      // every width wrong.
      hb().hb_font_set_scale(f->font, static_cast<int>(upem), static_cast<int>(upem));
      f->per_unit = 1000.0f / static_cast<float>(upem);
      id = static_cast<int>(r.count);
      // The slot is filled before the number leaves this function, as the readers without the lock
      // depend on.
      r.faces[r.count++] = std::move(f);
    } else {
      hb().hb_blob_destroy(blob);
    }
  }
  r.by_file.emplace(key, id);
  return id;
}

// Glyph 0 is the font's "not defined" box, so a character mapped to it counts as not shown.
bool has_glyph(const Face& f, char32_t c) {
  hb_codepoint_t g = 0;
  return hb().hb_font_get_nominal_glyph(f.font, c, &g) && g != 0;
}

constexpr std::string_view kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr std::string_view kNoto = "/usr/share/fonts/truetype/noto/";
constexpr std::string_view kCjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

bool is_mark_lookup(char32_t c) {
  // Without HarfBuzz nothing counts as a mark. is_mark_char may keep that answer, because ok does
  // not change once hb() has run.
  if (!hb().ok) return false;
  switch (hb().hb_unicode_general_category(hb().hb_unicode_funcs_get_default(), c)) {
    case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK: return true;
    default: return c == 0x200C || c == 0x200D;  // joiners shape with their neighbours
  }
}

// Asked of every character of every run drawn or measured: the first
// plane's answers are kept (filled as met; a race stores the same answer).
// No mark comes before the combining diacritics at U+0300.
bool is_mark_char(char32_t c) {
  if (c < 0x300) return false;
  if (c >= 0x10000) return is_mark_lookup(c);
  // Static storage starts at zero, which is why 0 has to mean unknown. Relaxed order is enough
  // here: the value stands alone and guards no other data.
  static std::array<std::atomic<std::int8_t>, 0x10000> known{};  // 0 unknown, 1 no, 2 yes
  std::atomic<std::int8_t>& slot = known[c];
  if (const std::int8_t k = slot.load(std::memory_order_relaxed); k != 0) return k == 2;
  const bool mark = is_mark_lookup(c);
  slot.store(mark ? 2 : 1, std::memory_order_relaxed);
  return mark;
}

}  // namespace

// Replaces the source of candidate fonts and forgets which face each character had. Loaded faces,
// their numbers and their styled siblings stay, so runs made earlier remain valid. An empty lookup
// brings back system_lookup. face_for stores its answers under the same lock, so a search begun
// with the old lookup cannot write its result after this reset.
void set_lookup(Lookup lookup) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.lookup = std::move(lookup);
  r.by_char.clear();
  for (auto& slot : r.bmp) slot.store(kUnknown, std::memory_order_relaxed);
}

// Lists the files to try for a character, best first: the font of its script, then general and
// symbol fonts. Files that are not installed may be listed, since load answers -1 for them and
// face_for moves on. A character of a script without a case, such as an arrow, gets only the
// general list.
std::vector<FontFile> system_lookup(char32_t c) {
  std::vector<FontFile> out;
  if (!hb().ok) return out;
  const auto noto = [&](std::string_view name) { out.push_back({std::string(kNoto) + std::string(name), 0}); };
  // Collection order of the CJK file: JP, KR, SC, TC, HK.
  switch (hb().hb_unicode_script(hb().hb_unicode_funcs_get_default(), c)) {
    case HB_SCRIPT_ARABIC: noto("NotoSansArabic-Regular.ttf"); break;
    case HB_SCRIPT_HEBREW: noto("NotoSansHebrew-Regular.ttf"); break;
    case HB_SCRIPT_DEVANAGARI: noto("NotoSansDevanagari-Regular.ttf"); break;
    case HB_SCRIPT_THAI: noto("NotoSansThai-Regular.ttf"); break;
    case HB_SCRIPT_BENGALI: noto("NotoSansBengali-Regular.ttf"); break;
    case HB_SCRIPT_TAMIL: noto("NotoSansTamil-Regular.ttf"); break;
    case HB_SCRIPT_GEORGIAN: noto("NotoSansGeorgian-Regular.ttf"); break;
    case HB_SCRIPT_ARMENIAN: noto("NotoSansArmenian-Regular.ttf"); break;
    case HB_SCRIPT_HIRAGANA:
    case HB_SCRIPT_KATAKANA: out.push_back({std::string(kCjk), 0}); break;
    case HB_SCRIPT_HANGUL: out.push_back({std::string(kCjk), 1}); break;
    // Han characters get the SC face whatever the language of the text, as the choice rests on the
    // single character.
    case HB_SCRIPT_HAN: out.push_back({std::string(kCjk), 2}); break;
    default: break;
  }
  out.push_back({std::string(kDejaVu), 0});
  noto("NotoSans-Regular.ttf");
  noto("NotoSansSymbols-Regular.ttf");
  noto("NotoSansSymbols2-Regular.ttf");
  noto("NotoSansMath-Regular.ttf");
  // Last resort for characters the CJK font also has though their script is not one of those
  // above. For Han it repeats an earlier entry, which costs little because load finds it in
  // by_file.
  out.push_back({std::string(kCjk), 2});
  return out;
}

// Gives the face that shows a character, or nothing when none does or HarfBuzz is absent.
// First-plane answers come from an atomic slot without locking; otherwise the candidates are tried
// in order under the lock and the result, kMissing included, is kept for the next call.
std::optional<std::size_t> face_for(char32_t c) {
  Registry& r = registry();
  if (c < 0x10000) {
    // The acquire pairs with the release store below: a thread that sees a face number here also
    // sees the Face that load filled before it.
    const int known = r.bmp[c].load(std::memory_order_acquire);
    if (known >= 0) return static_cast<std::size_t>(known);
    if (known == kMissing) return std::nullopt;
  }
  // Returns without storing anything, so kMissing means that a search was really made.
  if (!hb().ok) return std::nullopt;
  std::lock_guard lock(r.mutex);
  if (const auto it = r.by_char.find(c); it != r.by_char.end()) {
    if (it->second < 0) return std::nullopt;
    return static_cast<std::size_t>(it->second);
  }
  int found = kMissing;
  // Takes the first file that both loads and has the character, so the order of the list is the
  // order of preference. Files tried on the way stay loaded and use up face slots.
  const auto first_showing = [&](const std::vector<FontFile>& files) {
    for (const FontFile& file : files) {
      const int id = load(r, file);
      if (id >= 0 && has_glyph(*r.faces[static_cast<std::size_t>(id)], c)) {
        found = id;
        return;
      }
    }
  };
  // The lookup runs while the mutex is held, so it must not call back into functions that take it,
  // such as named_face or set_lookup.
  first_showing(r.lookup ? r.lookup(c) : system_lookup(c));
  // The preferred files are tried first; any other installed font that
  // shows the character comes next.
  if (found == kMissing && !r.lookup) first_showing(system_fonts::covering(c));
  if (c < 0x10000)
    r.bmp[c].store(static_cast<std::int16_t>(found), std::memory_order_release);
  else
    r.by_char.emplace(c, found);
  if (found < 0) return std::nullopt;
  return static_cast<std::size_t>(found);
}

bool covers(std::size_t face, char32_t c) { return has_glyph(face_at(face), c); }

// Loads the installed font for a family name and style. It does not ask which characters the font
// has; font_runs tests that for each character when the result is passed as its primary face.
std::optional<std::size_t> named_face(std::string_view family, bool bold, bool italic) {
  if (!hb().ok) return std::nullopt;
  const std::optional<FontFile> file = system_fonts::named(family, bold, italic);
  if (!file) return std::nullopt;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const int id = load(r, *file);
  if (id < 0) return std::nullopt;
  return static_cast<std::size_t>(id);
}

namespace {

// The files of a face's bold, italic or bold italic sibling, by the
// families' naming: "DejaVuSans.ttf" has "DejaVuSans-Bold.ttf" and
// "DejaVuSans-Oblique.ttf", "NotoSans-Regular.ttf" "NotoSans-Bold.ttf" and
// "NotoSans-Italic.ttf". A bold italic face falls back to the bold one
// (scripts without italics).
std::vector<std::string> sibling_paths(std::string_view path, bool bold, bool italic) {
  const std::size_t dot = path.rfind('.');
  const std::size_t slash = path.rfind('/');
  // A dot before the last slash belongs to a directory, as in "/fonts.d/Sans", so the file has no
  // extension to put a suffix before, and no sibling is guessed.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  std::string_view stem = path.substr(0, dot);
  const std::string_view ext = path.substr(dot);
  if (stem.ends_with("-Regular")) stem.remove_suffix(8);
  const auto with = [&](std::string_view suffix) { return std::string(stem) + std::string(suffix) + std::string(ext); };
  if (bold && italic) return {with("-BoldItalic"), with("-BoldOblique"), with("-Bold")};
  if (italic) return {with("-Italic"), with("-Oblique")};
  return {with("-Bold")};
}

}  // namespace

// Returns the bold or italic sibling of a face, or the face itself when there is none or when the
// sibling lacks one of the characters. The run is switched whole or not at all, so it never has to
// be split again.
std::size_t styled_face(std::size_t face, bool bold, bool italic, std::span<const char32_t> chars) {
  if (!bold && !italic) return face;
  Registry& r = registry();
  // Bold gives 0, italic 1 and both 2. With neither, the subtraction would wrap around, which the
  // return above prevents.
  const std::size_t slot = (italic ? 2u : 0u) + (bold ? 1u : 0u) - 1;
  int found = kUnknown;
  {
    std::lock_guard lock(r.mutex);
    found = r.styled[face][slot];
    if (found == kUnknown) {
      // Stored as -1 if no path loads, so the files are tried only once for each face and style.
      found = -1;
      const FontFile& file = face_at(face).file;
      // The index carries over to the sibling: index 2 of "NotoSansCJK-Regular.ttc" leads to index
      // 2 of "NotoSansCJK-Bold.ttc", which keeps the regional variant.
      for (const std::string& path : sibling_paths(file.path, bold, italic))
        if (const int id = load(r, FontFile{path, file.index}); id >= 0) {
          found = id;
          break;
        }
      r.styled[face][slot] = found;
    }
  }
  if (found < 0) return face;
  const auto styled = static_cast<std::size_t>(found);
  for (const char32_t c : chars)
    if (!covers(styled, c)) return face;
  return styled;
}

// Unshaped advance of a character in thousandths of the font size. A character the face lacks is
// measured as glyph 0, the same glyph plain_run would draw for it.
float char_width(std::size_t face, char32_t c) {
  const Face& f = face_at(face);
  hb_codepoint_t g = 0;
  hb().hb_font_get_nominal_glyph(f.font, c, &g);
  return static_cast<float>(hb().hb_font_get_glyph_h_advance(f.font, g)) * f.per_unit;
}

namespace {

// Shaped runs by face, direction and text. They are held by shared pointer, so emptying the map
// leaves the runs that callers still hold intact.
struct ShapeCache {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<const ShapedRun>> runs;
};

ShapeCache& shape_cache() {
  static ShapeCache c;
  return c;
}

// When this many runs are stored the whole map is emptied, which spares keeping track of which run
// was used last.
constexpr std::size_t kCachedRuns = 8192;

// Shapes the text with HarfBuzz and converts its positions to thousandths. Clusters are byte
// offsets into the UTF-8 text, and glyphs come in visual order, so for right-to-left text the
// offsets run downwards.
std::vector<Glyph> shape_now(std::size_t face, std::string_view text, bool rtl) {
  const Face& f = face_at(face);
  hb_buffer_t* buf = hb().hb_buffer_create();
  hb().hb_buffer_add_utf8(buf, text.data(), static_cast<int>(text.size()), 0, static_cast<int>(text.size()));
  hb().hb_buffer_guess_segment_properties(buf);
  // The guess supplies script and language; the direction is the caller's, as digits or
  // punctuation alone could not tell it.
  hb().hb_buffer_set_direction(buf, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  hb().hb_shape(f.font, buf, nullptr, 0);
  unsigned count = 0;
  const hb_glyph_info_t* info = hb().hb_buffer_get_glyph_infos(buf, &count);
  const hb_glyph_position_t* pos = hb().hb_buffer_get_glyph_positions(buf, &count);
  std::vector<Glyph> out(count);
  for (unsigned i = 0; i < count; ++i) {
    // Glyph numbers are stored in 16 bits; a larger one is held at 0xFFFF instead of wrapping
    // round to some other glyph.
    out[i].gid = static_cast<std::uint16_t>(std::min<hb_codepoint_t>(info[i].codepoint, 0xFFFF));
    out[i].cluster = info[i].cluster;
    out[i].advance = static_cast<float>(pos[i].x_advance) * f.per_unit;
    out[i].x_offset = static_cast<float>(pos[i].x_offset) * f.per_unit;
    out[i].y_offset = static_cast<float>(pos[i].y_offset) * f.per_unit;
  }
  hb().hb_buffer_destroy(buf);
  return out;
}

// Printable ASCII, which a cell's font draws glyph by glyph: a sheet shows
// its cells without ligatures or kerning, and such runs (every number in a
// face standing for the cell's font) need no shaping.
bool plain_ascii(std::string_view text) {
  // Empty text passes as well and gives an empty run. Bytes of multi-byte characters fail whether
  // char is signed or not, being either negative or above 0x7E.
  return std::all_of(text.begin(), text.end(), [](char ch) { return ch >= 0x20 && ch <= 0x7E; });
}

// Builds a run from nominal glyphs and their own advances. One byte is one character here, so i
// serves as the cluster, and starts comes out sorted and without repeats, as shaped must deliver
// it.
std::shared_ptr<const ShapedRun> plain_run(std::size_t face, std::string_view text) {
  const Face& f = face_at(face);
  auto run = std::make_shared<ShapedRun>();
  run->glyphs.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    hb_codepoint_t g = 0;
    hb().hb_font_get_nominal_glyph(f.font, static_cast<hb_codepoint_t>(text[i]), &g);
    Glyph glyph;
    glyph.gid = static_cast<std::uint16_t>(std::min<hb_codepoint_t>(g, 0xFFFF));
    glyph.advance = static_cast<float>(hb().hb_font_get_glyph_h_advance(f.font, g)) * f.per_unit;
    glyph.cluster = static_cast<std::uint32_t>(i);
    run->width += glyph.advance;
    run->embedded.push_back(glyph.advance);
    run->starts.push_back(glyph.cluster);
    run->glyphs.push_back(glyph);
  }
  return run;
}

}  // namespace

// Main entry for shaping: plain left-to-right ASCII is built directly, other text comes from the
// cache or is shaped and stored. Right-to-left ASCII takes the full path, since its glyphs must
// come out in reverse order.
std::shared_ptr<const ShapedRun> shaped(std::size_t face, std::string_view text, bool rtl) {
  if (!rtl && plain_ascii(text)) return plain_run(face, text);
  thread_local std::string key;
  // The raw bytes of the face number have a fixed length and the direction is one letter, so two
  // different requests cannot give the same key. The string is kept per thread to reuse its
  // memory.
  key.assign(reinterpret_cast<const char*>(&face), sizeof face);
  key += rtl ? 'r' : 'l';
  key += text;
  ShapeCache& cache = shape_cache();
  {
    std::lock_guard lock(cache.mutex);
    if (const auto it = cache.runs.find(key); it != cache.runs.end()) return it->second;
  }
  auto run = std::make_shared<ShapedRun>();
  // Shaping runs outside the lock so that other threads can use the cache meanwhile. Two threads
  // may shape the same text; emplace keeps the first run, and the second thread returns its own
  // equal one.
  run->glyphs = shape_now(face, text, rtl);
  for (const Glyph& g : run->glyphs) {
    run->width += g.advance;
    // The glyph's own advance in the font, next to the shaped one in advance, which kerning or
    // mark placement may have changed.
    run->embedded.push_back(glyph_width(face, g.gid));
    run->starts.push_back(g.cluster);
  }
  // Several glyphs can share a cluster and right-to-left clusters descend: 4, 2, 2, 0 becomes 0,
  // 2, 4.
  std::sort(run->starts.begin(), run->starts.end());
  run->starts.erase(std::unique(run->starts.begin(), run->starts.end()), run->starts.end());
  std::lock_guard lock(cache.mutex);
  if (cache.runs.size() >= kCachedRuns) cache.runs.clear();
  cache.runs.emplace(key, run);
  return run;
}

std::vector<Glyph> shape(std::size_t face, std::string_view text, bool rtl) { return shaped(face, text, rtl)->glyphs; }

// Width of text set left to right. The ASCII branch adds the same advances as plain_run without
// building a run, so the two must change together or measured and drawn widths would differ.
float shaped_width(std::size_t face, std::string_view text) {
  if (plain_ascii(text)) {
    float width = 0;
    for (const char ch : text) width += char_width(face, static_cast<char32_t>(ch));
    return width;
  }
  return shaped(face, text, false)->width;
}

float glyph_width(std::size_t face, std::uint16_t gid) {
  const Face& f = face_at(face);
  return static_cast<float>(hb().hb_font_get_glyph_h_advance(f.font, gid)) * f.per_unit;
}

// Splits the characters into consecutive runs that together cover each one once, with a face
// number, kStandard or kMissing for each run. A negative primary means there is none. The face is
// chosen per character, then marks and spaces are pulled into neighbouring runs, and bold or
// italic is applied last.
std::vector<Run> font_runs(std::span<const char32_t> chars, bool (*standard)(char32_t), bool bold, bool italic,
                           int primary) {
  std::vector<Run> runs;
  // Each character's "is a mark", looked up once.
  thread_local std::vector<bool> marks;
  marks.assign(chars.size(), false);
  for (std::size_t i = 0; i < chars.size(); ++i) marks[i] = is_mark_char(chars[i]);
  const auto kind_of = [&](std::size_t i) -> int {
    const char32_t c = chars[i];
    // The primary face wins even over the standard fonts, wherever it has the character.
    if (primary >= 0 && covers(static_cast<std::size_t>(primary), c)) return primary;
    // A base followed by a mark the standard fonts lack is moved to a Unicode face too, since the
    // two can only be shaped together within one run. An "e" before such an accent thus leaves the
    // standard font.
    const bool next_mark = i + 1 < chars.size() && marks[i + 1] && !standard(chars[i + 1]);
    if (standard(c) && !next_mark) return kStandard;
    const auto f = face_for(c);
    if (f) return static_cast<int>(*f);
    if (next_mark) {
      // No face was found for the base itself, so the face of its mark is tried, provided it has
      // the base as well.
      if (const auto m = face_for(chars[i + 1]); m && covers(*m, c)) return static_cast<int>(*m);
      return standard(c) ? kStandard : kMissing;
    }
    return kMissing;
  };
  // Tells whether a run is only spaces in the standard font, the one kind of run that may be
  // absorbed by its neighbours.
  const auto spaces = [&](const Run& r) {
    if (r.face != kStandard) return false;
    for (std::size_t k = r.begin; k < r.end; ++k)
      if (chars[k] != U' ') return false;
    return true;
  };
  for (std::size_t i = 0; i < chars.size(); ++i) {
    int kind = kind_of(i);
    // A mark goes with its base when the base's face has it.
    if (marks[i] && !runs.empty() && runs.back().face >= 0 &&
        (kind == runs.back().face || covers(static_cast<std::size_t>(runs.back().face), chars[i])))
      kind = runs.back().face;
    if (!runs.empty() && runs.back().face == kind) {
      runs.back().end = i + 1;
    } else if (kind >= 0 && runs.size() >= 2 && runs[runs.size() - 2].face == kind && spaces(runs.back()) &&
               covers(static_cast<std::size_t>(kind), U' ')) {
      // Spaces between words of one face stay in its run (one run to shape
      // and draw, not three).
      runs.pop_back();
      runs.back().end = i + 1;
    } else {
      runs.push_back({i, i + 1, kind});
    }
  }
  // Styling waits until the runs are final, because styled_face decides for all characters of a
  // run together. The primary face stays as the caller chose it.
  if (bold || italic)
    for (Run& run : runs)
      if (run.face >= 0 && run.face != primary)
        run.face = static_cast<int>(styled_face(static_cast<std::size_t>(run.face), bold, italic,
                                                chars.subspan(run.begin, run.end - run.begin)));
  return runs;
}

// Embedding level of each character, odd for right to left. The result is empty when there is no
// right-to-left character, when the text is over a million characters or when FriBidi fails, so
// callers must check for that before indexing.
std::vector<std::uint8_t> bidi_levels(std::span<const char32_t> chars) {
  const bool any_rtl = std::any_of(chars.begin(), chars.end(), [](char32_t c) {
    return FRIBIDI_IS_RTL(fribidi_get_bidi_type(static_cast<FriBidiChar>(c)));
  });
  if (!any_rtl || chars.size() > 1'000'000) return {};
  const auto len = static_cast<FriBidiStrIndex>(chars.size());
  std::vector<FriBidiChar> text(chars.begin(), chars.end());
  std::vector<FriBidiCharType> types(chars.size());
  std::vector<FriBidiBracketType> brackets(chars.size());
  std::vector<FriBidiLevel> levels(chars.size());
  fribidi_get_bidi_types(text.data(), len, types.data());
  // Needs the types filled in just above, so the order of these two calls matters.
  fribidi_get_bracket_types(text.data(), len, types.data(), brackets.data());
  // Lets the first strong character set the paragraph's direction: three Latin letters, a space
  // and three Hebrew letters give 0 0 0 0 1 1 1, while Hebrew first gives 1 1 1 1 2 2 2.
  FriBidiParType dir = FRIBIDI_PAR_ON;
  if (!fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), len, &dir, levels.data())) return {};
  return {levels.begin(), levels.end()};
}

bool is_mark(char32_t c) { return is_mark_char(c); }

// For right-to-left text, where "(" must be drawn as ")". Characters without a mirrored partner
// come back unchanged.
char32_t mirror(char32_t c) {
  FriBidiChar m = 0;
  return fribidi_get_mirror_char(static_cast<FriBidiChar>(c), &m) ? static_cast<char32_t>(m) : c;
}

// Empty when HarfBuzz could not be loaded.
std::string shaper_version() { return hb().ok ? std::string(hb().hb_version_string()) : std::string(); }

std::string script_name(char32_t c) {
  // The Unicode names of the scripts, in words ("Canadian Aboriginal"); the
  // characters of no one script by what they are.
  UErrorCode status = U_ZERO_ERROR;
  const UScriptCode code = uscript_getScript(static_cast<UChar32>(c), &status);
  if (U_FAILURE(status)) return "unassigned";
  switch (code) {
    case USCRIPT_COMMON: return "symbol";
    case USCRIPT_INHERITED: return "combining mark";
    case USCRIPT_UNKNOWN: return "unassigned";
    default: break;
  }
  const char* name = uscript_getName(code);
  if (!name) return "unassigned";
  std::string out(name);
  std::replace(out.begin(), out.end(), '_', ' ');
  return out;
}

// Collects what is needed to embed a face: its kind, name, metrics and a font program cut down to
// the given glyphs. If the subsetter fails, program is left unset while the other fields are
// filled, so callers must check it.
Embedded subset(std::size_t face, std::span<const std::uint16_t> gids) {
  const Face& f = face_at(face);
  Embedded out;
  hb_blob_t* cff = hb().hb_face_reference_table(f.face, HB_TAG('C', 'F', 'F', ' '));
  // A face without this table yields an empty blob, so the length tells CFF outlines from the
  // others.
  out.cff = hb().hb_blob_get_length(cff) > 0;
  hb().hb_blob_destroy(cff);
  std::array<char, 128> name{};
  unsigned size = name.size();
  hb().hb_ot_name_get_utf8(f.face, HB_OT_NAME_ID_POSTSCRIPT_NAME, HB_LANGUAGE_INVALID, &size, name.data());
  // Keeps only letters, digits and hyphens, so the name needs no escaping: "My Font_A-Bold"
  // becomes "MyFontA-Bold". The zeroed buffer reads as an empty name when the font has none, and
  // the fallback below applies.
  for (const char ch : std::string_view(name.data()))
    if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-') out.ps_name += ch;
  if (out.ps_name.empty()) out.ps_name = "Unicode";
  hb_font_extents_t ext{};
  if (hb().hb_font_get_h_extents(f.font, &ext)) {
    // The cast drops the fraction towards zero: with 2048 units, 1901 becomes 928 and −483 becomes
    // −235.
    out.ascent = static_cast<int>(static_cast<float>(ext.ascender) * f.per_unit);
    out.descent = static_cast<int>(static_cast<float>(ext.descender) * f.per_unit);
  }
  hb_subset_input_t* input = hb().hb_subset_input_create_or_fail();
  if (!input) return out;
  hb_set_t* glyphs = hb().hb_subset_input_glyph_set(input);
  // Glyph 0 is kept whatever was asked for, as fonts are expected to have it. Repeated numbers in
  // gids do no harm in a set. Both sets belong to input and are not released separately.
  hb().hb_set_add(glyphs, 0);
  for (const std::uint16_t g : gids) hb().hb_set_add(glyphs, g);
  // Shaping happened here; the reader needs only outlines and advances.
  hb_set_t* drop = hb().hb_subset_input_set(input, HB_SUBSET_SETS_DROP_TABLE_TAG);
  for (const hb_tag_t t : {HB_TAG('G', 'S', 'U', 'B'), HB_TAG('G', 'P', 'O', 'S'), HB_TAG('G', 'D', 'E', 'F'),
                           HB_TAG('k', 'e', 'r', 'n'), HB_TAG('B', 'A', 'S', 'E'), HB_TAG('J', 'S', 'T', 'F'),
                           HB_TAG('v', 'h', 'e', 'a'), HB_TAG('v', 'm', 't', 'x'), HB_TAG('V', 'O', 'R', 'G'),
                           HB_TAG('c', 'm', 'a', 'p'), HB_TAG('n', 'a', 'm', 'e'), HB_TAG('p', 'o', 's', 't')})
    hb().hb_set_add(drop, t);
  // Keeping the glyph numbers is essential: the numbers in shaped runs must still point at the
  // same outlines, so glyph 900 stays 900 even if only two glyphs are kept.
  hb().hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_RETAIN_GIDS | HB_SUBSET_FLAGS_NO_HINTING |
                                       HB_SUBSET_FLAGS_DESUBROUTINIZE);
  if (hb_face_t* cut = hb().hb_subset_or_fail(f.face, input)) {
    hb_blob_t* blob = hb().hb_face_reference_blob(cut);
    unsigned length = 0;
    const char* data = hb().hb_blob_get_data(blob, &length);
    // The data belongs to the blob, so it is copied before the blob is released.
    out.program.assign(data, length);
    hb().hb_blob_destroy(blob);
    hb().hb_face_destroy(cut);
  }
  hb().hb_subset_input_destroy(input);
  return out;
}

}  // namespace quarn_pdf::unicode_font
