#pragma once
// The file command module's rows of the command table: opening, saving,
// encoding, exporting and closing documents, the document properties and
// calculation options, new workbooks and the window commands.
//
// A handler that needs an answer from a user (a file name, whether to drop
// unsaved changes) queues a dialog request on the session and returns
// null; Session::execute_headless turns the file dialogs into refusals.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/command.h"

namespace quarn_engine::cmd::file {

// A fresh list of the module's rows, in table order.
std::vector<CommandSpec> specs();

// The end of the title of a document opened from a format that is read but
// not written (.xls, .xlsb, .ods): it keeps no path, so a save asks for one.
inline constexpr std::string_view kImportedTitle = " (imported).xlsx";

// ---- the handlers of the rows ----
// {path} | {name?, base64}, {password?}, {csvAsText?}.
Result<Json> open(Session& session, const Json& params);
// The notice an import's warnings give the user: the first five sentences
// (the dropped-password sentence left out) a blank line apart, then a count
// of the rest; none when nothing is left to show.
std::optional<std::string> import_notice(const std::vector<std::string>& warnings);
// {path?}: the active document to the path's kind; xlsx and json make the
// document clean and give it the path.
Result<Json> save(Session& session, const Json& params);
// save with `path`, else the "saveAs" dialog.
Result<Json> save_as(Session& session, const Json& params);
// {format?} → {name, base64, bytes}; nothing is written.
Result<Json> save_bytes(Session& session, const Json& params);
// {force?, document?}: the current window, or the whole document.
Result<Json> close(Session& session, const Json& params);
// {path, sheet?, values?} for the extension "csv" or "html"; the document
// is not touched.
Result<Json> export_sheet(Session& session, const Json& params, std::string_view ext);
Result<Json> export_csv(Session& session, const Json& params);
Result<Json> export_html(Session& session, const Json& params);
// The six document properties, changed inside an edit transaction.
Result<Json> properties(Session& session, const Json& params);
// {calculation: {mode, iterative, maxIterations, maxChange} | null}.
Result<Json> options(Session& session, const Json& params);
// {sample?} → {index, title}.
Result<Json> new_workbook(Session& session, const Json& params);
// {index} | {window} | {doc} → null.
Result<Json> activate_window(Session& session, const Json& params);
// {window?, doc?, force?} → {closed, document} or {closed: false, dirty}.
Result<Json> close_window(Session& session, const Json& params);
// Session::window_list.
Result<Json> list_windows(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::file
