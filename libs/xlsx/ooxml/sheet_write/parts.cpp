/*
 * Builds two pieces of worksheet XML as text: the attributes of a password hash and the autoFilter
 * element. autofilter_xml walks the columns and hands each criterion to criterion_xml, which picks
 * the element by the criterion's type. Colour criteria have no colour of their own in the XML:
 * they add a format to the caller's `dxfs` and write its id, so that list must be the one the
 * saved ids refer to.
 */
#include "xlsx/ooxml/sheet_write/parts.h"

#include <algorithm>
#include <variant>

#include <fmt/format.h>

#include "core/unicode.h"
#include "xlsx/parts/styles.h"
#include "xlsx/xml/xml.h"

namespace quarn_xlsx::sheet_write::parts {
namespace {

namespace f = quarn_model::features;

// The name itself without a prefix, else the prefix and the name with its
// first letter upper-cased.
std::string password_attr(std::string_view prefix, std::string_view name) {
  if (prefix.empty()) return std::string(name);
  std::string out(prefix);
  // The name must not be empty, as its first character is read without a check; "workbook" and
  // "spinCount" give "workbookSpinCount".
  out += quarn_core::unicode::ascii_upper(name.front());
  out += name.substr(1);
  return out;
}

// Any other operator, "=" included, gives empty text. custom_filter then leaves the attribute out,
// and the format's default, equal, applies.
std::string_view custom_operator(std::string_view op) {
  op = quarn_core::unicode::trim(op);
  if (op == "<") return "lessThan";
  if (op == "<=") return "lessThanOrEqual";
  if (op == ">") return "greaterThan";
  if (op == ">=") return "greaterThanOrEqual";
  if (op == "<>") return "notEqual";
  return {};
}

std::string custom_filter(const f::FilterCondition& c) {
  std::string out = "<customFilter";
  if (const auto op = custom_operator(c.first); !op.empty()) out += fmt::format(" operator=\"{}\"", op);
  out += fmt::format(" val=\"{}\"/>", xml::esc_attr(c.second));
  return out;
}

std::string criterion_xml(const f::FilterCriterion& c, std::vector<Style>& dxfs) {
  return std::visit(
      [&](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, f::FilterValues>) {
          std::string out = x.blanks ? "<filters blank=\"1\">" : "<filters>";
          for (const auto& v : x.values) out += fmt::format("<filter val=\"{}\"/>", xml::esc_attr(v));
          return out + "</filters>";
        } else if constexpr (std::is_same_v<T, f::FilterCustom>) {
          std::string out = x.both ? "<customFilters and=\"1\">" : "<customFilters>";
          out += custom_filter(x.a);
          if (x.b) out += custom_filter(*x.b);
          return out + "</customFilters>";
        } else if constexpr (std::is_same_v<T, f::FilterTop10>) {
          std::string out = "<top10";
          // The format takes the top by default, so the attribute is written just for the bottom.
          if (x.bottom) out += " top=\"0\"";
          if (x.percent) out += " percent=\"1\"";
          return out + fmt::format(" val=\"{}\"/>", x.count);
        } else if constexpr (std::is_same_v<T, f::FilterAboveAverage>) {
          return fmt::format("<dynamicFilter type=\"{}\"/>", x.above ? "aboveAverage" : "belowAverage");
        } else if constexpr (std::is_same_v<T, f::FilterFillColor>) {
          // A fill colour is matched through a solid pattern's foreground; the font colour below
          // needs cellColor="0", because the default means the cell's fill.
          Style s;
          s.fill.pattern = quarn_model::style::PatternType::Solid;
          s.fill.fg = x.color;
          return fmt::format("<colorFilter dxfId=\"{}\"/>", styles::dxf_id(dxfs, s));
        } else if constexpr (std::is_same_v<T, f::FilterFontColor>) {
          Style s;
          s.font.color = x.color;
          return fmt::format("<colorFilter dxfId=\"{}\" cellColor=\"0\"/>", styles::dxf_id(dxfs, s));
        } else {
          // Criterion types without a branch above land here and must have a `set` and an `id` to
          // compile.
          std::string out = fmt::format("<iconFilter iconSet=\"{}\"", xml::esc_attr(x.set));
          if (x.id) out += fmt::format(" iconId=\"{}\"", *x.id);
          return out + "/>";
        }
      },
      c.v);
}

}  // namespace

std::string password_attrs(const PasswordHash& hash, std::string_view prefix) {
  // The legacy hash is padded to four hex digits, so 0x1F is written as 001F.
  if (hash.is_legacy()) return fmt::format(" {}=\"{:04X}\"", password_attr(prefix, "password"), hash.legacy_value());
  const auto& h = hash.iterated_value();
  return fmt::format(" {}=\"{}\" {}=\"{}\" {}=\"{}\" {}=\"{}\"", password_attr(prefix, "algorithmName"),
                     xml::esc_attr(h.algorithm), password_attr(prefix, "hashValue"), xml::esc_attr(h.hash),
                     password_attr(prefix, "saltValue"), xml::esc_attr(h.salt), password_attr(prefix, "spinCount"),
                     h.spin_count);
}

std::string autofilter_xml(const RangeRef& range, std::span<const FilterColumn> criteria, std::vector<Style>& dxfs,
                           bool hidden_buttons) {
  std::string out = fmt::format("<autoFilter ref=\"{}\"", range.a1());
  if (hidden_buttons) {
    out += '>';
    // Columns count from the range's left edge. For B2:D9 with a criterion on column 1, columns 0
    // and 2 get an element that just hides the button, and column 1 also holds its criterion.
    for (std::uint32_t col = 0; col < range.width(); ++col) {
      const auto it = std::ranges::find(criteria, col, &FilterColumn::first);
      if (it == criteria.end()) out += fmt::format("<filterColumn colId=\"{}\" hiddenButton=\"1\"/>", col);
      else
        out += fmt::format("<filterColumn colId=\"{}\" hiddenButton=\"1\">{}</filterColumn>", col,
                           criterion_xml(it->second, dxfs));
    }
    return out + "</autoFilter>";
  }
  // With the buttons shown, columns without a criterion need no element.
  if (criteria.empty()) return out + "/>";
  out += '>';
  for (const auto& [col, criterion] : criteria)
    out += fmt::format("<filterColumn colId=\"{}\">{}</filterColumn>", col, criterion_xml(criterion, dxfs));
  return out + "</autoFilter>";
}

}  // namespace quarn_xlsx::sheet_write::parts
