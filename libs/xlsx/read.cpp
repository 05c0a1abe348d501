/*
 * Seeds the import context with the default palette and serves the part readers: ids that
 * saturate, optional parts whose errors other than TooLarge become warnings, and cell formats
 * interned into one table.
 */
#include "xlsx/read.h"

#include <limits>

#include <fmt/format.h>

namespace quarn_xlsx::read {

Ctx::Ctx(Package pkg) : package(std::move(pkg)) {
  const auto& def = styles::default_palette();
  palette.assign(def.begin(), def.end());
}

std::uint32_t Ctx::take_id() {
  const std::uint32_t id = next_id;
  if (next_id < std::numeric_limits<std::uint32_t>::max()) ++next_id;
  return id;
}

std::expected<std::optional<xml::El>, IoError> Ctx::optional_xml(std::string_view name) {
  auto el = package.read_xml(name);
  if (!el) {
    if (el.error().kind() == IoError::Kind::TooLarge) return std::unexpected(std::move(el.error()));
    warn(fmt::format("skipped {}: {}", name, el.error().message()));
    return std::optional<xml::El>();
  }
  if (!*el) warn(fmt::format("missing part {}", name));
  return el;
}

WorkbookStyles read_workbook_styles(std::vector<Style> cell_xfs) {
  WorkbookStyles out;
  if (cell_xfs.empty()) return out;
  out.table = StyleTable::with_default(cell_xfs[0]);
  out.xf_map.reserve(cell_xfs.size());
  // Format 0 is already in the table through with_default, so its entry is pushed by hand; xf_map
  // then stays aligned with the file's indexes.
  out.xf_map.push_back(0);
  for (std::size_t k = 1; k < cell_xfs.size(); ++k) out.xf_map.push_back(out.table.intern(std::move(cell_xfs[k])));
  return out;
}

}  // namespace quarn_xlsx::read
