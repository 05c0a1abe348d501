/*
 * Converts conditional-format thresholds to debug text and to and from JSON, and derives an icon
 * set's thresholds from the leading digit of its name. Both writers of text take the name from
 * kCfValueKindNames by the numeric value of Kind, and the JSON reader switches on plain indices
 * into that array. The enum, the array and the reader's case numbers must therefore keep one
 * order.
 */
#include "model/features/cf_value.h"

#include <cmath>
#include <span>

#include "core/debug.h"
#include "core/try.h"
#include "core/unicode.h"

namespace quarn_model::features {

std::string debug_repr(const CfValueKind& v) {
  namespace d = quarn_core::debug;
  const std::string_view name = kCfValueKindNames[static_cast<std::size_t>(v.kind())];
  switch (v.kind()) {
    case CfValueKind::Kind::Min:
    case CfValueKind::Kind::Max: return std::string(name);
    case CfValueKind::Kind::Formula: return d::Tuple(name).item(v.formula_text()).finish();
    default: return d::Tuple(name).item(v.value()).finish();
  }
}

std::uint32_t icon_count(std::string_view set_name) {
  if (set_name.empty()) return 3;
  std::size_t i = 0;
  const char32_t c = quarn_core::unicode::decode(set_name, i);
  // One unsigned test then rejects both sides of the digits: '/' gives 4294967295 and 'A' gives
  // 17.
  const std::uint32_t d = static_cast<std::uint32_t>(c) - static_cast<std::uint32_t>(U'0');  // wraps below '0'
  if (d >= 10) return 3;
  if (d <= 3) return 3;
  return d == 4 ? 4 : 5;
}

std::vector<CfValueKind> default_icon_thresholds(std::string_view set_name) {
  const std::uint32_t n = icon_count(set_name);
  std::vector<CfValueKind> out;
  out.reserve(n);
  // Four icons give 0, 25, 50 and 75; the first threshold is 0 for each count.
  for (std::uint32_t i = 0; i < n; ++i)
    out.push_back(CfValueKind::percent(std::round(static_cast<double>(i) * 100.0 / static_cast<double>(n))));
  return out;
}

}  // namespace quarn_model::features

namespace quarn_core::json {

using quarn_model::features::CfValueKind;

Result<CfValueKind> Codec<CfValueKind>::read(Reader& r) {
  auto v = begin_variant(r, std::span<const std::string_view>(quarn_model::features::kCfValueKindNames));
  QUARN_TRY(v);
  CfValueKind out;
  switch (v->index) {
    // Min and Max carry no payload, 5 is Formula, and the default arm takes the three kinds with a
    // number, 2 to 4.
    case 0:
    case 1:
      if (auto s = unit_payload(r, *v); !s) return std::unexpected(std::move(s.error()));
      out = v->index == 0 ? CfValueKind::min() : CfValueKind::max();
      break;
    case 5: {
      auto p = payload<std::string>(r, *v);
      QUARN_TRY(p);
      out = CfValueKind::formula(std::move(*p));
      break;
    }
    default: {
      auto p = payload<double>(r, *v);
      QUARN_TRY(p);
      out = v->index == 2 ? CfValueKind::number(*p) : v->index == 3 ? CfValueKind::percent(*p) : CfValueKind::percentile(*p);
      break;
    }
  }
  // The variant is closed only after its payload has been read, whichever arm read it.
  if (auto e = end_variant(r, *v); !e) return std::unexpected(std::move(e.error()));
  return out;
}

void Codec<CfValueKind>::write(Writer& w, const CfValueKind& v) {
  const std::string_view name = quarn_model::features::kCfValueKindNames[static_cast<std::size_t>(v.kind())];
  switch (v.kind()) {
    case CfValueKind::Kind::Min:
    // Returning here keeps these two a bare string; the other kinds go on to a one-key object.
    case CfValueKind::Kind::Max: w.string(name); return;
    default: break;
  }
  w.begin_object();
  w.key(name);
  if (v.kind() == CfValueKind::Kind::Formula) w.string(v.formula_text());
  else w.f64(v.value());
  w.end_object();
}

}  // namespace quarn_core::json
