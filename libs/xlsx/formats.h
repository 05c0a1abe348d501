#pragma once
// The format table: one row per kind of file the readers tell apart, in
// the order they are tried, each with its name, the test that recognises
// its bytes inside their container and the reader that opens it. What a
// file is (`sniff`) and which reader opens it are look-ups here, so the
// container layer includes no reader, document I/O chooses no reader of
// its own, and a new format is a new row. A workbook saved under the wrong
// extension still opens with the right reader.
//
//   const Format* f = format_of(quarn_xlsx::sniff(bytes));
//   if (f && f->read) auto read = f->read(bytes, is_known_function);

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string_view>

#include "xlsx/container/sniff.h"
#include "xlsx/imported.h"
#include "xlsx/report.h"

namespace quarn_xlsx {

// What a file's bytes are, whatever its name says: a zip package (OOXML,
// binary workbook or OpenDocument), a compound file (encrypted package,
// legacy workbook or something else), character data, or unrecognised.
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

// Whether a function name is one the calculation engine knows (the OOXML
// reader marks the others); the readers of other formats ignore it.
using IsKnownName = std::function<bool(std::string_view)>;

struct Format {
  SniffedKind kind;
  std::string_view name;
  // The container its bytes come in; None for a format of its own bytes.
  Container container;
  // Whether bytes of that container are this format; null for the row
  // that takes every file of its container left over.
  bool (*sniff)(std::string_view bytes);
  // Its reader; null for a kind no workbook reader opens (an encrypted
  // package is decrypted first, text is read with the caller's options).
  std::expected<Imported, IoError> (*read)(std::string_view bytes, const IsKnownName& is_known_function);
};

// Every row, in the order sniff tries them.
std::span<const Format> formats();

// The row of a kind, or null for Unknown.
const Format* format_of(SniffedKind kind);

// The kind of the first row whose container the bytes are and whose test
// they pass: empty bytes are Unknown; then the zip signature, the
// compound-file signature, the beginning-of-file record of BIFF2 to BIFF4,
// a byte-order mark, and the share of control bytes among the first 4,096
// bytes. Nothing fails: a container that cannot be read answers no to
// every test of its rows, so a damaged zip package is Xlsx and a damaged
// compound file OtherCompound, and the reader chosen reports the damage.
SniffedKind sniff(std::string_view bytes);
SniffedKind sniff(std::span<const std::uint8_t> bytes);

}  // namespace quarn_xlsx
