#pragma once
// The link a cell carries. The cell's value is the text that shows; the
// record holds only where the link leads. A target read from a file is data:
// nothing in the model opens, fetches or resolves it.

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "core/addr.h"
#include "core/json.h"

namespace quarn_model::features {

struct Hyperlink {
  // A web or mail address or a file outside the workbook, or a place inside
  // it (a reference, a defined name or a table, possibly led by "#").
  std::string target;
  std::optional<std::string> tooltip;
  bool external = false;  // true: outside the workbook
  // Runtime: the address of an outside link as a file gave it, apart from its
  // location; `target` joins the two with "#". The address may hold "#" of
  // its own, so a save splits `target` here while it still begins with this
  // address. No JSON form.
  std::optional<std::string> file_address{};
  // Runtime, kept from a package (no JSON form): the display text the file
  // gave with the target read, written back while `target` is that one.
  std::optional<std::pair<std::string, std::string>> display{};
  friend bool operator==(const Hyperlink&, const Hyperlink&) = default;
};

}  // namespace quarn_model::features

// The container the model keeps these records in, compiled once in the model
// library (hyperlink.cpp) instead of in every unit that copies or destroys them.
extern template class std::map<quarn_core::CellRef, quarn_model::features::Hyperlink>;

namespace quarn_model {
using features::Hyperlink;
}  // namespace quarn_model

namespace quarn_core::json {

// {"target": ..., "tooltip": ... or null, "external": bool}; `external`
// defaults to false.
template <>
struct Codec<quarn_model::features::Hyperlink> {
  static Result<quarn_model::features::Hyperlink> read(Reader& r);
  static void write(Writer& w, const quarn_model::features::Hyperlink& h);
};

}  // namespace quarn_core::json
