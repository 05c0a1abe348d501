/*
 * Answers two questions about the installed fonts through a fontconfig opened at run time: which
 * files show a character, and which file stands for a family name. Both start at `fontconfig()`,
 * which gives null when the library or its configuration cannot be had, and then hold one mutex
 * while they touch fontconfig's objects. `covering` filters a catalogue that is listed and sorted
 * once. `named` runs a match for each new family and style, checks that the match is really that
 * family, and remembers the answer. Neither cache is refreshed, so a font installed later is not
 * seen by a running process.
 */
#include "pdf/system_fonts.h"

#include <dlfcn.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <type_traits>

#include "core/unicode.h"

// fontconfig keeps what its configuration allocated until the process
// ends; the sanitizer build's leak check is told so (the hook is only
// called by that build's runtime).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so"; }
// Keeps the list of matched suppressions out of the program's error output.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

namespace quarn_pdf::system_fonts {

namespace {

// Opened on first use, as the shaping library is: most documents never
// need a font file, and with fontconfig come FreeType and an XML parser.
struct Fontconfig {
  // Null means fontconfig cannot be used, even if some of the pointers below were filled.
  FcConfig* config = nullptr;
  // The types come from the header; `decltype` does not evaluate its operand, so naming the
  // functions here creates no link dependency on the library.
  decltype(&::FcInitLoadConfigAndFonts) FcInitLoadConfigAndFonts = nullptr;
  decltype(&::FcPatternCreate) FcPatternCreate = nullptr;
  decltype(&::FcPatternDestroy) FcPatternDestroy = nullptr;
  decltype(&::FcPatternAddString) FcPatternAddString = nullptr;
  decltype(&::FcPatternAddInteger) FcPatternAddInteger = nullptr;
  decltype(&::FcPatternGetString) FcPatternGetString = nullptr;
  decltype(&::FcPatternGetInteger) FcPatternGetInteger = nullptr;
  decltype(&::FcPatternGetWithBinding) FcPatternGetWithBinding = nullptr;
  decltype(&::FcConfigSubstitute) FcConfigSubstitute = nullptr;
  decltype(&::FcDefaultSubstitute) FcDefaultSubstitute = nullptr;
  decltype(&::FcFontMatch) FcFontMatch = nullptr;
  decltype(&::FcFontList) FcFontList = nullptr;
  decltype(&::FcFontSetDestroy) FcFontSetDestroy = nullptr;
  decltype(&::FcObjectSetBuild) FcObjectSetBuild = nullptr;
  decltype(&::FcObjectSetDestroy) FcObjectSetDestroy = nullptr;
  decltype(&::FcCharSetHasChar) FcCharSetHasChar = nullptr;
  decltype(&::FcPatternGetCharSet) FcPatternGetCharSet = nullptr;
};

// The static is initialised once even when threads race to it. A failure is kept too, so a missing
// library is not looked for again.
const Fontconfig* fontconfig() {
  static const Fontconfig api = [] {
    Fontconfig f;
    // RTLD_NOW makes unresolved symbols fail here rather than at a later call; RTLD_LOCAL keeps
    // the library's symbols out of the lookup of others.
    void* lib = dlopen(QUARN_FONTCONFIG_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!lib) return f;
    bool all = true;
    const auto bind = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
      // One missing function leaves `config` null below, so no caller gets a half-filled table.
      all = all && fn != nullptr;
    };
    bind(f.FcInitLoadConfigAndFonts, "FcInitLoadConfigAndFonts");
    bind(f.FcPatternCreate, "FcPatternCreate");
    bind(f.FcPatternDestroy, "FcPatternDestroy");
    bind(f.FcPatternAddString, "FcPatternAddString");
    bind(f.FcPatternAddInteger, "FcPatternAddInteger");
    bind(f.FcPatternGetString, "FcPatternGetString");
    bind(f.FcPatternGetInteger, "FcPatternGetInteger");
    bind(f.FcPatternGetWithBinding, "FcPatternGetWithBinding");
    bind(f.FcConfigSubstitute, "FcConfigSubstitute");
    bind(f.FcDefaultSubstitute, "FcDefaultSubstitute");
    bind(f.FcFontMatch, "FcFontMatch");
    bind(f.FcFontList, "FcFontList");
    bind(f.FcFontSetDestroy, "FcFontSetDestroy");
    bind(f.FcObjectSetBuild, "FcObjectSetBuild");
    bind(f.FcObjectSetDestroy, "FcObjectSetDestroy");
    bind(f.FcCharSetHasChar, "FcCharSetHasChar");
    bind(f.FcPatternGetCharSet, "FcPatternGetCharSet");
    if (all) f.config = f.FcInitLoadConfigAndFonts();
    return f;
  }();
  return api.config ? &api : nullptr;
}

// fontconfig's objects are not safe to share between threads.
std::mutex& fc_mutex() {
  // Also guards the `known` map in `named` and the first build of the catalogue.
  static std::mutex m;
  return m;
}

// Copies the value with index `id`, so the result outlives the pattern. An empty result stands for
// a missing value, which the family loop in `named` uses as its end.
std::string string_of(const Fontconfig& fc, FcPattern* p, const char* object, int id = 0) {
  FcChar8* s = nullptr;
  if (fc.FcPatternGetString(p, object, id, &s) != FcResultMatch || !s) return {};
  return reinterpret_cast<const char*>(s);
}

// The result code is dropped on purpose of the fallback: a property that is absent or of another
// type leaves `v` as it was set.
int int_of(const Fontconfig& fc, FcPattern* p, const char* object, int fallback) {
  int v = fallback;
  fc.FcPatternGetInteger(p, object, 0, &v);
  return v;
}

// Both lookups refuse other formats, such as bitmap fonts.
bool outline_font(std::string_view format) { return format == "TrueType" || format == "CFF"; }

}  // namespace

namespace {

// Every outline font installed, in the order `covering` gives them, with
// its character set: listed once, then asked of each character without
// another search (a text of many characters no font shows asks for each).
struct Listed {
  int order_plain = 0, order_sans = 0;  // 0 first
  FontFile file;
  FcCharSet* chars = nullptr;  // owned by `Catalogue::fonts`
};

struct Catalogue {
  FcFontSet* fonts = nullptr;  // kept for the process, like the configuration
  std::vector<Listed> listed;
};

// Call with `fc_mutex` held. Only the first call does the listing; later ones return the same
// object.
const Catalogue& catalogue(const Fontconfig& fc) {
  static const Catalogue all = [&fc] {
    Catalogue out;
    // An empty pattern restricts nothing, so every font is listed.
    FcPattern* pattern = fc.FcPatternCreate();
    // The listed fonts carry only the properties named here, so one read in the loop below must be
    // added here too. The closing null is cast because a variadic call does not convert it to a
    // pointer.
    FcObjectSet* objects = fc.FcObjectSetBuild(FC_FILE, FC_INDEX, FC_FAMILY, FC_WEIGHT, FC_SLANT, FC_WIDTH,
                                               FC_FONTFORMAT, FC_CHARSET, static_cast<char*>(nullptr));
    out.fonts = fc.FcFontList(fc.config, pattern, objects);
    fc.FcObjectSetDestroy(objects);
    fc.FcPatternDestroy(pattern);
    for (int i = 0; out.fonts && i < out.fonts->nfont; ++i) {
      FcPattern* font = out.fonts->fonts[i];
      FcCharSet* chars = nullptr;
      if (!outline_font(string_of(fc, font, FC_FONTFORMAT)) ||
          fc.FcPatternGetCharSet(font, FC_CHARSET, 0, &chars) != FcResultMatch || !chars)
        continue;
      std::string path = string_of(fc, font, FC_FILE);
      if (path.empty()) continue;
      const int weight = int_of(fc, font, FC_WEIGHT, FC_WEIGHT_REGULAR);
      const int slant = int_of(fc, font, FC_SLANT, FC_SLANT_ROMAN);
      const int width = int_of(fc, font, FC_WIDTH, FC_WIDTH_NORMAL);
      // Book to medium weight counts as regular: 75 to 100 on fontconfig's scale, so light (50)
      // and demibold (180) fall outside.
      const bool plain = slant == FC_SLANT_ROMAN && weight >= FC_WEIGHT_BOOK && weight <= FC_WEIGHT_MEDIUM &&
                         width == FC_WIDTH_NORMAL;
      const std::string family = string_of(fc, font, FC_FAMILY);
      // Judged by the first family name alone: "DejaVu Sans" passes, "DejaVu Sans Mono" does not,
      // and a sans-serif family without the word sorts with the others.
      const bool sans = family.find("Sans") != std::string::npos && family.find("Mono") == std::string::npos;
      out.listed.push_back(
          {plain ? 0 : 1, sans ? 0 : 1, {std::move(path), static_cast<unsigned>(int_of(fc, font, FC_INDEX, 0))}, chars});
    }
    // Plainness outranks sans-serif: an upright regular serif (0, 1) comes before a bold sans (1,
    // 0). Path and index settle ties, so the order does not hang on the one fontconfig lists in.
    std::sort(out.listed.begin(), out.listed.end(), [](const Listed& a, const Listed& b) {
      return std::tie(a.order_plain, a.order_sans, a.file.path, a.file.index) <
             std::tie(b.order_plain, b.order_sans, b.file.path, b.file.index);
    });
    return out;
  }();
  return all;
}

}  // namespace

// The files are copied out under the lock and keep the catalogue's order.
std::vector<FontFile> covering(char32_t c) {
  const Fontconfig* fc = fontconfig();
  if (!fc) return {};
  std::lock_guard lock(fc_mutex());
  std::vector<FontFile> out;
  for (const Listed& font : catalogue(*fc).listed)
    if (fc->FcCharSetHasChar(font.chars, static_cast<FcChar32>(c))) out.push_back(font.file);
  return out;
}

// Lets fontconfig pick its best match, then accepts it only if family, style and format fit, since
// a match is usually returned even for an unknown name.
std::optional<FontFile> named(std::string_view family, bool bold, bool italic) {
  if (family.empty() || family.size() > 256) return std::nullopt;
  using Key = std::tuple<std::string, bool, bool>;
  static std::map<Key, std::optional<FontFile>> known;
  // Lowercased, so "Calibri" and "CALIBRI" share one entry.
  Key key{quarn_core::unicode::ascii_lower(family), bold, italic};
  const Fontconfig* fc = fontconfig();
  if (!fc) return std::nullopt;
  std::lock_guard lock(fc_mutex());
  if (const auto it = known.find(key); it != known.end()) return it->second;
  FcPattern* pattern = fc->FcPatternCreate();
  // A string_view need not end in a null, which the C call requires.
  const std::string name(family);
  fc->FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  fc->FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  fc->FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  // Both substitutions must come before the match, and before the names are read below: the first
  // adds the configured aliases.
  fc->FcConfigSubstitute(fc->config, pattern, FcMatchPattern);
  fc->FcDefaultSubstitute(pattern);
  // The name asked for and those the configuration binds to it strongly or
  // as the same (metric aliases); the weak ones are mere defaults.
  std::vector<std::string> accepted;
  FcValue v{};
  FcValueBinding binding{};
  for (int id = 0; fc->FcPatternGetWithBinding(pattern, FC_FAMILY, id, &v, &binding) == FcResultMatch; ++id)
    if (binding != FcValueBindingWeak && v.type == FcTypeString)
      accepted.push_back(quarn_core::unicode::ascii_lower(reinterpret_cast<const char*>(v.u.s)));
  FcResult result{};
  FcPattern* match = fc->FcFontMatch(fc->config, pattern, &result);
  std::optional<FontFile> out;
  if (match) {
    bool same = false;
    // A font may carry several family names, for instance in different languages; one accepted
    // name is enough.
    for (int id = 0;; ++id) {
      const std::string f = string_of(*fc, match, FC_FAMILY, id);
      if (f.empty()) break;
      same = same || std::find(accepted.begin(), accepted.end(), quarn_core::unicode::ascii_lower(f)) != accepted.end();
    }
    const int weight = int_of(*fc, match, FC_WEIGHT, FC_WEIGHT_REGULAR);
    const int slant = int_of(*fc, match, FC_SLANT, FC_SLANT_ROMAN);
    // Demibold and heavier count as bold, oblique as italic. If bold is asked for and the match
    // has weight 80, the first test fails and nothing is returned.
    const bool styled = (weight >= FC_WEIGHT_DEMIBOLD) == bold && (slant != FC_SLANT_ROMAN) == italic;
    const std::string path = string_of(*fc, match, FC_FILE);
    if (same && styled && !path.empty() && outline_font(string_of(*fc, match, FC_FONTFORMAT)))
      out = FontFile{path, static_cast<unsigned>(int_of(*fc, match, FC_INDEX, 0))};
    fc->FcPatternDestroy(match);
  }
  fc->FcPatternDestroy(pattern);
  // Refusals are stored as well, so an absent family costs one match only.
  known.emplace(std::move(key), out);
  return out;
}

}  // namespace quarn_pdf::system_fonts
