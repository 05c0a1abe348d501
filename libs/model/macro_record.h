#pragma once
// The macro record, macro format 1: a named program of steps with its
// declared inputs, output rule and permissions, and its JSON form. The
// workbook keeps each macro as the compact text of this form
// (model/macros.h); the record is what reads, checks and runs it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace quarn_model::macros {

enum class InputKind : std::uint8_t { Cell, Range };
enum class ColType : std::uint8_t { Number, Text, Date, Bool, Any };
enum class OnConflict : std::uint8_t { Ask, Fail, Overwrite, ShiftDown, ShiftRight };
enum class RepeatOf : std::uint8_t { Rows, Columns };
enum class CompareOp : std::uint8_t { Eq, Ne, Gt, Ge, Lt, Le, Empty, NotEmpty, Contains };

// A JSON integer of 0 or more, however the tree holds it.
std::optional<std::uint64_t> as_unsigned(const nlohmann::json& v);

// The conflict rule a user typed: ASCII case, spaces, hyphens and
// underscores do not matter; "cancel" is fail.
std::optional<OnConflict> parse_on_conflict(std::string_view text);
// The rule's name as a macro's JSON and every reply write it ("shiftDown").
std::string_view on_conflict_name(OnConflict rule);

struct Step;
using Steps = std::vector<Step>;

struct CommandStep {
  std::string id;
  nlohmann::json params;  // any JSON value, tokens unresolved
  bool operator==(const CommandStep&) const = default;
};
struct RepeatStep {
  std::string over;
  RepeatOf of = RepeatOf::Rows;
  std::uint32_t max = 10000;
  Steps body;
  bool operator==(const RepeatStep&) const = default;
};
struct IfStep {
  std::string cell;
  CompareOp op = CompareOp::Eq;
  nlohmann::json value;  // kept as read, not turned into a cell value
  Steps then_steps;
  Steps else_steps;
  bool operator==(const IfStep&) const = default;
};
struct StopStep {
  std::string message;
  bool rollback = false;
  bool operator==(const StopStep&) const = default;
};
using StepKind = std::variant<CommandStep, RepeatStep, IfStep, StopStep>;

struct Step {
  StepKind kind;
  bool enabled = true;
  bool breakpoint = false;
  std::string note;

  static Step command(std::string id, nlohmann::json params) {
    Step s;
    s.kind = CommandStep{std::move(id), std::move(params)};
    return s;
  }
  bool operator==(const Step&) const = default;
};

// How many steps a list holds at every depth.
std::uint64_t step_count(const Steps& steps);

struct NamedInput {
  std::string name = "Input";
  InputKind kind = InputKind::Range;
  std::uint32_t rows[2] = {1, 0};  // least, most (0: no upper limit)
  std::uint32_t cols[2] = {1, 0};
  bool header = false;
  std::vector<ColType> col_types;
  bool non_empty = false;
  std::optional<std::string> default_ref;
  bool operator==(const NamedInput&) const = default;
};

struct OutputRule {
  std::optional<std::string> anchor;
  OnConflict on_conflict = OnConflict::Ask;
  bool operator==(const OutputRule&) const = default;
};

struct Macro {
  std::uint32_t v = 1;
  std::string name;
  std::string description;
  std::optional<std::string> shortcut;
  std::vector<NamedInput> inputs;
  Steps steps;
  OutputRule output;
  std::vector<std::string> permissions;

  std::uint64_t step_count() const { return macros::step_count(steps); }
  bool operator==(const Macro&) const = default;
};

// The JSON form. Reading ignores keys it does not know and fails with the
// reader's description of the first problem.
nlohmann::json to_json(const Macro& macro);
nlohmann::json to_json(const Step& step);
std::expected<Macro, std::string> macro_from_json(const nlohmann::json& value);
std::expected<Step, std::string> step_from_json(const nlohmann::json& value);
// The structural limits every kept macro respects. Each gives none when the
// rule holds, else the sentence of the first broken rule.
std::optional<std::string> check_version(std::uint64_t v);
std::optional<std::string> check_text(std::string_view label, std::string_view text, std::size_t max);
std::optional<std::string> check_id(std::string_view label, std::string_view text);
std::optional<std::string> check_limits(const Macro& macro);

// The macro's compact JSON text (object members in byte order of their keys).
std::string compact_text(const Macro& macro);

}  // namespace quarn_model::macros
