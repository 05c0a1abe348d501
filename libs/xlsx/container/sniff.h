#pragma once
// The first look at a file's bytes: the container they come in by its
// signature (a zip package or a compound file) and whether they are
// character data; also the OOXML flavour a file name asks for. Which format
// a container holds is asked of the readers by the format table
// (xlsx/formats.h), which says what a file is (`sniff`).
//
//   if (quarn_xlsx::container_of(bytes) == Container::Zip) ...
//
// Nothing here fails: a container that cannot be read answers no to every
// question about it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn_xlsx {

// The container a file's bytes are by their signature: a zip archive (local
// header, empty archive or spanned marker) or a compound file.
enum class Container : std::uint8_t { Zip, Compound, None };
Container container_of(std::string_view bytes);

// Character data by its first bytes: a byte-order mark, or no NUL and few
// control bytes (at most one in twenty) among the first 4,096 bytes.
bool looks_like_text(std::string_view bytes);

// The OOXML flavour a file name asks for, from its lower-cased extension.
class XlsxKind {
 public:
  enum Value : std::uint8_t { Xlsx, Xlsm, Xltx, Xltm };

  constexpr XlsxKind(Value v) : v_(v) {}  // NOLINT: used like the enumeration
  constexpr operator Value() const { return v_; }

  // "xlsm", "xltx" and "xltm" (ASCII case ignored) give their flavour;
  // anything else, no extension, or one that is not valid UTF-8 gives Xlsx.
  static XlsxKind from_path(std::string_view path);

 private:
  Value v_;
};

}  // namespace quarn_xlsx
