#pragma once
// The kept-content state of one XLSX save: the names kept parts claim in
// the package being written, the package relationships still to add, and
// the legacy-drawing shape-id blocks kept drawings use.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quarn_xlsx::passthrough {

struct KeptOut {
  struct PackageRel {
    std::string type;  // the full type URI
    std::string target;
    bool external = false;
  };

  // Kept package-root relationships, added after the writer's own.
  std::vector<PackageRel> package_rels;
  // Every part name claimed in this save, as lookup keys (package::normalize).
  std::unordered_set<std::string> claimed;
  // The number of the last generated name; stops at its largest value.
  std::uint32_t counter = 0;
  // The highest shape-id block any kept VML drawing part uses; notes
  // drawings written now number their shapes in the blocks after it
  // (passthrough::write::reserve_vml_blocks sets it).
  std::uint32_t vml_blocks = 0;

  // The name to write a kept part under: its own in one of the known
  // locations while no earlier claim of the save took it, else a generated
  // one ("kept{n}", or "{stem}_{n}" in a known location).
  std::string claim(std::string_view name);
};

}  // namespace quarn_xlsx::passthrough
