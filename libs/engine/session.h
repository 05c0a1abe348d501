#pragma once
// The session: the single owner of everything a front end has open — the
// documents and the windows onto them (engine/documents.h), the open undo
// groups (engine/undo_groups.h), the command journal, the macro recorder
// and debugger (engine/macro_state.h), the clipboard, preferences and
// user-interface requests. Every command runs through Session::execute, the
// one place where a breakdown of a command is caught.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/addr.h"
#include "core/value.h"
#include "engine/base/error.h"
#include "engine/command.h"
#include "engine/documents.h"
#include "engine/group_state.h"
#include "engine/journal.h"
#include "engine/macro_state.h"
#include "engine/selection.h"
#include "engine/undo.h"
#include "engine/undo_groups.h"

namespace quarn_engine {
// Held by the session, owned by their command modules.
struct Clipboard;
}  // namespace quarn_engine

namespace quarn_engine::session {

using quarn_core::CellRef;
using quarn_core::RangeRef;

enum class Mode : std::uint8_t { Ready, Enter, Edit, Point };
std::string_view mode_name(Mode m);

struct Prefs {
  std::string direction = "down";
  std::string user_name = "Quarn User";
  std::string font_name = "Calibri";
  // Words added to the spelling dictionary in this session, in order.
  std::vector<std::string> dictionary;
  std::vector<std::string> recent_functions;  // newest first; starts at the defaults
  std::uint64_t new_sheets = 1;
  float font_size = 11.0f;
  bool status_average = true;
  bool status_count = true;
  bool status_numerical_count = false;
  bool status_minimum = false;
  bool status_maximum = false;
  bool status_sum = true;
  bool formula_bar = true;

  Prefs();
};

// Rows of cells a step hands to range.setValues already typed, in place of
// its `values` parameter (the delimited-text import): `cols` cells a row,
// row after row. An empty value stands for a null, a text for a string;
// no cell holds another kind.
struct CellBlock {
  std::vector<quarn_core::Value> cells;
  std::size_t cols = 1;

  std::size_t rows() const { return cols == 0 ? 0 : cells.size() / cols; }
  // The rows as the `values` parameter would hold them, and that
  // parameter's compact text.
  nlohmann::json to_json() const;
  std::string json_text() const;
  // At most the size of json_text().
  std::uint64_t text_lower_bound() const;
};

// A request from a command to a user interface.
struct UiDialog {
  std::string kind;  // "open", "saveAs", "saveChanges", ...
  nlohmann::json params;
};
struct UiNotice {
  std::string text;
};
struct UiEditCell {
  std::optional<std::string> text;
};
struct UiInsertText {
  std::string text;
};
struct UiOpenUrl {
  std::string url;
};
using UiRequest = std::variant<UiDialog, UiNotice, UiEditCell, UiInsertText, UiOpenUrl>;

class Session {
 public:
  Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  // ---- documents ----
  // Appends the document, opens a window on it and enters it.
  std::size_t add_document(DocState doc);
  // A new "Book{n}" with the preferred number of sheets.
  std::size_t new_workbook();
  // Closes the document with its windows, its undo groups and a debug
  // session holding it.
  void close_document(std::size_t position);
  // Closes the window, and its document when it was the document's last.
  void close_window(std::uint64_t id);
  // Enters the window of the document at the position.
  void set_active(std::size_t position);
  // The active document, or NoWorkbook.
  Result<DocState*> doc();
  Result<const DocState*> doc() const;
  // The active document or null.
  DocState* active_doc();
  const DocState* active_doc() const;

  // ---- commands ----
  // Runs a command of the table by id.
  Result<Json> execute(std::string_view id, Json params);
  // execute, then refuses a call that needed a file dialog.
  Result<Json> execute_headless(std::string_view id, Json params);
  // execute_headless inside the target window or document.
  Result<Json> execute_headless_in(const std::optional<Target>& target, std::string_view id, Json params);
  // Several commands as programmatic calls in the target, one undo step
  // under `label`: every result, or at the first failure its position and
  // error, with the document, its view, its histories, the journal and the
  // recorder put back as they were before the first command.
  struct StepFailure {
    std::size_t index = 0;
    EngineError error;
  };
  std::expected<std::vector<Json>, StepFailure> execute_headless_all(const std::optional<Target>& target,
                                                                     std::string_view label,
                                                                     std::vector<std::pair<std::string, Json>> steps);
  // execute with a block of cells beside the parameters, which the
  // handler takes as their `values` (range.setValues does); the journal
  // and the recently used functions see the call as if `values` held the
  // block's rows.
  Result<Json> execute_block(std::string_view id, Json params, std::shared_ptr<const CellBlock> block);
  // The block handed to the call running now, once; null for any other call.
  std::shared_ptr<const CellBlock> take_block() { return std::move(block_); }
  // Runs a row that is not in the table under the same rules (test
  // commands, benchmarks).
  Result<Json> execute_spec(const CommandSpec& spec, Json params);
  // execute_spec with the headless dialog check.
  Result<Json> execute_spec_headless(const CommandSpec& spec, Json params);
  // Every row of the table with its availability now.
  std::vector<CommandInfo> commands() const;

  // ---- undo history ----
  // Trims the undo list of every document without an open group.
  void trim_history();

  // ---- undo groups (`groups` holds them) ----
  // Opens a group on the active document: (group id, document id).
  Result<std::pair<std::uint64_t, std::uint64_t>> group_begin(std::string_view label);
  // Ends the group, its changes one undo step; whether it changed anything.
  Result<bool> group_end(std::uint64_t id);
  // Puts the document back as the group found it.
  Result<void> group_rollback(std::uint64_t id);
  // Rolls back every group from the id on.
  void rollback_groups_from(std::uint64_t first_id);

  // ---- what single command groups keep ----
  // The state of type T, a struct its command group declares and owns.
  template <class T>
  T& state() {
    return group_states_.get<T>();
  }
  // Every group's state, as a macro's dry run saves and puts it back.
  GroupStates& group_states() { return group_states_; }

  // ---- the record ----
  // The open documents and their windows; opened and closed through the
  // methods above.
  Documents documents;
  std::shared_ptr<Clipboard> clipboard;
  Prefs prefs;
  // (id, compact JSON text of the parameters with secrets filtered out): as
  // text, an entry holds a fraction of what its parsed tree would.
  journal::Journal journal;
  // What the user interface is asked for, in order. Commands add to it with
  // request_ui; the run loop hands it on (a headless call drops it, failing
  // on a dialog it asked for) and macros take what their steps asked for.
  std::vector<UiRequest> ui_requests;
  // Asks the user interface for a dialog, an edit of the active cell, text
  // to insert or a URL to open.
  void request_ui(UiRequest request) { ui_requests.push_back(std::move(request)); }
  // The recording, the approved macros and the debugger.
  MacroState macros;
  // The open undo groups; begun, ended and rolled back through the methods
  // above.
  undo::Groups groups;
  // The version the innermost running command started from, as it keeps
  // it: an edit counts it among the holders it knows.
  const WorkbookRef* call_start = nullptr;
  std::function<float(std::string_view text, std::string_view font, bool bold)> text_measure;
  Mode mode = Mode::Ready;

  // ---- the counters ----
  // The position in `documents` of the active document (0 with none open).
  std::size_t active_position() const { return documents.active_position(); }
  // How many command calls are running, one inside another: 0 between
  // top-level calls, 1 inside a handler called directly.
  std::uint32_t call_depth() const { return depth_; }
  // Whether the command running now was called by another command (a
  // macro step, a script or a group of programmatic calls).
  bool nested_call() const { return depth_ > 1; }
  // Around a handler call: one level deeper, and back.
  void enter_call();
  void leave_call();
  // How many macro dry runs are running, one inside another: their
  // commands stay out of the journal.
  std::uint32_t macro_depth() const { return macro_depth_; }
  // Around a dry run: one level deeper, and back; a call that broke down
  // puts back the depth it began at.
  void enter_dry_run();
  void leave_dry_run();
  void restore_macro_depth(std::uint32_t depth) { macro_depth_ = depth; }

 private:
  Result<Json> run(const CommandSpec& spec, std::string_view id, Json params,
                   std::shared_ptr<const CellBlock> block = nullptr);
  // Drains the request queue; a file dialog turns success into a refusal
  // naming what the row (none for an unknown id) takes instead.
  Result<Json> headless_finish(const CommandSpec* spec, std::string_view id, Result<Json> r,
                               std::size_t queued_before);

  std::shared_ptr<const CellBlock> block_;
  GroupStates group_states_;
  std::uint32_t depth_ = 0;
  std::uint32_t macro_depth_ = 0;
};

}  // namespace quarn_engine::session

namespace quarn_engine {
using session::DocState;
using session::Mode;
using session::Prefs;
using session::Session;
using session::Trust;
using session::UiRequest;
}  // namespace quarn_engine
