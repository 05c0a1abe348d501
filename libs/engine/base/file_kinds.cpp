/*
 * Reads a document kind from a path's extension and picks the text direction of an HTML cell. The
 * path helpers build on each other: final_component feeds file_stem and extension, and
 * FileKind::from_path looks the extension up in a table. They return views into the caller's path,
 * which must outlive them.
 */
#include "engine/base/file_kinds.h"

#include <string>

#include "core/unicode.h"
#include "model/sheet.h"

namespace quarn_engine::io {

namespace uc = quarn_core::unicode;

std::optional<std::string_view> final_component(std::string_view path) {
  if (path.empty() || path.back() == '/') return std::nullopt;
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

namespace {

// The position of the dot that starts the extension, if the component has
// an extension: its last "." unless that is its first character.
std::optional<std::size_t> extension_dot(std::string_view component) {
  // Without this test the last dot of ".." at index 1 would count as the start of an empty
  // extension.
  if (component == "..") return std::nullopt;
  const std::size_t dot = component.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return dot;
}

}  // namespace

std::optional<std::string_view> file_stem(std::string_view path) {
  auto component = final_component(path);
  if (!component) return std::nullopt;
  auto dot = extension_dot(*component);
  // Only the last dot counts: "a/b.tar.gz" gives "b.tar", and ".csv" stays whole.
  return dot ? component->substr(0, *dot) : *component;
}

std::optional<std::string_view> extension(std::string_view path) {
  auto component = final_component(path);
  if (!component) return std::nullopt;
  auto dot = extension_dot(*component);
  if (!dot) return std::nullopt;
  return component->substr(*dot + 1);
}

std::optional<FileKind> FileKind::from_path(std::string_view path) {
  const auto ext = extension(path);
  if (!ext || !uc::valid_utf8(*ext)) return std::nullopt;
  // The table holds lower-case names only, so "XLSX" must be lowered to match.
  const std::string lower = uc::ascii_lower(*ext);
  struct Row {
    std::string_view ext;
    Value kind;
  };
  static constexpr Row kTable[] = {
      {"xlsx", Xlsx}, {"xlsm", Xlsx}, {"xltx", Xlsx}, {"xltm", Xlsx}, {"xls", Xls},   {"xlt", Xls},
      {"xlsb", Xlsb}, {"ods", Ods},   {"csv", Csv},   {"tsv", Tsv},   {"tab", Tsv},   {"txt", Tsv},
      {"json", Json}, {"scjson", Json}, {"htm", Html}, {"html", Html},
  };
  for (const auto& row : kTable)
    if (row.ext == lower) return FileKind(row.kind);
  return std::nullopt;
}

namespace {

// Hebrew, Arabic and the scripts near them, and their presentation forms.
bool is_rtl_char(char32_t c) {
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF);
}

}  // namespace

CellDir CellDir::of(const quarn_model::sheet::Sheet& sheet, std::uint32_t row, std::uint32_t col,
                    std::string_view text) {
  // The stored value decides, not the text, so a number whose format adds Arabic letters still
  // counts as a number.
  if (sheet.value(row, col).is_number()) return sheet.right_to_left ? Ltr : Inherit;
  if (sheet.right_to_left) return Auto;
  for (std::size_t i = 0; i < text.size();) {
    // decode moves i past the character it read; the loop has no step of its own.
    if (is_rtl_char(uc::decode(text, i))) return Auto;
  }
  return Inherit;
}

}  // namespace quarn_engine::io
