#pragma once
// Changing a PivotTable: the one shape every change takes (find it, read its
// source, change a copy inside one edit, store it, write the report again)
// and the rules for placing fields into rows, columns, values and filters,
// taking them out and naming value fields; the add, remove and move field
// commands and the read-only field listings.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/command.h"
#include "pivot/source.h"
#include "model/features/pivot.h"

namespace quarn_engine::cmd::pivot::fields {

using quarn_pivot::Source;
using quarn_model::PivotField;
using quarn_model::PivotFunc;
using quarn_model::PivotTable;

// A change step: the working copy of the definition and its source read afresh.
using Step = std::function<Result<Json>(PivotTable&, const Source&)>;

// Finds the PivotTable, runs `step` on a copy inside one edit transaction,
// stores it and refreshes the report; an object result gains `range`.
Result<Json> update(Session& session, const Json& params, const Step& step);

Result<std::string> canonical(std::string_view context, const Source& source, std::string_view name);
Result<std::string> canonical_any(std::string_view context, const PivotTable& pivot, const Source& source,
                                  std::string_view name);
// Row and column fields together, at most.
inline constexpr std::size_t kMaxAxisFields = 32;

bool in_axes(const PivotTable& pivot, std::string_view name);
std::optional<PivotField> take_from_axes(PivotTable& pivot, std::string_view name);
void insert_axis_field(PivotTable& pivot, bool rows, PivotField field, std::optional<std::size_t> position);

struct Placement {
  std::optional<std::size_t> position;
  std::string_view context;
  std::string_view field;
  std::string_view area;  // canonical
  std::optional<std::string> caption;
  std::optional<PivotFunc> func;
};
Result<void> add_to_area(PivotTable& pivot, const Source& source, const Placement& request);
Result<std::string> remove_from_area(std::string_view context, PivotTable& pivot, std::string_view name,
                                     std::string_view area);
std::string auto_name(PivotFunc func, std::string_view field);
std::string unique_value_name(const PivotTable& pivot, const std::string& base, std::optional<std::size_t> except);

// "Σ Values", or "values" when no source column takes that name.
bool is_values_field(const Source& source, std::string_view field);

Result<Json> add_field(Session& session, const Json& params);
Result<Json> remove_field(Session& session, const Json& params);
Result<Json> move_field(Session& session, const Json& params);
// pivot.valueSettings → {name}: function, caption, show-as mode, format.
Result<Json> value_settings(Session& session, const Json& params);
// pivot.calculatedField: adds, changes or deletes a calculated field; without
// `name` asks for the dialog.
Result<Json> calculated_field(Session& session, const Json& params);
// pivot.fields and pivot.fieldList.
Result<Json> fields(Session& session, const Json& params);
// pivot.list.
Result<Json> list(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::pivot::fields
