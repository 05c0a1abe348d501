/*
 * Brings workbooks into a session, writes them out, closes them and manages their windows.
 * Handlers read JSON parameters, act on the session's document list and return a JSON result or an
 * error. Where a user's answer is needed, a handler queues a dialog and returns at once, so the
 * command has to be run again with the answer. Opening turns bytes into a workbook and then into a
 * DocState; saving works from that state's viewed version. The path and source kind that opening
 * leaves on the DocState later decide where a save goes and in which format.
 */
#include "engine/cmd/file.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/try.h"
#include "core/unicode.h"
#include "engine/base/file_kinds.h"
#include "engine/io/pdf.h"
#include "engine/io/read.h"
#include "engine/io/save.h"
#include "engine/params.h"
#include "engine/sample.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "xlsx/formats.h"

namespace quarn_engine::cmd::file {

namespace {

using io::FileKind;
using quarn_model::workbook::Workbook;
using quarn_xlsx::SniffedKind;
using session::UiDialog;
using session::UiNotice;

// Caps the notice only; the result of open still carries the full list of warnings.
constexpr std::size_t kShownWarnings = 5;

// Queues the request and does not wait for it. The handler carries on, and its return value has to
// tell the caller that nothing was done yet.
void ask(Session& session, std::string kind, Json params = Json::object()) {
  session.request_ui(UiDialog{std::move(kind), std::move(params)});
}

// Keeps "no path" distinct from an empty path: an absent string stays absent.
std::optional<std::filesystem::path> as_path(const std::optional<std::string>& p) {
  if (!p) return std::nullopt;
  return std::filesystem::path(*p);
}

// The final component of a name as a title, or its stem; "Book" when there
// is no final component or it is not valid UTF-8.
std::string name_part(std::string_view name, bool stem) {
  // For "Budget.xlsx" the stem is "Budget" and the final component is the whole name. Titles go
  // into JSON results, whose text has to be valid UTF-8, hence the check before the name is used.
  const auto part = stem ? io::file_stem(name) : io::final_component(name);
  if (!part || !quarn_core::unicode::valid_utf8(*part)) return "Book";
  return std::string(*part);
}

// The path's extension, any letter case, is "pdf".
bool names_pdf(std::string_view path) {
  const auto ext = io::extension(path);
  return ext && quarn_core::unicode::eq_ignore_ascii_case(*ext, "pdf");
}

// Either sign is enough, the name's extension or the content found in the bytes. A file named
// .xlsx whose content is sniffed as ods therefore counts as an import. Csv and other text kinds
// are not listed, so they keep their path and save back to it.
bool is_import(std::optional<FileKind> by_name, SniffedKind sniffed) {
  if (by_name && (*by_name == FileKind::Xls || *by_name == FileKind::Xlsb || *by_name == FileKind::Ods)) return true;
  return sniffed == SniffedKind::Xlsb || sniffed == SniffedKind::Ods || sniffed == SniffedKind::Xls;
}

// The session holds only a new workbook nobody has touched yet, which an
// opened file takes the place of.
bool untouched_blank(const Session& session) {
  // Exactly one document may be open and it must be the active one; with two, even blank ones,
  // nothing is replaced.
  if (session.documents.size() != 1 || session.active_position() != 0) return false;
  const DocState& d = session.documents.front();
  if (d.path || d.dirty() || !d.undo.empty()) return false;
  // The cells are checked as well because a workbook can have content and still no path:
  // new_workbook files its samples that way.
  for (const auto& sheet : d.workbook->sheets)
    if (!sheet->cells.empty()) return false;
  return true;
}

Json sheet_names(const Workbook& wb) {
  Json out = Json::array();
  for (const auto& s : wb.sheets) out.push_back(s->name);
  return out;
}

std::string_view mode_name(quarn_model::workbook::CalcMode m) {
  using quarn_model::workbook::CalcMode;
  // There is no default label, so a compiler can warn when an enumerator is added without a name
  // here. The return after the switch is reached only by a value outside the three cases.
  switch (m) {
    case CalcMode::Automatic: return "automatic";
    case CalcMode::AutomaticExceptTables: return "automaticExceptTables";
    case CalcMode::Manual: return "manual";
  }
  return "automatic";
}

// Both close handlers compare this count with 2: from two windows up, one can go and the document
// stays; at one, closing the window takes the document with it.
std::size_t window_count(const Session& session, std::uint64_t doc) {
  std::size_t n = 0;
  for (const auto& w : session.documents.windows())
    if (w.doc == doc) ++n;
  return n;
}

}  // namespace

// The rows marked `always` can run with no workbook open, so their handlers must cope with a null
// active document. The one Undoable row is file.properties, whose handler edits through tx::edit.
// The usage texts spell out the same parameter keys that the handlers look up by string, so a
// renamed key has to change in both places.
std::vector<CommandSpec> specs() {
  return {
      row("file.new", "New Workbook", {"File"}, "Cmd+N", always, Kind::Recorded,
          "{sample?: \"budget\"|\"sales\"|\"grades\"}", new_workbook),
      asking_for("`path` or `base64`",
                 row("file.open", "Open\u2026", {"File"}, "Cmd+O", always, Kind::Recorded,
                     "{path} | {name, base64}, plus {password} for a password-protected workbook and "
                     "{csvAsText?: bool} to keep every csv/tsv/txt field as text, with no number or date conversion "
                     "(xlsx, xlsm, xls import, xlsb and ods data import, csv, tsv, txt, json)",
                     open)),
      row("file.save", "Save", {"File"}, "Cmd+S", has_doc, Kind::Recorded,
          "{path?} (xlsx by default; .csv/.tsv/.json/.html/.pdf by extension)", save),
      row("file.saveAs", "Save As\u2026", {"File"}, "Cmd+Shift+S", has_doc, Kind::Recorded,
          "{path} (.xlsx, .csv, .tsv, .json, .html, or .pdf: a PDF of the active sheet)", save_as),
      checks_itself(row("file.saveBytes", "Encode Workbook", {}, {}, has_doc, Kind::Query,
          "{format?: xlsx|csv|tsv|json|html} \u2192 {base64}", save_bytes), {"format"}),
      row("file.close", "Close", {"File"}, "Cmd+W", has_doc, Kind::Recorded,
          "{force?: bool, document?: bool} (closes the active window, or with `document` the workbook and all its "
          "windows; the workbook closes with its last window)",
          close),
      row("file.exportCsv", "Export as CSV", {"File", "Export"}, {}, has_doc, Kind::Recorded,
          "{path, sheet?, values?: bool} \u2192 {path, bytes}: writes the cells as displayed; `values: true` writes "
          "raw values instead (full-precision numbers, ISO 8601 dates and times, TRUE/FALSE)",
          export_csv),
      row("file.exportHtml", "Save as Web Page", {"File", "Export"}, {}, has_doc, Kind::Recorded, "{path}",
          export_html),
      row("file.properties", "Properties", {"File"}, {}, has_doc, Kind::Undoable,
          "{title?, subject?, author?, company?, keywords?, description?}", properties),
      row("file.options", "Options", {"File"}, {}, always, Kind::Query,
          "{} \u2192 {calculation: {mode, iterative, maxIterations, maxChange}} for the active workbook (the interface "
          "opens File \u203a Options; change settings with their own commands, e.g. formulas.calculationOptions, "
          "view.theme, app.language.set)",
          options),
      row("window.activate", "Switch Window", {"Window"}, {}, has_doc, Kind::Recorded,
          "{window} | {doc} | {index} (a window id, a workbook id, or the workbook's position in the list)",
          activate_window),
      row("window.close", "Close Window", {"Window"}, {}, has_doc, Kind::Recorded,
          "{window?, doc?, force?: bool} \u2192 {closed, document}: closes a window (the active one by default); its "
          "workbook closes with its last window, asking first when it has unsaved changes unless `force`",
          close_window),
      also_takes(row("window.list", "Windows", {"Window"}, {}, always, Kind::Query,
          "{} \u2192 [{window, doc, index, title, dirty, active, hidden}]", list_windows), {"window", "doc"}),
  };
}

// ---- opening ----------------------------------------------------------------

std::optional<std::string> import_notice(const std::vector<std::string>& warnings) {
  // Holds pointers into `warnings` rather than copies, which is fine because they are used only
  // while this call runs.
  std::vector<const std::string*> shown;
  // The password sentence stays out of the notice: the document simply
  // opens, and the sentence still comes back in the result's warnings.
  for (const auto& w : warnings)
    if (w != io::kPasswordWarning) shown.push_back(&w);
  // Also the case where the password sentence was the only warning: the caller then queues no
  // notice.
  if (shown.empty()) return std::nullopt;
  std::string text;
  for (std::size_t i = 0; i < shown.size() && i < kShownWarnings; ++i) {
    if (i > 0) text += "\n\n";
    text += *shown[i];
  }
  // With seven sentences left to show, five are printed and the text ends in "2 additional import
  // warnings."
  if (shown.size() > kShownWarnings)
    text += fmt::format("\n\n{} additional import warnings.", shown.size() - kShownWarnings);
  return text;
}

// Works in three stages: get the bytes, parse them into a workbook, then file the workbook as a
// document. The session's documents change only in the last stage, apart from the early return
// that activates a file already open.
Result<Json> open(Session& session, const Json& params) {
  const auto path = params::str_param(params, "path");
  const auto base64 = params::str_param(params, "base64");
  std::string name;
  std::string bytes;
  std::optional<io::FileBytes> file;  // read from the path, let go as it is read
  // Checked before `path`, so when both are given the bytes come from here and the file is not
  // read. The default name matters because its extension is what FileKind::from_path sees further
  // down.
  if (base64) {
    name = params::str_param(params, "name").value_or("Book.xlsx");
    auto decoded = io::base64_decode(*base64);
    if (!decoded) return std::unexpected(error::bad("file.open", "invalid base64"));
    bytes = std::move(*decoded);
  } else if (path) {
    // A second open of the same path switches to the existing document instead of making two that
    // would save over each other. The match is on the path text as given. Imports hold no path, so
    // they are not found here and open again as a new document.
    for (std::size_t i = 0; i < session.documents.size(); ++i)
      if (session.documents[i].path && *session.documents[i].path == *path) {
        session.set_active(i);
        return Json{{"alreadyOpen", true}, {"index", i}};
      }
    auto read = io::read_file_bytes(*path);
    QUARN_TRY(read);
    file = std::move(*read);
    name = *path;
  } else {
    ask(session, "open");
    return Json(nullptr);
  }

  const auto password = params::str_param(params, "password");
  const bool csv_as_text = params::bool_param(params, "csvAsText").value_or(false);
  // Views the string held in `password`, which therefore has to stay alive until the parsing call
  // below has returned.
  const auto given = password ? std::optional<std::string_view>(*password) : std::nullopt;
  auto opened = file ? io::open_file_bytes_with(name, *file, given, csv_as_text)
                     : io::open_bytes_with(name, bytes, given, csv_as_text);
  // The file's memory goes before the document is filed.
  file.reset();
  // A failed parse leaves here, before the blank workbook is closed or a document is added, so the
  // session keeps the workbooks it had.
  QUARN_TRY(opened);
  Workbook wb = std::move(opened->workbook);
  std::vector<std::string> warnings = std::move(opened->warnings);

  // The source fields are set for imports too, although an import gets no document path. Bytes
  // given as base64 come from no folder, so the directory is cleared and the bare name serves as
  // the source path.
  if (path) {
    wb.source_dir = as_path(io::source_dir(*path));
    wb.source_path = as_path(io::source_path(*path));
  } else {
    wb.source_dir.reset();
    wb.source_path = std::filesystem::path(name);
  }

  const std::optional<FileKind> by_name = FileKind::from_path(name);
  const SniffedKind sniffed = opened->content;
  const bool import = is_import(by_name, sniffed);
  // An import keeps no path, so that saving asks for a target instead of
  // writing an xlsx package over the file of another format.
  std::string title = import ? name_part(name, true) + std::string(kImportedTitle) : name_part(name, false);
  // "Budget.ods" gives the title "Budget (imported).xlsx" and no path, while "sales.csv" keeps its
  // name as the title and its path as the save target.
  std::optional<std::string> doc_path = import ? std::nullopt : path;

  DocState doc(std::move(wb), std::move(doc_path), std::move(title), Trust::FromFile);
  // Recorded only when the name gives no kind, as with a workbook package called "Budget". In the
  // other cases save can tell the kind from the path, but here it would have to refuse the
  // document's own name without this field.
  if (!by_name && sniffed == SniffedKind::Xlsx) doc.source_kind = FileKind::Xlsx;
  // Has to come before the add. The test needs exactly one document in the session, and closing
  // position 0 afterwards would shift the new document away from the index that is reported.
  if (untouched_blank(session)) session.close_document(0);
  const std::size_t index = session.add_document(std::move(doc));

  if (auto notice = import_notice(warnings)) session.request_ui(UiNotice{std::move(*notice)});

  // The title and sheets are read back from the active document, so this relies on add_document
  // having made the new one active.
  const DocState* now = session.active_doc();
  Json out = Json::object();
  out["index"] = index;
  out["title"] = now ? now->display_title() : std::string();
  out["sheets"] = now ? sheet_names(*now->workbook) : Json::array();
  out["warnings"] = warnings;
  return out;
}

// ---- saving -----------------------------------------------------------------

Result<Json> save(Session& session, const Json& params) {
  // An explicit path wins over the document's own. Documents without one, such as imports and
  // samples, end in the dialog unless the caller names a target.
  std::optional<std::string> target = params::str_param(params, "path");
  if (!target)
    if (const DocState* d = session.active_doc(); d && d->path) target = *d->path;
  if (!target) {
    ask(session, "saveAs");
    return Json(nullptr);
  }
  // Branches off before the kind lookup and the bookkeeping below, so after a PDF this function
  // has not given the document a new path or a new saved version.
  if (names_pdf(*target)) return io::export_pdf(session.active_doc(), Json{{"path", *target}}, *target);

  auto doc = session.doc();
  QUARN_TRY(doc);
  DocState& d = **doc;
  std::optional<FileKind> kind = FileKind::from_path(*target);
  // A workbook package opened from a name without an extension saves back
  // to that name as what it was.
  if (!kind && d.source_kind && d.path && *d.path == *target) kind = d.source_kind;
  // Refused before anything is written, so an unknown extension leaves no file behind.
  if (!kind)
    return std::unexpected(EngineError::message(io::unknown_format(*target, ".xlsx, .csv, .tsv, .json, .html or .pdf")));

  // Relative links to other workbooks are rewritten to hold from the
  // target's folder on a copy; the document keeps its own links.
  WorkbookRef shown = d.viewed();
  // The write comes before the document's fields are changed. If it fails, the document keeps its
  // old path and saved version and its unsaved changes still count as unsaved.
  auto written = io::save_file(*shown, *target, kind);
  QUARN_TRY(written);

  // The version written, with the active sheet the file stores, becomes
  // the document's current and saved one.
  if (kind && (*kind == FileKind::Xlsx || *kind == FileKind::Json)) {
    // Other kinds, such as csv, skip this block: the document keeps its former path and saved
    // version, so a partial copy does not pass for a full save.
    auto source = as_path(io::source_path(*target));
    if (shown->source_path != source) {
      // A workbook version is shared and const, so the new source path is set on a clone that then
      // becomes a new version, rather than on the one other holders may still point to.
      Workbook copy = shown->clone();
      copy.source_path = std::move(source);
      shown = std::make_shared<const Workbook>(std::move(copy));
    }
    d.workbook = shown;
    d.saved = shown;
    d.path = *target;
  }
  // The file already exists at this point, so the warnings report what was lost and do not stop
  // the save. The "warnings" key is present only when there is something to report.
  Json out{{"path", *target}, {"bytes", *written}};
  // A kind that cannot hold the workbook's macros drops them, whether the
  // target's name gave it or the document's own kind did: the caller is told.
  std::vector<std::string> warnings = io::dropped_macros(*shown, *target, kind);
  for (std::string& w : io::dropped_chart_sheets(*shown, kind)) warnings.push_back(std::move(w));
  for (std::string& lost : io::one_sheet_losses(*shown, *target, kind)) warnings.push_back(std::move(lost));
  if (!warnings.empty()) out["warnings"] = std::move(warnings);
  return out;
}

// Does not fall back to the document's own path as save does; without `path` it asks even when the
// document has been saved before.
Result<Json> save_as(Session& session, const Json& params) {
  if (params::str_param(params, "path")) return save(session, params);
  ask(session, "saveAs");
  return Json(nullptr);
}

// Encodes the viewed version and leaves the document as it is, so unsaved changes still count as
// unsaved afterwards.
Result<Json> save_bytes(Session& session, const Json& params) {
  const std::string format = params::str_param(params, "format").value_or("xlsx");
  auto doc = session.doc();
  QUARN_TRY(doc);
  const DocState& d = **doc;
  // The format travels as the extension of a made-up name: a document titled "Budget.xlsx" with
  // format "csv" is encoded as "Budget.csv". The old extension is dropped first so that the two do
  // not pile up.
  const std::string name = fmt::format("{}.{}", name_part(d.display_title(), true), format);
  auto bytes = io::save_bytes(*d.viewed(), name);
  QUARN_TRY(bytes);
  // "bytes" is the size of the encoded file before base64, which makes the text about a third
  // longer.
  return Json{{"name", name}, {"base64", io::base64_encode(*bytes)}, {"bytes", bytes->size()}};
}

// ---- closing ----------------------------------------------------------------

Result<Json> close(Session& session, const Json& params) {
  const bool whole = params::bool_param(params, "document").value_or(false);
  const bool force = params::bool_param(params, "force").value_or(false);
  // With `document` set this shortcut is skipped, so the whole workbook goes even when several
  // windows show it.
  if (!whole && session.documents.current_window()) {
    // Another window still shows the document: only this one goes, and no
    // changes can be lost.
    if (const WindowState* w = session.documents.window(*session.documents.current_window());
        w && window_count(session, w->doc) >= 2) {
      session.close_window(w->id);
      return Json{{"closed", true}, {"document", false}};
    }
  }
  auto doc = session.doc();
  QUARN_TRY(doc);
  // The reply says `closed: false` and the dialog is queued. Nothing is closed until the command
  // is run again, with `force` or after the changes have been saved.
  if ((*doc)->dirty() && !force) {
    ask(session, "saveChanges", Json{{"title", (*doc)->display_title()}});
    return Json{{"closed", false}, {"dirty", true}};
  }
  session.close_document(session.active_position());
  return Json{{"closed", true}};
}

// ---- exporting --------------------------------------------------------------

Result<Json> export_sheet(Session& session, const Json& params, std::string_view ext) {
  const auto path = params::str_param(params, "path");
  if (!path) return std::unexpected(error::bad("file.export", "missing `path`"));
  auto doc = session.doc();
  QUARN_TRY(doc);
  // The sheet to export is chosen by making it the active one, which is done on a clone so that
  // the user's view and the document's version stay as they were.
  Workbook copy = (*doc)->workbook->clone();
  // The active sheet is kept on the DocState, apart from the workbook, so it has to be carried
  // over to the copy. A `sheet` parameter then overrides it.
  copy.set_active_sheet((*doc)->active_sheet);
  if (params::member(params, "sheet") != nullptr) {
    auto sheet = params::target_sheet(session, params);
    QUARN_TRY(sheet);
    copy.set_active_sheet(*sheet);
  }
  const std::string suffix = fmt::format(".{}", ext);
  // "report" becomes "report.csv" and "report.csv" stays as it is. The result returns this final
  // name, which can differ from the one the caller gave.
  const std::string target = path->ends_with(suffix) ? *path : *path + suffix;
  // Only the csv export looks at `values`; for html it is ignored.
  const bool values = ext == "csv" && params::bool_param(params, "values").value_or(false);
  auto written = io::export_file(copy, target, values);
  QUARN_TRY(written);
  return Json{{"path", target}, {"bytes", *written}};
}

Result<Json> export_csv(Session& session, const Json& params) { return export_sheet(session, params, "csv"); }
Result<Json> export_html(Session& session, const Json& params) { return export_sheet(session, params, "html"); }

// ---- properties and options -------------------------------------------------

Result<Json> properties(Session& session, const Json& params) {
  // With no parameters this works as a read: nothing is assigned and the current six values come
  // back.
  return tx::edit(session, [&](tx::Ctx& c) -> Result<Json> {
    auto& p = c.workbook.props;
    // Ties each JSON key to its field, so that one loop both writes and reports. The pointers lead
    // into the transaction's workbook and must not outlive this callback.
    const std::pair<const char*, std::string*> fields[] = {
        {"title", &p.title},       {"subject", &p.subject},   {"author", &p.author},
        {"company", &p.company},   {"keywords", &p.keywords}, {"description", &p.description},
    };
    Json out = Json::object();
    for (const auto& [key, field] : fields) {
      // The assignment comes before the field is copied to the result, so the reply shows the new
      // value where one was given and the current value otherwise.
      if (auto v = params::str_param(params, key)) *field = std::move(*v);
      out[key] = *field;
    }
    return out;
  });
}

// Does two things at once: it queues the dialog for the interface and returns the settings for
// callers that only want to read them.
Result<Json> options(Session& session, const Json&) {
  ask(session, "options");
  const DocState* d = session.active_doc();
  if (d == nullptr) return Json{{"calculation", nullptr}};
  const auto& calc = d->workbook->calc;
  Json c = Json::object();
  c["mode"] = mode_name(calc.mode);
  c["iterative"] = calc.iterative;
  c["maxIterations"] = calc.max_iterations;
  // JSON has no way to write infinity or NaN, so a limit that is not finite is reported as null.
  c["maxChange"] = std::isfinite(calc.max_change) ? Json(calc.max_change) : Json(nullptr);
  return Json{{"calculation", std::move(c)}};
}

// ---- new workbooks and windows ---------------------------------------------

Result<Json> new_workbook(Session& session, const Json& params) {
  // An unknown sample name fails before a document is added, and the error lists the names that
  // would work.
  std::size_t index = 0;
  if (auto name = params::str_param(params, "sample")) {
    auto wb = sample::build(*name);
    if (!wb)
      return std::unexpected(
          error::bad("sample", fmt::format("unknown sample `{}`: the samples are {}", *name, sample::names())));
    // A sample gets no path, so the first save asks where to put it. It is marked Local, unlike
    // the documents made by open, which are marked FromFile.
    index = session.add_document(DocState(std::move(*wb), std::nullopt, std::string(sample::title(*name)),
                                          Trust::Local));
  } else {
    index = session.new_workbook();
  }
  const DocState* d = session.active_doc();
  return Json{{"index", index}, {"title", d ? d->display_title() : std::string()}};
}

Result<Json> activate_window(Session& session, const Json& params) {
  std::uint64_t chosen = 0;
  const auto index = params::u32_param(params, "index");
  // `index` counts only when neither `window` nor `doc` is given; otherwise those decide. It is a
  // position in the document list, so it is turned into a document id and then into one of that
  // document's windows.
  if (index && !params::given(params, "window") && !params::given(params, "doc")) {
    // The range check must precede the lookup, which indexes the list directly. With two documents
    // open, index 2 is refused.
    if (*index >= session.documents.size()) return std::unexpected(error::bad("window.activate", "no such window"));
    const auto w = session.documents.doc_window(session.documents[*index].id);
    if (!w) return std::unexpected(error::bad("window.activate", "no such window"));
    chosen = *w;
  } else if (params::given(params, "window") || params::given(params, "doc")) {
    auto w = params::window_param(session, "window.activate", params);
    QUARN_TRY(w);
    chosen = *w;
  } else {
    return std::unexpected(error::bad("window.activate", "missing `window`"));
  }
  // Entering a window clears its hidden flag: the user asked to see it.
  session.documents.unhide_window(chosen);
  return Json(nullptr);
}

Result<Json> close_window(Session& session, const Json& params) {
  auto w = params::window_param(session, "window.close", params);
  QUARN_TRY(w);
  const WindowState* win = session.documents.window(*w);
  if (win == nullptr) return std::unexpected(EngineError::no_workbook());
  // Copied out of the window record, because the id is still needed after calls that change the
  // session's windows.
  const std::uint64_t doc_id = win->doc;
  // Another window keeps the document open, so its unsaved changes are not at risk and there is
  // nothing to ask.
  if (window_count(session, doc_id) >= 2) {
    session.close_window(*w);
    return Json{{"closed", true}, {"document", false}};
  }
  const DocState* d = session.documents.find(doc_id);
  if (d == nullptr) return std::unexpected(EngineError::no_workbook());
  if (d->dirty() && !params::bool_param(params, "force").value_or(false)) {
    // Ask in front of the window whose workbook would be lost.
    session.documents.enter_window(*w, true);
    // The document is looked up again by id, so the title does not depend on `d` still being valid
    // after the window switch.
    ask(session, "saveChanges", Json{{"title", session.documents.find(doc_id)->display_title()}});
    return Json{{"closed", false}, {"dirty", true}};
  }
  // This was the document's last window, so the workbook goes with it, and the reply says so with
  // `document: true`.
  session.close_window(*w);
  return Json{{"closed", true}, {"document", true}};
}

Result<Json> list_windows(Session& session, const Json&) { return session.documents.window_list(); }

}  // namespace quarn_engine::cmd::file
