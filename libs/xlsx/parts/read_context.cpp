/*
 * Holds the state shared by the part readers of one import: the starting palette, the id counter
 * and the loading of parts that may be absent. A part that is missing or damaged costs a warning,
 * while one that is too large is returned as an error.
 */
#include "xlsx/parts/read_context.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "xlsx/parts/styles.h"

namespace quarn_xlsx::read {

ImportContext::ImportContext(Package pkg) : package(std::move(pkg)) {
  const auto& def = styles::default_palette();
  palette.assign(def.begin(), def.end());
}

std::uint32_t ImportContext::take_id() {
  const std::uint32_t id = next_id;
  // At the largest value the counter stays put instead of wrapping to 0, so further calls repeat
  // that id.
  if (next_id < std::numeric_limits<std::uint32_t>::max()) ++next_id;
  return id;
}

std::expected<std::optional<xml::El>, IoError> ImportContext::optional_xml(std::string_view name) {
  auto el = package.read_xml(name);
  if (!el) {
    if (el.error().kind() == IoError::Kind::TooLarge) return std::unexpected(std::move(el.error()));
    warn(fmt::format("skipped {}: {}", name, el.error().message()));
    return std::optional<xml::El>();
  }
  if (!*el) warn(fmt::format("missing part {}", name));
  return el;
}

const xml::El* selected_workbook_view(std::span<const xml::El> children) {
  const auto views = std::ranges::find(children, std::string_view("bookViews"), &xml::El::name);
  if (views == children.end()) return nullptr;
  const xml::El* first_view = nullptr;
  for (const xml::El& v : views->kids("workbookView")) {
    if (!first_view) first_view = &v;
    auto vis = v.attr("visibility");
    // A view without a visibility attribute counts as visible.
    if (!vis || *vis == "visible") return &v;
  }
  return first_view;
}

}  // namespace quarn_xlsx::read
