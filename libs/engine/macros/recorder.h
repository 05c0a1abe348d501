#pragma once
// Turning a recording into a macro. The session's recorder (engine/recorder.h)
// collects the commands a user runs; when the recording stops they become
// the steps of a macro: sheet and selection steps are put in where a
// command found another sheet or selection than the one before it, texts a
// run would read as tokens are marked as literal, and in a relative
// recording cell references near the selection the recording started with
// (the recording block) become tokens relative to it, so the macro can run
// on another block of the same shape.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/addr.h"
#include "engine/recorder.h"
#include "engine/selection.h"
#include "model/macro_record.h"
#include "model/workbook.h"

namespace quarn_engine::session {
struct DocState;
}

namespace quarn_engine {

// What a running recording keeps from its start until it stops or is
// cancelled; the session holds at most one, beside its recorder.
struct RecordingStart {
  std::uint64_t doc = 0;
  std::uint64_t sheet = 0;
  std::string sheet_name;  // empty when `sheet` names no sheet
  Selection selection;
  bool relative = true;
  // The input inferred from the recording block; present exactly when
  // relative.
  std::optional<quarn_model::macros::NamedInput> input;
  // Given when the recording started: the name trimmed and checked, the
  // shortcut in its display form ("Ctrl+Shift+M"), the description as given.
  std::optional<std::string> name;
  std::optional<std::string> shortcut;
  std::optional<std::string> description;

  // The start on the document's active sheet and selection, without name,
  // shortcut or description.
  static RecordingStart of(const session::DocState& doc, bool relative);
  // The last range of the selection, else its active cell.
  quarn_core::RangeRef block() const;
};

}  // namespace quarn_engine

namespace quarn_engine::macros::recorder {

using quarn_core::RangeRef;
using quarn_model::macros::Macro;
using quarn_model::macros::NamedInput;
using Json = nlohmann::json;

// The most recorded commands a conversion keeps.
inline constexpr std::size_t kMaxCandidates = 10'000;

// Where a command of the conversion came from.
enum class Origin : std::uint8_t { Recorded, Script, Macro };

struct Converted {
  Macro macro;
  // Command ids the macro step policy left out, in recording order.
  std::vector<std::string> skipped;
  std::uint64_t dropped = 0;
};

// The macro named `name` made of the entries recorded on the start
// record's document; `ran` holds, by entry position, the commands a
// recorded macro.run or automate.runScript ran, which stand in its place.
Converted convert(std::string name, const RecordingStart& start, std::span<const RecordedStep> entries,
                  const std::map<std::size_t, record::RanList>& ran);

// The value with its texts marked so that token resolution gives them back
// unchanged: a reference text that reads as a token (or holds "{{")
// becomes {"$text": text}, any other text has every "{{" doubled. `key` is
// the member the value stands under, none at the top.
Json literal(const Json& value, std::optional<std::string_view> key);

// The value with the cell references near `block` written as tokens
// relative to it, and formula texts' references to its columns and rows as
// interpolations. `same_sheet`: the command ran on `start_sheet`, so a
// reference without a sheet name lies there. `changed` is set when
// anything was rewritten.
Json relative(const Json& value, const RangeRef& block, std::string_view start_sheet, bool same_sheet,
              bool& changed, std::optional<std::string_view> key);

// The column part of a token for a reference from column `left` to
// `right`: "col(2)" or "cols(2..3)", counted from the block's first column.
std::string token(const RangeRef& block, std::uint32_t left, std::uint32_t right);

// The input the block describes: a cell, or a range as wide as the block
// with its header row and column types read from the sheet's cells.
NamedInput infer_input(const quarn_model::workbook::Workbook& workbook, std::size_t sheet, const RangeRef& block);

// The (command id, parameters) pairs of the enabled command steps of a
// list, as stored; other steps and nested lists are passed over.
record::RanList inline_steps(const quarn_model::macros::Steps& steps);

// Whether a parameter key holds a cell reference.
bool is_ref_key(std::string_view key);
// Whether a run would read the text as a token for a macro with these
// input names.
bool reads_as_token(std::string_view text, std::span<const std::string> inputs);

}  // namespace quarn_engine::macros::recorder
