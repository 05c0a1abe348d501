#pragma once
// The open documents and the windows onto them. Documents are kept by
// position, in the order they were opened; every document has one window
// or more, and the current window's document is the active one. Commands
// read and change the documents themselves and move between windows; only
// the session opens and closes documents (closing one ends its undo groups
// and a debug session holding it), and a macro's dry run takes the whole
// arrangement and puts it back.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/addr.h"
#include "engine/base/error.h"
#include "engine/base/file_kinds.h"
#include "engine/doc_calc.h"
#include "engine/selection.h"
#include "engine/undo.h"
#include "engine/windows.h"
#include "formula/adjust.h"

namespace quarn_model::sheet {
class Sheet;
}

namespace quarn_engine::session {

class Session;
using undo::History;

// Document ids: process-wide, first id 1, never reused.
inline std::atomic<std::uint64_t> NEXT_UID{1};  // NOLINT: the one shared counter

enum class Trust : std::uint8_t { Local, FromFile };
// "local" or "fromFile".
std::string_view trust_name(Trust t);

// One open document.
struct DocState {
  WorkbookRef workbook;  // the current version
  DocCalc calc;
  Selection selection;
  History undo;
  History redo;
  std::optional<std::string> path;
  // The kind the bytes showed on open when the name gave none; a save to
  // the document's own path falls back to it.
  std::optional<io::FileKind> source_kind;
  WorkbookRef saved;  // the version last opened or saved
  std::string title;
  std::vector<Selection> sheet_selections;
  std::vector<std::pair<std::string, std::string>> unlocked_ranges;  // (sheet name, range title)
  std::optional<std::vector<std::pair<std::string, quarn_core::CellRef>>> touched_log;
  std::optional<std::vector<std::pair<std::string, quarn_formula::adjust::Edit>>> edit_log;
  std::vector<std::string> goto_recent;
  std::uint64_t id = 0;
  std::uint64_t version = 1;
  // The active sheet's number, as a version stores it (it may name no
  // sheet): view state, kept here so that switching sheets never writes
  // into a version. A committed edit takes it into its version and back
  // from it; undo and rollbacks bring back the one their step began on.
  std::uint64_t active_sheet = 0;
  // The latest rows one of this document's versions lent (engine/row_loan.h),
  // and the first an edit of the command running now lent, which the
  // command's undo step takes.
  std::weak_ptr<undo::RowLoan> last_lent;
  std::shared_ptr<undo::RowLoan> pending_lent;
  bool scripts_trusted = true;
  Trust trust = Trust::Local;

  // Recalculates the workbook in full and takes the next document id.
  DocState(quarn_model::workbook::Workbook workbook, std::optional<std::string> path, std::string title, Trust trust);
  DocState(DocState&&) noexcept = default;
  DocState& operator=(DocState&&) noexcept = default;

  // Dirty exactly when the current version is not the one last opened or saved.
  bool dirty() const { return workbook != saved; }
  // The last component of the path, else the title.
  std::string display_title() const;
  // Makes sheet k active, keeping each sheet's selection; view state only.
  void wb_switch_sheet(std::size_t k);
  // The active sheet's index when it names a sheet, and that sheet.
  std::optional<std::size_t> active_index() const;
  const quarn_model::sheet::Sheet* active() const;
  // The current version with the active sheet the document shows, as a
  // save writes it: the version itself when it stores that sheet already.
  WorkbookRef viewed() const;
  // Makes the current version store the active sheet shown (a new version
  // sharing every sheet when it differs), so that whatever reads the
  // version's active sheet reads the one shown; a document without unsaved
  // changes keeps none.
  void sync_active_sheet();
};

// Whether a workbook's kept scripts may run without asking: yes when it
// keeps none; an unreadable store is not trusted.
bool scripts_trusted(const quarn_model::workbook::Workbook& workbook);

class Documents {
 public:
  // ---- the documents, by position ----
  std::size_t size() const { return docs_.size(); }
  bool empty() const { return docs_.empty(); }
  DocState& operator[](std::size_t position) { return docs_[position]; }
  const DocState& operator[](std::size_t position) const { return docs_[position]; }
  DocState& front() { return docs_.front(); }
  const DocState& front() const { return docs_.front(); }
  DocState& back() { return docs_.back(); }
  const DocState& back() const { return docs_.back(); }
  std::vector<DocState>::iterator begin() { return docs_.begin(); }
  std::vector<DocState>::iterator end() { return docs_.end(); }
  std::vector<DocState>::const_iterator begin() const { return docs_.begin(); }
  std::vector<DocState>::const_iterator end() const { return docs_.end(); }
  // The position of the document with this id, and the document.
  std::optional<std::size_t> index(std::uint64_t id) const;
  DocState* find(std::uint64_t id);
  // The position of the active document (0 with none open).
  std::size_t active_position() const { return active_; }

  // ---- the windows ----
  const std::vector<WindowState>& windows() const { return windows_; }
  std::optional<std::uint64_t> current_window() const { return current_; }
  const WindowState* window(std::uint64_t id) const;
  // The window a document is shown in: visible before hidden, then the one
  // used last.
  std::optional<std::uint64_t> doc_window(std::uint64_t doc) const;
  // Makes the window current and its document active, showing the view the
  // window kept; `stamp` counts it as the window used last.
  void enter_window(std::uint64_t id, bool stamp);
  void activate_window(std::uint64_t id) { enter_window(id, true); }
  // A new window on the current window's document, entered.
  Result<std::uint64_t> new_window();
  void hide_window(std::uint64_t id);
  void unhide_window(std::uint64_t id);
  // The document's title, with ":n" after it when it has several windows.
  std::optional<std::string> window_title(std::uint64_t id) const;
  nlohmann::json window_list() const;
  // The window a call aimed at `target` runs in: the current one without.
  Result<std::uint64_t> target_window(const std::optional<Target>& target) const;

  // ---- what a macro's dry run puts back ----
  // Which documents are open, the windows, which is current, the id the
  // next window takes, the stamp of the one used last and the active
  // position.
  struct Arrangement {
    std::vector<std::uint64_t> ids;
    std::vector<WindowState> windows;
    std::optional<std::uint64_t> current;
    std::uint64_t next_window_id = 0;
    std::uint64_t stamp = 0;
    std::size_t active = 0;
  };
  Arrangement arrangement() const;
  // Drops the documents opened since, and puts the rest back; no window is
  // entered, and the active position is limited to the documents open now.
  void restore(const Arrangement& arrangement);

 private:
  friend class Session;

  // Appends the document, opens a window on it and enters it.
  std::size_t add(DocState doc);
  // Takes the document out with its windows, entering the one used last
  // when the current window was among them.
  DocState remove(std::size_t position);
  // Closes a window of a document shown in others too.
  void close_shared_window(std::uint64_t id);
  WindowState* window_mut(std::uint64_t id);
  std::optional<std::uint64_t> most_recent_window() const;
  // Opens a window with the next id on the document and enters it.
  std::uint64_t open_window(std::uint64_t doc);
  // Makes the window used last current, or none when no window is left.
  void enter_most_recent();

  std::vector<DocState> docs_;
  std::vector<WindowState> windows_;
  std::optional<std::uint64_t> current_;
  std::size_t active_ = 0;
  std::uint64_t next_window_id_ = 0;
  std::uint64_t window_stamp_ = 0;
};

}  // namespace quarn_engine::session
