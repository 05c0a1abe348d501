#pragma once
// Windows onto documents. A document's live view state (selection, per-sheet
// selections, the workbook's active sheet) belongs to one of its windows;
// each other window keeps its own copy until it is entered again.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/base/error.h"
#include "engine/selection.h"

namespace quarn_engine::session {
struct DocState;
}

namespace quarn_engine::windows {

struct WindowView {
  Selection selection;
  std::string sheet_name;  // empty when the active index named no sheet
  std::vector<Selection> sheet_selections;
  std::uint64_t sheet_index = 0;

  static WindowView capture(const session::DocState& doc);
  void apply(session::DocState& doc) const;
};

struct WindowState {
  std::optional<WindowView> view;  // absent for the live window
  std::uint64_t id = 0;
  std::uint64_t doc = 0;
  std::uint64_t last_used = 0;
  bool hidden = false;
};

struct TargetWindow {
  std::uint64_t id = 0;
  friend bool operator==(const TargetWindow&, const TargetWindow&) = default;
};
struct TargetDoc {
  std::uint64_t id = 0;
  friend bool operator==(const TargetDoc&, const TargetDoc&) = default;
};
// Where a call is aimed: a window or a document.
using Target = std::variant<TargetWindow, TargetDoc>;

// The optional `window` or `doc` member of the parameters; `window` wins.
Result<std::optional<Target>> target_from_json(const nlohmann::json& params);

// Whether the command acts on windows.
bool is_window_command(std::string_view id);

}  // namespace quarn_engine::windows

namespace quarn_engine {
using windows::Target;
using windows::WindowState;
using windows::WindowView;
}  // namespace quarn_engine
