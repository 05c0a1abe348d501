#pragma once
// The session's one clipboard: what copy and cut leave behind, which the
// edit group's paste reads and a copied sheet is inserted from, and the
// end of copy mode that a structural change brings.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/addr.h"
#include "engine/session.h"
#include "engine/undo.h"

namespace quarn_engine {

// What copy and cut leave in the session. The snapshot is shared: later
// edits of the source document never reach it.
struct Clipboard {
  std::string text;                      // the text form made at copy time
  std::vector<quarn_core::RangeRef> areas;  // several areas: as copied, after whole-line cutting
  WorkbookRef workbook;                  // the source snapshot, or the composed workbook of several areas
  std::size_t sheet = 0;                 // the copied sheet in `workbook`
  quarn_core::RangeRef range;            // the copied block in `workbook`
  quarn_core::RangeRef origin;           // the first target area as the command received it
  std::uint64_t doc = 0;                 // the source document's id
  bool cut = false;
  Trust trust = Trust::Local;
};

}  // namespace quarn_engine

namespace quarn_engine::clipboard {

inline constexpr std::string_view kNothingToPaste = "Nothing to paste.";

// Empties the clipboard when it holds a copy or cut of the active document.
void cancel_copy_mode(Session& session);

}  // namespace quarn_engine::clipboard
