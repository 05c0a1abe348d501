#include "xlsx/ods/ods.h"

#include <cstdint>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/try.h"
#include "xlsx/container/archive.h"
#include "xlsx/ods/content.h"
#include "xlsx/container/package.h"
#include "xlsx/xml/ns.h"

namespace quarn_xlsx::ods {

namespace {

using xml_ns::Event;

constexpr std::string_view kMediaType = "application/vnd.oasis.opendocument.spreadsheet";
constexpr std::string_view kManifestNs[] = {"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0"};
constexpr std::size_t kMaxManifestDepth = 256;

IoError manifest_fault(std::string_view what) { return IoError::xml(fmt::format("ODS: {}", what)); }

// Only whether the document is encrypted is taken from the manifest; its
// structure is checked so that a damaged one is not mistaken for a plain
// document.
std::expected<void, IoError> check_manifest(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  xml_ns::Reader r(bytes, kManifestNs);
  bool root_seen = false;
  std::size_t depth = 0;
  while (true) {
    const Event ev = r.next();
    switch (ev) {
      case Event::Error:
        return std::unexpected(manifest_fault(r.error()));
      case Event::DocType:
        return std::unexpected(manifest_fault("DOCTYPE is not supported"));
      case Event::Start:
      case Event::Empty:
        if (r.ns() == 0 && r.local() == "encryption-data")
          return std::unexpected(IoError::invalid("encrypted ODS files are not supported"));
        if (depth == 0) {
          if (root_seen || r.ns() != 0 || r.local() != "manifest")
            return std::unexpected(manifest_fault("expected one manifest:manifest root"));
          root_seen = true;
        }
        if (ev == Event::Start && ++depth > kMaxManifestDepth)
          return std::unexpected(manifest_fault("manifest nested too deeply"));
        break;
      case Event::End:
        if (depth == 0) return std::unexpected(manifest_fault("unexpected manifest closing element"));
        --depth;
        break;
      case Event::Eof:
        if (!root_seen || depth != 0) return std::unexpected(manifest_fault("incomplete manifest"));
        return {};
      default:
        break;
    }
  }
}

}  // namespace

bool has_mimetype(std::string_view bytes) {
  auto zip = archive::Archive::open(bytes);
  if (!zip) return false;
  const std::uint64_t n = zip->size();
  if (n > package::kMaxEntries) return false;
  for (std::uint64_t i = 0; i < n; ++i) {
    auto name = zip->stored_name(i);
    if (!name || *name != "mimetype") continue;
    // The first entry of that name decides.
    if (zip->declared_size(i) != kMediaType.size()) return false;
    auto entry = zip->open_entry(i);
    if (!entry) return false;
    auto content = archive::read_up_to(*entry, kMediaType.size() + 1);
    return content && *content == kMediaType;
  }
  return false;
}

std::expected<Imported, IoError> read_ods(std::string_view bytes) {
  auto pkg = Package::open(bytes);
  QUARN_TRY(pkg);
  if (!has_mimetype(bytes)) return std::unexpected(IoError::invalid("missing or invalid ODS mimetype"));
  auto manifest = pkg->read_limited("META-INF/manifest.xml", package::kPartCap);
  QUARN_TRY(manifest);
  if (*manifest) {
    if (auto ok = check_manifest(**manifest); !ok) return std::unexpected(std::move(ok.error()));
  }
  // The content is read as it is inflated. After a fault in its text the
  // rest is still inflated, so that a damaged or oversized part fails as
  // such, as it would when read whole before its text.
  Import imp;
  std::optional<IoError> fault;
  auto found = pkg->read_pieces("content.xml", package::kPartCap, [&](std::string_view piece) {
    if (!fault) {
      if (auto ok = imp.feed(piece); !ok) fault = std::move(ok.error());
    }
    return true;
  });
  QUARN_TRY(found);
  if (!*found) return std::unexpected(IoError::invalid("ODS content.xml is missing"));
  if (fault) return std::unexpected(std::move(*fault));
  if (auto ok = imp.finish(); !ok) return std::unexpected(std::move(ok.error()));
  if (imp.workbook.sheets.empty()) return std::unexpected(IoError::invalid("ODS contains no worksheets"));
  return Imported{std::move(imp.workbook), std::move(imp.report)};
}

}  // namespace quarn_xlsx::ods
