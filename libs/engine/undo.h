#pragma once
// Snapshot undo: an entry is a handle to the workbook as it was, so two
// versions share every sheet and band they have in common. Entries carry an
// estimate of the memory they keep alive; a history keeps at most 100
// entries and 128 MiB, never fewer than one entry. Undo groups make several
// commands one step.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/selection.h"

namespace quarn_model::workbook {
class Workbook;
}

namespace quarn_engine::undo {

using quarn_model::workbook::Workbook;
// A document's workbook version: replaced, never changed. The active sheet
// the document shows is view state kept beside it (DocState::active_sheet).
using WorkbookRef = std::shared_ptr<const Workbook>;

inline constexpr std::size_t kMaxEntries = 100;
inline constexpr std::uint64_t kMaxBytes = 134'217'728;
inline constexpr std::uint64_t kEntryBaseBytes = 840;
inline constexpr std::uint64_t kSheetBaseBytes = 1'024;

// A version that lent rows to the version after it (engine/row_loan.h).
struct RowLoan;

struct HistoryEntry {
  std::string label;
  Selection selection;
  WorkbookRef workbook;  // undo: the state before the step; redo: after it
  std::uint64_t bytes = 0;  // kept alive beyond the version it was measured against
  std::uint64_t sheet = 0;  // the active sheet the selection belongs to
  // Set when `workbook` lent rows to the step's version: given back
  // before the entry's version is shown again.
  std::shared_ptr<RowLoan> lent = nullptr;
};

using History = std::vector<HistoryEntry>;

// Bytes `before` keeps alive that `current` does not share, with the base
// size of an entry; saturating.
std::uint64_t retained_bytes(const Workbook& before, const Workbook& current);
// Appends an entry measured against `current`; no trimming. `sheet` is
// the active sheet to show again with the selection; `lent` is what gives
// `before` its lent rows back, when it lent them to `current`.
void push_entry(History& list, std::string label, WorkbookRef before, const Workbook& current, Selection selection,
                std::uint64_t sheet, std::shared_ptr<RowLoan> lent = nullptr);
// push_entry, then the trim rule.
void push_history(History& list, std::string label, WorkbookRef before, const Workbook& current,
                  Selection selection, std::uint64_t sheet);
// Drops the oldest entries from `from` on while more than 100 of them or
// more than 128 MiB remain; at least one entry of that tail stays.
void trim(History& list, std::size_t from = 0);

// An open undo group and where it started.
struct OpenGroup {
  std::optional<std::pair<std::uint64_t, std::uint64_t>> recorder_mark;  // (recording, next number)
  std::string label;
  Selection selection;
  History redo;
  WorkbookRef workbook;
  std::uint64_t sheet = 0;  // the document's active sheet at the start
  std::uint64_t id = 0;
  std::uint64_t doc = 0;
  std::size_t undo_len = 0;
};

// A document right after its last group ended or was rolled back.
struct GroupStep {
  Selection selection;
  WorkbookRef workbook;
  std::uint64_t sheet = 0;
  std::uint64_t doc = 0;
  std::size_t undo_len = 0;
  bool changed = false;
};

// The parameters as the journal and the recorder keep them: every member named "password" or ending in "Password" removed, in
// nested objects and arrays too. Anything but an object or array is copied.
nlohmann::json journal_params(const nlohmann::json& params);
// journal_params() as compact JSON text.
std::string journal_text(const nlohmann::json& params);
// Whether a parameter key names a secret.
bool is_secret_key(std::string_view key);
// The first key naming a secret that holds more than an empty text,
// anywhere in the tree (members in key order, depth first).
std::optional<std::string> secret_key_in(const nlohmann::json& params);
}  // namespace quarn_engine::undo

namespace quarn_engine {
using undo::GroupStep;
using undo::HistoryEntry;
using undo::OpenGroup;
using undo::WorkbookRef;
}  // namespace quarn_engine
