#include "xlsx/parts/kept_out.h"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>

#include "xlsx/container/package.h"

namespace quarn_xlsx::passthrough {

namespace {

constexpr std::uint32_t kMax32 = std::numeric_limits<std::uint32_t>::max();

// Where a kept part keeps its own name while no earlier claim took it.
constexpr std::array<std::string_view, 12> kKnownLocations = {
    "customui/",         "customxml/",      "docprops/custom.xml", "xl/externallinks/",
    "xl/connections.xml", "xl/xmlmaps.xml", "xl/querytables/",     "xl/ctrlprops/",
    "xl/embeddings/",    "xl/activex/",     "xl/webextensions/",   "xl/printersettings/",
};

}  // namespace

std::string KeptOut::claim(std::string_view name) {
  const std::string lower = package::normalize(name);
  std::string base = "kept";
  const auto [folder, file] = package::split_dir(name);
  const std::size_t dot = file.rfind('.');
  const std::string_view stem = dot == std::string_view::npos ? file : file.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : file.substr(dot);
  if (std::any_of(kKnownLocations.begin(), kKnownLocations.end(),
                  [&](std::string_view loc) { return lower.starts_with(loc); })) {
    if (claimed.insert(lower).second) return std::string(name);
    base = std::string(stem) + "_";
  }
  for (;;) {
    if (counter < kMax32) ++counter;
    const std::string file_name = fmt::format("{}{}{}", base, counter, ext);
    std::string candidate = folder.empty() ? file_name : fmt::format("{}/{}", folder, file_name);
    // The last number is never given; a save of 4,096 kept parts at most
    // never comes near it.
    if ((claimed.insert(package::normalize(candidate)).second && counter < kMax32) || counter == kMax32)
      return candidate;
  }
}

}  // namespace quarn_xlsx::passthrough
