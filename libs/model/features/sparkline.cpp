/*
 * Gives sparkline kinds their names and turns sparkline records into JSON and back, with both
 * directions driven by one field list.
 */
#include "model/features/sparkline.h"

#include <tuple>

#include "core/core_json.h"
#include "model/record_text.h"
#include "model/style/style_json.h"

namespace quarn_model::features {

std::string_view name(SparklineKind k) { return record_text::name_of(k, kSparklineKindNames); }

}  // namespace quarn_model::features

namespace quarn_core::json {

namespace {
using quarn_model::features::Sparkline;
// The quoted keys are the stored spelling: renaming one changes the JSON form, while renaming the
// C++ member alone does not.
constexpr auto kSparklineFields =
    std::make_tuple(field("cell", &Sparkline::cell), field("source", &Sparkline::source),
                    field("kind", &Sparkline::kind), field("color", &Sparkline::color),
                    field("markers", &Sparkline::markers));
}  // namespace

Result<Sparkline> Codec<Sparkline>::read(Reader& r) { return read_record<Sparkline>(r, "Sparkline", kSparklineFields); }
void Codec<Sparkline>::write(Writer& w, const Sparkline& s) { write_record(w, s, kSparklineFields); }

}  // namespace quarn_core::json
