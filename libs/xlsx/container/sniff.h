#pragma once
// What a file's bytes are, whatever its name says: a zip package (OOXML,
// binary workbook or OpenDocument), a compound file (encrypted package,
// legacy workbook or something else), character data, or unrecognised.
// Document I/O chooses the reader from this, so a workbook saved under the
// wrong extension still opens with the right one. Also the OOXML flavour a
// file name asks for.
//
//   switch (quarn_xlsx::sniff(bytes)) { case SniffedKind::Xlsx: ... }
//
// This layer tells the containers apart and text from binary data; which
// format a container holds is asked of the readers by the format table
// (xlsx/formats.h), which defines sniff.
//
// Nothing here fails: a container that cannot be read answers no to every
// question about it, so a damaged zip package is Xlsx and a damaged compound
// file OtherCompound, and the reader chosen reports the damage.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarn_xlsx {

enum class SniffedKind : std::uint8_t {
  Xlsx,           // zip package, not OpenDocument, not a binary workbook
  Xlsb,           // binary workbook in a zip package
  Ods,            // OpenDocument spreadsheet
  Text,           // character data: CSV or tab-separated text
  Encrypted,      // password-encrypted OOXML package in a compound file
  Xls,            // legacy workbook in a compound file
  OtherCompound,  // a compound file that is neither
  OldXls,         // a workbook or sheet of a binary format before BIFF5
  Unknown,
};

// Tests in order: empty; zip signature; compound-file signature; the
// beginning-of-file record of BIFF2 to BIFF4; byte-order mark; then the
// share of control bytes among the first 4,096 bytes. Defined by the
// format table (xlsx/formats.cpp).
SniffedKind sniff(std::string_view bytes);
SniffedKind sniff(std::span<const std::uint8_t> bytes);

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
