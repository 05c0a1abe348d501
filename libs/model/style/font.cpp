/*
 * Names the font enumerations and feeds a font's fields to the style hasher, so that fonts
 * comparing equal hash alike.
 */
#include "model/style/font.h"

#include <array>
#include <bit>

#include "model/record_text.h"

namespace quarn_model::style {

std::string_view name(Underline u) { return record_text::name_of(u, kUnderlineNames); }
std::string_view name(VertAlign v) { return record_text::name_of(v, kVertAlignNames); }

void hash_append(Hasher& h, const Font& f) {
  h.add_text(f.name);
  // Sizes compare as numbers, so 0.0 and -0.0 must hash alike.
  const float size = f.size == 0.0f ? 0.0f : f.size;
  // The bit pattern keeps fractions: sizes 11 and 11.5 hash differently, where an integer
  // conversion would merge them.
  h.add(std::bit_cast<std::uint32_t>(size));
  h.add_bool(f.bold);
  h.add_bool(f.italic);
  h.add(static_cast<std::uint64_t>(f.underline));
  h.add_bool(f.strike);
  hash_append(h, f.color);
  h.add(static_cast<std::uint64_t>(f.vert));
  // Hashing presence first separates an absent charset (0) from a charset of 0 (1, then 0).
  h.add_bool(f.charset.has_value());
  if (f.charset) h.add(*f.charset);
  h.add_bool(f.family.has_value());
  if (f.family) h.add(*f.family);
  h.add_bool(f.minor);
}

}  // namespace quarn_model::style
