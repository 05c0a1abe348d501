/*
 * Gives anchors, anchor modes and object kinds their text forms, and reads object kinds back from
 * text. The names come from the tables in the header, which the debug text and the JSON share.
 * Anchors are read and written through one field table, while object references are written key by
 * key and have no reader.
 */
#include "model/features/anchor.h"

#include <tuple>

#include "core/core_json.h"
#include "core/debug.h"
#include "core/unicode.h"
#include "model/features/json_support.h"
#include "model/record_text.h"

namespace quarn_model::features {

std::string_view name(AnchorMode m) { return record_text::name_of(m, kAnchorModeNames); }

std::string_view name(ObjKind k) { return record_text::name_of(k, kObjKindNames); }

std::optional<ObjKind> parse_obj_kind(std::string_view text) {
  // The position in the table is cast straight to the enum, so the names must stay in enumerator
  // order: "IMAGE" matches index 1, which is Image.
  for (std::size_t i = 0; i < kObjKindNames.size(); ++i)
    if (quarn_core::unicode::eq_ignore_ascii_case(text, kObjKindNames[i])) return static_cast<ObjKind>(i);
  return std::nullopt;
}

std::string debug_repr(AnchorMode m) { return std::string(name(m)); }

std::string debug_repr(const Anchor& a) {
  // `form` is left out, as it is in operator==, so two equal anchors may differ in it without the
  // text showing it.
  return quarn_core::debug::Record("Anchor")
      .field_raw("cell", quarn_core::addr::debug(a.cell))
      .field("dx", a.dx)
      .field("dy", a.dy)
      .field("width", a.width)
      .field("height", a.height)
      .field("mode", a.mode)
      .finish();
}

}  // namespace quarn_model::features

namespace quarn_core::json {

namespace {
using quarn_model::features::Anchor;
using quarn_model::features::jsonx::FiniteF32;
constexpr auto kAnchorFields = std::make_tuple(
    field("cell", &Anchor::cell), field<FiniteF32>("dx", &Anchor::dx), field<FiniteF32>("dy", &Anchor::dy),
    field<FiniteF32>("width", &Anchor::width), field<FiniteF32>("height", &Anchor::height),
    field("mode", &Anchor::mode).defaulted());
}  // namespace

Result<Anchor> Codec<Anchor>::read(Reader& r) { return read_record<Anchor>(r, "Anchor", kAnchorFields); }
void Codec<Anchor>::write(Writer& w, const Anchor& a) { write_record(w, a, kAnchorFields); }

void Codec<quarn_model::features::ObjRef>::write(Writer& w, const quarn_model::features::ObjRef& o) {
  w.begin_object();
  w.key("kind");
  w.string(quarn_model::features::name(o.kind));
  w.key("id");
  w.u64(o.id);
  w.end_object();
}

}  // namespace quarn_core::json
