#pragma once
// The format table: one row per kind of file the readers tell apart, in
// the order they are tried, each with its name, the test that recognises
// its bytes inside their container and the reader that opens it. Choosing
// a reader is a look-up here, so the container layer includes no reader
// and a new format is a new row.
//
//   const Format* f = format_of(quarn_xlsx::sniff(bytes));
//   if (f && f->read) auto read = f->read(bytes, is_known_function);

#include <expected>
#include <functional>
#include <span>
#include <string_view>

#include "xlsx/container/sniff.h"
#include "xlsx/imported.h"
#include "xlsx/report.h"

namespace quarn_xlsx {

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

}  // namespace quarn_xlsx
