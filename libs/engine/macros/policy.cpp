/*
 * Sorts a command id and its parameters into one of four verdicts: allowed, needs approval, needs
 * permission or refused. macro_policy tests the narrow rules before the broad ones: a file writer
 * with a path, the refused ids, the refused prefixes, a file reader with a path, and last where
 * the document came from. The order matters because the writer ids all begin with "file.", itself
 * a refused prefix.
 */
#include "engine/macros/policy.h"

#include <algorithm>
#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "engine/params.h"

namespace quarn_engine::macros::policy {

namespace {

constexpr std::array<std::string_view, 6> kFileWriters = {"file.print",    "file.exportPdf",  "file.exportCsv",
                                                          "file.saveBytes", "file.exportHtml", "file.printPreview"};
constexpr std::array<std::string_view, 4> kFileReaders = {"data.getData", "insert.picture", "data.fromTextCsv",
                                                          "pageLayout.background"};
constexpr std::string_view kUndone = "a macro is undone as one step after it runs";
constexpr std::string_view kWindows = "macros don't open, hide or show windows";
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kRefused = {{
    {"edit.undo", kUndone},
    {"edit.redo", kUndone},
    {"view.newWindow", kWindows},
    {"view.hideWindow", kWindows},
    {"view.unhideWindow", kWindows},
}};
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kRefusedPrefixes = {{
    {"file.", "macros don't open, save, close or create workbooks"},
    {"app.", "macros don't change the app"},
    {"window.", "macros don't switch windows"},
    {"automate.", "macros don't record or run scripts or other macros"},
    {"macro.", "macros don't record or run other macros"},
}};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// An empty text counts as a path given; null does not.
bool path_given(const nlohmann::json& params) { return params::given(params, "path"); }

Policy refused(std::string_view reason) { return {Policy::Kind::Refused, std::string(reason)}; }

}  // namespace

bool writes_file(std::string_view id, const nlohmann::json& params) {
  return listed(kFileWriters, id) && path_given(params);
}

Policy macro_policy(std::string_view id, const nlohmann::json& params, bool from_file) {
  const bool writer = listed(kFileWriters, id);
  if (writer && path_given(params)) return {Policy::Kind::NeedsPermission, "writes a file"};
  // Writers without a path and file.properties skip the refusal lists, where the "file." prefix
  // would catch them. So file.print without a path ends as Allowed, or as NeedsApproval when
  // from_file is set.
  if (!writer && id != "file.properties") {
    for (const auto& [refused_id, reason] : kRefused)
      if (id == refused_id) return refused(reason);
    for (const auto& [prefix, reason] : kRefusedPrefixes)
      if (id.starts_with(prefix)) return refused(reason);
    if (listed(kFileReaders, id) && path_given(params)) return {Policy::Kind::NeedsPermission, "reads a file"};
  }
  // Tested last, so a refusal or a needed permission outranks approval, and a caller passing false
  // can't get NeedsApproval.
  if (from_file) return {Policy::Kind::NeedsApproval, "came with a workbook you opened"};
  return {};
}

}  // namespace quarn_engine::macros::policy
