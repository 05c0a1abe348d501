#pragma once
// Token resolution in macro step parameters: a step stores the parameters
// of one command with tokens in them (Input.cell(1,2), Output, Row,
// Name:Sales.below(2), {"$ref": ...}, {"$text": ...}, "{{Output}}" inside a
// text); before the step runs they become the A1 texts of the cells the run
// now means. The stored step is never changed.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/addr.h"
#include "model/macro_record.h"
#include "model/workbook.h"

namespace quarn_engine::macros::resolve {

using quarn_core::RangeRef;
using quarn_model::workbook::Workbook;

// A resolved reference: a normalised range and its sheet's index.
struct Place {
  RangeRef range;
  std::size_t sheet = 0;
  friend bool operator==(const Place&, const Place&) = default;
};

// One input as a run prepared it.
struct InputPlace {
  std::string name;
  Place place;
  bool header = false;
  friend bool operator==(const InputPlace&, const InputPlace&) = default;
};

// The current item of the innermost Repeat step.
struct RepeatItem {
  quarn_model::macros::RepeatOf of = quarn_model::macros::RepeatOf::Rows;
  Place place;
};

// What a run lends to resolution; nothing in it is changed here.
struct RunScope {
  std::optional<Place> output;
  std::optional<RepeatItem> repeat;
  const Workbook* workbook = nullptr;
  const std::vector<InputPlace>* inputs = nullptr;
  std::size_t current_sheet = 0;
};

struct ResolveError {
  enum class Kind { Edge, Invalid };
  std::string message;
  Kind kind = Kind::Invalid;
  bool edge() const { return kind == Kind::Edge; }
};

template <class T>
using Resolved = std::expected<T, ResolveError>;

Resolved<nlohmann::json> walk(const nlohmann::json& value, const std::string* key, const RunScope& ctx, std::size_t depth);
inline Resolved<nlohmann::json> resolve_params(const nlohmann::json& params, const RunScope& ctx) {
  return walk(params, nullptr, ctx, 0);
}

// Any reference text: a token, A1 text with or without a sheet, a defined
// name or a table name.
Resolved<Place> resolve_ref(std::string_view text, const RunScope& ctx);
Resolved<Place> resolve_token(std::string_view text, const RunScope& ctx);
bool is_token(std::string_view text, const RunScope& ctx);
// The same test against a plain list of input names (the recorder's).
bool reads_as_token(std::string_view text, const std::vector<std::string>& input_names);
bool is_ref_key(std::string_view key);
Resolved<std::string> interpolate(std::string_view text, const RunScope& ctx);
Resolved<Place> named(std::string_view text, const Workbook& workbook, std::size_t current_sheet);
// The A1 text written back: without a sheet on the current sheet.
std::string a1(const Place& place, const RunScope& ctx);
// Rows and columns `from..to` (1-based, inclusive) within `range`.
struct Bounds {
  std::int64_t from = 1;
  std::int64_t to = 1;
};
Resolved<RangeRef> sub(const RangeRef& range, std::optional<Bounds> rows, std::optional<Bounds> cols,
                       std::string_view token);
std::string quote_sheet(std::string_view name);

// The length of the name after "Name:".
std::size_t name_end(std::string_view text, const Workbook& workbook, std::size_t current_sheet);
// The first column of `cols` whose cell in `header_row` shows `title`.
std::optional<std::uint32_t> header_col(const Workbook& workbook, std::size_t sheet, std::uint32_t header_row,
                                        std::uint32_t first_col, std::uint32_t last_col, std::string_view title);


}  // namespace quarn_engine::macros::resolve
