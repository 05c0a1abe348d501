/*
 * Names the validation enums and carries validation rules to and from JSON, with one field list
 * serving both directions.
 */
#include "model/features/validation.h"

#include <tuple>

#include "core/core_json.h"
#include "model/record_text.h"

namespace quarn_model::features {

std::string_view name(ValidationKind k) { return record_text::name_of(k, kValidationKindNames); }
std::string_view name(ErrorStyle s) { return record_text::name_of(s, kErrorStyleNames); }
// Returns an owned copy, since name() gives only a view.
std::string debug_repr(ValidationKind k) { return std::string(name(k)); }
std::string debug_repr(ErrorStyle s) { return std::string(name(s)); }

}  // namespace quarn_model::features

namespace quarn_core::json {

namespace {
using V = quarn_model::features::Validation;
// op is listed whatever the kind, so a rule of kind Any still carries its operator.
constexpr auto kValidationFields = std::make_tuple(
    field("ranges", &V::ranges), field("kind", &V::kind), field("op", &V::op), field("f1", &V::f1),
    field("f2", &V::f2), field("allow_blank", &V::allow_blank), field("in_cell_dropdown", &V::in_cell_dropdown),
    field("input_title", &V::input_title), field("input_message", &V::input_message),
    field("show_input", &V::show_input), field("error_title", &V::error_title),
    field("error_message", &V::error_message), field("error_style", &V::error_style),
    field("show_error", &V::show_error));
}  // namespace

Result<V> Codec<V>::read(Reader& r) { return read_record<V>(r, "Validation", kValidationFields); }
void Codec<V>::write(Writer& w, const V& v) { write_record(w, v, kValidationFields); }

}  // namespace quarn_core::json

// Without this line the extern declaration in the header would leave users of the vector
// unresolved at link time.
template class std::vector<quarn_model::features::Validation>;
