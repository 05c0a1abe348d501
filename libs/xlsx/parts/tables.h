#pragma once
// Fixed tables of the file format: the built-in number formats files refer
// to by id alone and the paper sizes of page setup. (How files spell
// function names is `formula/file_names.h`.)

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarn_xlsx::tables {

// The code of a built-in number format id (0 to 22, 37 to 49).
std::optional<std::string_view> builtin_format(std::uint32_t id);
// The built-in id of a code, compared byte for byte; the currency formats
// (5 to 8, 42, 44) are never given, so they are stored as custom formats.
std::optional<std::uint32_t> builtin_id(std::string_view code);
std::optional<std::string_view> paper_name(std::uint32_t code);
// Names compared trimmed, lower-cased, without spaces, "-", "_", "(" and
// ")", with the usual aliases (B5 (JIS), Chou #3, Kaku#2, Postcard, ...).
std::optional<std::uint32_t> paper_id(std::string_view name);

}  // namespace quarn_xlsx::tables
