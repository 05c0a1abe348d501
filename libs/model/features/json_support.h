#pragma once
// Small JSON helpers shared by the feature records.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "core/json.h"
#include "core/try.h"
#include "model/record_text.h"

namespace quarn_model::features::jsonx {

// A 32-bit float field: any JSON number, kept as the nearest float. Numbers
// beyond the float range are refused, since an infinity would be written as
// null and the document could no longer be read back.
struct FiniteF32 {
  static quarn_core::json::Result<float> read(quarn_core::json::Reader& r);
  // The number `x` that `r` has just read, as such a float.
  static quarn_core::json::Result<float> from(quarn_core::json::Reader& r, double x);
  static void write(quarn_core::json::Writer& w, float v) { w.f32(v); }
};

// An optional single-precision number: null, or a number within the float range.
struct OptFiniteF32 {
  static quarn_core::json::Result<std::optional<float>> read(quarn_core::json::Reader& r);
  static void write(quarn_core::json::Writer& w, const std::optional<float>& v) {
    if (v)
      w.f32(*v);
    else
      w.null();
  }
};

// Fails with "invalid type: unit variant, expected struct variant {name}"
// for a data variant given as a bare string.
quarn_core::json::Error bare_struct_variant(quarn_core::json::Reader& r);

// Enumerations whose every variant carries named fields: each alternative A
// of the std::variant describes itself by VariantRecord<A> with
//   kName      the variant's name ("CellIs")
//   kQualified the name in messages after "struct " ("variant CfRule::CellIs")
//   kFields    its fields, as for a record codec
// and is written as {"CellIs": {fields...}}.
template <class A>
struct VariantRecord;

template <class... Alts>
struct StructVariants {
  using V = std::variant<Alts...>;
  static constexpr std::array<std::string_view, sizeof...(Alts)> kNames = {VariantRecord<Alts>::kName...};

  static quarn_core::json::Result<V> read(quarn_core::json::Reader& r) {
    namespace json = quarn_core::json;
    auto v = json::begin_variant(r, std::span<const std::string_view>(kNames));
    QUARN_TRY(v);
    if (!v->object) return std::unexpected(bare_struct_variant(r));
    std::optional<json::Result<V>> out;
    std::size_t i = 0;
    auto one = [&]<class A>(std::type_identity<A>) {
      if (i++ != v->index) return;
      auto rec = json::read_record<A>(r, VariantRecord<A>::kQualified, VariantRecord<A>::kFields);
      if (!rec) out.emplace(std::unexpected(std::move(rec.error())));
      else out.emplace(V(std::in_place_type<A>, std::move(*rec)));
    };
    (one(std::type_identity<Alts>{}), ...);
    if (!out) return std::unexpected(r.error("unknown variant"));
    if (!*out) return std::move(*out);
    if (auto e = json::end_variant(r, *v); !e) return std::unexpected(std::move(e.error()));
    return std::move(*out);
  }

  static void write(quarn_core::json::Writer& w, const V& v) {
    std::visit(
        [&]<class A>(const A& alt) {
          w.begin_object();
          w.key(VariantRecord<A>::kName);
          quarn_core::json::write_record(w, alt, VariantRecord<A>::kFields);
          w.end_object();
        },
        v);
  }

  // "CellIs { op: Equal, a: \"1\", b: None, style: Style { .. } }"
  static std::string debug(const V& v) {
    return std::visit(
        []<class A>(const A& alt) {
          return record_text::debug(VariantRecord<A>::kName, alt, VariantRecord<A>::kFields);
        },
        v);
  }
};

}  // namespace quarn_model::features::jsonx
