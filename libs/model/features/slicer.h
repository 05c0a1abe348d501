#pragma once
// Slicers: drawing objects that filter one column of a table by its
// distinct values. A slicer names its table and column; applying it is the
// slicer commands' business.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "model/features/anchor.h"

namespace quarn_model::features {

struct Slicer {
  std::uint32_t id = 0;  // shared id space with drawing objects and tables
  std::string table;     // table name, found without regard to ASCII case
  std::string column;    // column name, found through Table::column_index
  std::string caption;
  Anchor anchor;
  // The chosen items as displayed texts; none: nothing chosen, every row
  // shows. An empty list is a choice of no items.
  std::optional<std::vector<std::string>> selected;
  std::uint32_t columns = 1;  // button columns; the commands keep 1..10
  friend bool operator==(const Slicer&, const Slicer&) = default;
};

}  // namespace quarn_model::features

namespace quarn_model {
using features::Slicer;
}  // namespace quarn_model

namespace quarn_core::json {

template <>
struct Codec<quarn_model::features::Slicer> {
  static Result<quarn_model::features::Slicer> read(Reader& r);
  static void write(Writer& w, const quarn_model::features::Slicer& s);
};

}  // namespace quarn_core::json
