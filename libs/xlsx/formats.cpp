/*
 * Recognises a file's kind by walking a constant table and taking the first row that fits, so the
 * order of the rows decides. `sniff` finds the container first and then runs only that container's
 * tests. `format_of` leads from the kind back to its row, where the caller finds the reader to
 * run.
 */
#include "xlsx/formats.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "xlsx/container/cfb.h"
#include "xlsx/ods/ods.h"
#include "xlsx/ooxml/read.h"
#include "xlsx/xls/xls.h"
#include "xlsx/xlsb/xlsb.h"

namespace quarn_xlsx {

namespace {

std::expected<Imported, IoError> table_read_xlsx(std::string_view bytes, const IsKnownName& is_known) {
  return read::read_xlsx(bytes, is_known);
}
// Drops the known-name test, which only the XLSX reader takes, so that the signature fits the
// table's function pointer.
std::expected<Imported, IoError> table_read_xlsb(std::string_view bytes, const IsKnownName&) {
  return xlsb::read_xlsb(bytes);
}
std::expected<Imported, IoError> table_read_ods(std::string_view bytes, const IsKnownName&) {
  return ods::read_ods(bytes);
}
std::expected<Imported, IoError> table_read_xls(std::string_view bytes, const IsKnownName&) {
  return xls::read_xls(bytes);
}

bool table_is_old_biff(std::string_view bytes) { return xls::old_biff_version(bytes).has_value(); }

// A row without a test takes whatever its container has left, so it must stay last among them:
// with Xlsx above Ods, an OpenDocument package would be answered as Xlsx.
constexpr std::array kFormats{
    Format{SniffedKind::Ods, "ODS", Container::Zip, ods::has_mimetype, table_read_ods},
    Format{SniffedKind::Xlsb, "XLSB", Container::Zip, xlsb::is_xlsb, table_read_xlsb},
    Format{SniffedKind::Xlsx, "XLSX", Container::Zip, nullptr, table_read_xlsx},
    Format{SniffedKind::Encrypted, "encrypted package", Container::Compound, cfb::is_encrypted, nullptr},
    Format{SniffedKind::Xls, "XLS", Container::Compound, xls::is_xls, table_read_xls},
    Format{SniffedKind::OtherCompound, "compound file", Container::Compound, nullptr, nullptr},
    Format{SniffedKind::OldXls, "BIFF2 to BIFF4", Container::None, table_is_old_biff, nullptr},
    Format{SniffedKind::Text, "text", Container::None, looks_like_text, nullptr},
};

}  // namespace

std::span<const Format> formats() { return kFormats; }

const Format* format_of(SniffedKind kind) {
  for (const Format& f : kFormats)
    if (f.kind == kind) return &f;
  return nullptr;
}

SniffedKind sniff(std::string_view bytes) {
  if (bytes.empty()) return SniffedKind::Unknown;
  const Container container = container_of(bytes);
  for (const Format& f : kFormats)
    if (f.container == container && (!f.sniff || f.sniff(bytes))) return f.kind;
  return SniffedKind::Unknown;
}

SniffedKind sniff(std::span<const std::uint8_t> bytes) {
  return sniff(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace quarn_xlsx
