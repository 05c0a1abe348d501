/*
 * Runs a named tool call against a backend and turns the outcome into a tool result. call_tool
 * copies `window` and `doc` out of the arguments, wraps the backend in Targeted where they apply,
 * and hands over to dispatch, which follows the tool's row to a step function, a direct backend
 * method or an engine command. Step functions shape their parameters with pick and reach the
 * engine through exec, or through exec_all where several commands go as one batch. Failures travel
 * back as error text, which call_tool rewords for the caller; it also refuses results too large
 * for a reply. No state is kept between calls.
 */
#include "mcp/calls.h"

#include <array>
#include <filesystem>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/json.h"
#include "core/unicode.h"
#include "core/addr.h"
#include "engine/cmd/file.h"
#include "engine/cmd/inspect.h"
#include "engine/command.h"
#include "engine/io/read.h"
#include "mcp/reply.h"
#include "mcp/tools.h"

namespace quarn_mcp::calls {

namespace {

namespace unicode = quarn_core::unicode;

CallResult fail(std::string text) { return std::unexpected(std::move(text)); }

// The view points into `arguments`, so it holds only while that JSON value lives unchanged. A
// missing key and a value of another type look the same to the caller, and so does an `arguments`
// that is not an object, since find then returns end().
std::optional<std::string_view> string_arg(const Json& arguments, std::string_view key) {
  auto it = arguments.find(key);
  if (it == arguments.end() || !it->is_string()) return std::nullopt;
  return std::string_view(it->get_ref<const std::string&>());
}

std::string missing_string(std::string_view key) { return fmt::format("missing string argument `{}`", key); }

// The words of a text, split at White_Space.
std::vector<std::string_view> words(std::string_view text) {
  // The words are views into `text`, which must outlive them. Runs of white space yield no empty
  // words, so a blank text gives an empty list.
  std::vector<std::string_view> out;
  std::size_t i = 0;
  std::optional<std::size_t> start;
  while (i < text.size()) {
    // decode moves `i` past the character, so its first byte is noted before the call; a word has
    // to end where the white space begins, not after it.
    const std::size_t at = i;
    const char32_t c = unicode::decode(text, i);
    if (unicode::is_white_space(c)) {
      if (start) out.push_back(text.substr(*start, at - *start));
      start.reset();
    } else if (!start) {
      start = at;
    }
  }
  // A word that runs to the end of the text meets no white space to close it, so it is added here.
  if (start) out.push_back(text.substr(*start));
  return out;
}

// Brings each sort key to the {column, order} form. A string is split into words: "B desc" gives
// column "B" and order "desc", while "B" alone, or a second word other than desc or descending in
// any ASCII case, gives "asc". Words after the second are ignored.
CallResult sort_keys(const Json& arguments) {
  auto keys = arguments.find("keys");
  if (keys == arguments.end() || !keys->is_array()) return fail("`keys` must be an array");
  if (keys->empty()) return fail("`keys` needs at least one sort level");
  Json list = Json::array();
  for (const auto& key : *keys) {
    if (key.is_string()) {
      const auto parts = words(key.get_ref<const std::string&>());
      const bool desc = parts.size() > 1 && (unicode::eq_ignore_ascii_case(parts[1], "desc") ||
                                              unicode::eq_ignore_ascii_case(parts[1], "descending"));
      // An empty or blank string has no first word, so the column is sent as an empty string
      // rather than reading past the end of `parts`.
      list.push_back(Json{{"column", parts.empty() ? std::string() : std::string(parts[0])},
                          {"order", desc ? "desc" : "asc"}});
    } else if (key.is_object()) {
      // Objects are copied whole, with further members kept, and gain an order only when they have
      // none; an order that is present is passed on unchecked.
      Json copy = key;
      if (!copy.contains("order")) copy["order"] = "asc";
      list.push_back(std::move(copy));
    } else {
      // One key of another type refuses the whole list, so no sort runs with a level missing.
      return fail("each sort key is a column letter or {column, order}");
    }
  }
  return list;
}

}  // namespace

// The value is always carried as exactly one text item of compact JSON; call_tool relies on this
// when it measures content.front().
ToolResult ToolResult::json(const Json& value) { return ToolResult{{quarn_core::json::compact(value)}, false}; }

ToolResult ToolResult::error(std::string text) { return ToolResult{{std::move(text)}, true}; }

Json ToolResult::to_value() const {
  Json items = Json::array();
  for (const auto& text : content) items.push_back(Json{{"type", "text"}, {"text", text}});
  return Json{{"content", std::move(items)}, {"isError", is_error}};
}

// Lets callers write the keys in braces; the work is done by the span overload, which dispatch
// calls directly with a row's key list.
Json pick(const Json& arguments, std::initializer_list<std::string_view> keys) {
  return pick(arguments, std::span<const std::string_view>(keys.begin(), keys.size()));
}

// Copies only the named members that are present and not null, so a null argument counts as not
// given. The result is an object even when nothing matched or `arguments` is not an object, so
// callers can add members to it at once.
Json pick(const Json& arguments, std::span<const std::string_view> keys) {
  Json out = Json::object();
  if (!arguments.is_object()) return out;
  for (auto key : keys)
    if (auto it = arguments.find(key); it != arguments.end() && !it->is_null()) out[std::string(key)] = *it;
  return out;
}

// Commands go through the one method "engine.execute", with the id and parameters as members.
// Targeted recognises that method and puts the target beside them.
CallResult exec(Backend& backend, std::string_view id, Json params) {
  return backend.call("engine.execute", Json{{"command", id}, {"params", std::move(params)}});
}

// Sends all steps in one "engine.batch" call and tells two failures apart: without an index the
// call itself failed, with one the engine named the step that did. The parameters are moved out of
// `steps`, so the caller must note beforehand what it needs from them.
std::expected<Json, StepFailed> exec_all(Backend& backend, std::string_view label, std::vector<Step> steps) {
  Json list = Json::array();
  for (auto& step : steps) list.push_back(Json{{"command", step.command}, {"params", std::move(step.params)}});
  auto done = backend.call("engine.batch", Json{{"label", label}, {"steps", std::move(list)}});
  if (!done) return std::unexpected(StepFailed{std::nullopt, std::move(done.error())});
  const auto failed = done->is_object() ? done->find("failed") : done->end();
  // A batch that fails at a step still comes back as a successful call, with the zero-based step
  // in "failed": 1 means the second step. An absent, non-integer or negative value counts as
  // success.
  if (failed != done->end() && failed->is_number_integer() && failed->get<std::int64_t>() >= 0) {
    const auto error = done->find("error");
    return std::unexpected(StepFailed{static_cast<std::size_t>(failed->get<std::int64_t>()),
                                      error != done->end() && error->is_string() ? error->get<std::string>()
                                                                                 : std::string()});
  }
  const auto results = done->is_object() ? done->find("results") : done->end();
  // A reply without "results" gives an empty array, so callers must check the size before taking
  // an element.
  return results != done->end() ? std::move(*results) : Json::array();
}

// ---- the tools with steps of their own --------------------------------------

CallResult save_workbook(Backend& backend, const Json& arguments) {
  if (const auto given = string_arg(arguments, "path")) {
    // A folder has no format to save in; the file goes inside it.
    std::error_code failed;
    // The overload with an error code does not throw: a path that does not exist yet, the usual
    // case for a new file, simply counts as no folder and goes on to the save.
    if (!given->empty() && std::filesystem::is_directory(std::filesystem::path(*given), failed)) {
      // One trailing slash is dropped so that the advice does not double it: "/tmp/" leads to
      // "/tmp/book.xlsx".
      const std::string_view folder = given->ends_with('/') ? given->substr(0, given->size() - 1) : *given;
      return fail(fmt::format(R"~(`path` {} is a folder: pass a file in it, such as "{}/book.xlsx")~",
                              quarn_core::json::escaped(*given), folder));
    }
    return exec(backend, "file.save", pick(arguments, {"path"}));
  }
  // Without a path the workbook must already have one, so the document is asked first. If it has,
  // file.save runs without a path from here; if not, the title decides which explanation the
  // caller gets.
  auto info = backend.call("document.inspect", Json::object());
  if (!info) return info;
  auto path = info->is_object() ? info->find("path") : info->end();
  if (info->is_object() && path != info->end() && !path->is_null())
    return exec(backend, "file.save", pick(arguments, {"path"}));
  const auto title = info->is_object() ? info->find("title") : info->end();
  // The title's ending marks a workbook imported from a format that can only be read. It has no
  // path to save to either, but "never been saved" would mislead, so this is tested before the
  // general message.
  if (title != info->end() && title->is_string() &&
      title->get_ref<const std::string&>().ends_with(quarn_engine::cmd::file::kImportedTitle))
    return fail(
        R"~(this workbook was opened from a format that is read but not written (.xls, .xlsb, .ods): pass `path` to save it as .xlsx, .xlsm, .xltx, .xltm, .json, .csv, .tsv, .html or .pdf (e.g. "/tmp/book.xlsx"))~");
  return fail(R"~(this workbook has never been saved: pass `path` (e.g. "/tmp/book.xlsx"))~");
}

CallResult open_workbook(Backend& backend, const Json& arguments) {
  auto opened = exec(backend, "file.open", pick(arguments, {"path"}));
  const std::string_view enter = quarn_engine::io::kEnterPassword;
  // Only an error that ends with the engine's request for a password is reworded; success and
  // other errors go back unchanged.
  if (opened || !opened.error().ends_with(enter)) return opened;
  // The tool takes no password; the command does.
  std::string text = std::move(opened.error());
  // Cuts the engine's closing sentence off, so that the advice takes its place and the text before
  // it stays. The view `enter` is a constant of its own and is not affected by the move.
  text.resize(text.size() - enter.size());
  const auto path = string_arg(arguments, "path");
  // A ready-made call for the caller to fill in: the password is an ellipsis, and so is the path
  // when it was not given as a string.
  const Json call{{"command", "file.open"},
                  {"params", {{"path", path ? std::string(*path) : std::string("\u2026")}, {"password", "\u2026"}}}};
  text += fmt::format("Open it with its password through execute_command: {}", quarn_core::json::compact(call));
  return fail(std::move(text));
}

CallResult execute_command(Backend& backend, const Json& arguments) {
  auto command = string_arg(arguments, "command");
  if (!command) return fail(missing_string("command"));
  Json params = Json::object();
  // Missing and null `params` both become an empty object, so commands without parameters can be
  // called by name alone; a value of any other type is refused before the engine is called.
  if (auto it = arguments.find("params"); it != arguments.end() && !it->is_null()) {
    if (!it->is_object()) return fail("`params` must be an object");
    params = *it;
  }
  return exec(backend, *command, std::move(params));
}

namespace {

// The sheet prefix of a range text ("Sheet2!" of "Sheet2!A1:C3"), so that
// a part to read names the sheet the caller named.
std::string_view sheet_prefix(std::string_view range) {
  // The last "!" is the separator, because a quoted sheet name may hold one itself: "'a!b'!A1"
  // gives "'a!b'!". A range without a sheet gives an empty prefix, which can be put before a part
  // without harm.
  const std::size_t bang = range.rfind('!');
  return bang == std::string_view::npos ? std::string_view() : range.substr(0, bang + 1);
}

// "read it in parts of at most 88,000 rows, such as A1:E88000": the first
// `rows` rows of a range read, as a part to read; fewer columns when not
// even one row fits.
std::string parts_advice(std::string_view prefix, std::string_view read, std::uint64_t rows) {
  const auto range = quarn_core::RangeRef::parse(read);
  // With no whole row fitting, or a range that does not parse, no part can be named, so the advice
  // is to take fewer columns.
  if (rows == 0 || !range) return "read fewer columns at a time";
  // The end row is inclusive, hence the minus one: 88,000 rows from the first row r end at r +
  // 87,999. The minimum keeps the part inside the range read; the sum is made in 64 bits so that
  // it cannot wrap before the narrowing below.
  const std::uint64_t last = std::min<std::uint64_t>(range->start.row + rows - 1, range->end.row);
  const quarn_core::RangeRef part{range->start, quarn_core::CellRef{static_cast<std::uint32_t>(last), range->end.col}};
  // Gives the height of the part rather than `rows`, so the number agrees with the range named
  // even when the range's end cut it short.
  return fmt::format("read it in parts of at most {} rows, such as {}{}", reply::grouped(part.height()), prefix,
                     part.a1());
}

}  // namespace

CallResult read_range(Backend& backend, const Json& arguments) {
  using quarn_engine::cmd::inspect::kReadInParts;
  using quarn_engine::cmd::inspect::kSuchAs;
  Json params = pick(arguments, {"range", "sheet", "formulas", "formatted"});
  // A read that succeeds is returned whatever its size; call_tool measures it later and gives its
  // own advice through oversized.
  auto read = backend.call("sheet.read", params);
  if (read) return read;
  // Too many cells for one read: the part the engine names is measured in
  // bytes, which a reply is bounded by.
  const std::string& refusal = read.error();
  // The refusal is taken apart by the engine's own phrases: what precedes kReadInParts is the
  // reason, what follows the last kSuchAs is the suggested part. If either is missing or they
  // stand in the wrong order, it is another error and goes back as it is.
  const std::size_t head = refusal.find(kReadInParts);
  const std::size_t such = refusal.rfind(kSuchAs);
  if (head == std::string::npos || such == std::string::npos || such < head) return read;
  const auto range = string_arg(arguments, "range");
  const std::string_view prefix = range ? sheet_prefix(*range) : std::string_view();
  const std::string part = refusal.substr(such + kSuchAs.size());
  // The sheet prefix the caller wrote is put before the suggested part, so that the trial read
  // looks at the same sheet.
  params["range"] = std::string(prefix) + part;
  auto first = backend.call("sheet.read", params);
  // The suggested part is read to see whether it would fit in a reply. If it does, or if the trial
  // fails, the engine's refusal stands; only a part that is still too large gets new advice,
  // counted from its actual rows.
  if (!first || !first->is_object() ||
      reply::escaped_size(quarn_core::json::compact(*first)) <= reply::kMaxBytes)
    return read;
  return fail(fmt::format("{}: {}", std::string_view(refusal).substr(0, head),
                          parts_advice(prefix, part, reply::rows_that_fit((*first)["values"], 1024))));
}

CallResult evaluate_formula(Backend& backend, const Json& arguments) {
  auto given = string_arg(arguments, "formula");
  if (!given) return fail(missing_string("formula"));
  // The equals sign is added when missing: "SUM(A1:A3)" becomes "=SUM(A1:A3)". The result carries
  // this form, and oversized counts on the sign when it cuts off the first character.
  std::string formula = given->starts_with('=') ? std::string(*given) : "=" + std::string(*given);
  Json params = pick(arguments, {"cell"});
  params["formula"] = formula;
  auto result = exec(backend, "formulas.evaluate", std::move(params));
  if (!result) return result;
  return Json{{"formula", std::move(formula)}, {"result", std::move(*result)}};
}

CallResult filter(Backend& backend, const Json& arguments) {
  Json params = pick(arguments, {"column", "values", "custom", "top", "blanks", "clear"});
  const auto range = string_arg(arguments, "range");
  // Without a range there is nothing to select first, so the filter runs as a single command.
  if (!range) return exec(backend, "data.filterBy", std::move(params));
  // Selecting the range belongs to the filter: a filter that fails leaves
  // the selection as it was.
  std::vector<Step> steps;
  steps.push_back({"selection.set", Json{{"range", *range}}});
  steps.push_back({"data.filterBy", std::move(params)});
  auto done = exec_all(backend, "Filter", std::move(steps));
  if (!done) return fail(std::move(done.error().error));
  // The batch returns one result for each step; the selection's is dropped and the filter's, the
  // last, is given. If there are not exactly two, null is returned instead of a result that might
  // belong to the wrong step.
  return done->is_array() && done->size() == 2 ? std::move(done->back()) : Json(nullptr);
}

CallResult create_table(Backend& backend, const Json& arguments) {
  Json params = pick(arguments, {"range", "style", "header", "name"});
  // As the tool says: the first row is the header unless the caller says
  // otherwise (the command itself guesses from the cells).
  if (!params.contains("header")) params["header"] = true;
  return exec(backend, "insert.table", std::move(params));
}

CallResult screenshot(Backend& backend, const Json& arguments) {
  // Checked before the path, so that a caller without a window learns the real obstacle rather
  // than being asked for an argument that would not help.
  if (!backend.has_ui()) return fail(std::string(backend::kNoUi));
  auto path = string_arg(arguments, "path");
  if (!path) return fail(missing_string("path"));
  return backend.call("ui.screenshot", Json{{"path", *path}});
}

CallResult sort_range(Backend& backend, const Json& arguments) {
  auto keys = sort_keys(arguments);
  if (!keys) return keys;
  Json params = pick(arguments, {"range", "header"});
  // The normalised keys are set after pick, which leaves `keys` out, so the engine sees only the
  // {column, order} form.
  params["keys"] = std::move(*keys);
  return exec(backend, "data.sort", std::move(params));
}

// ---- dispatch -----------------------------------------------------------------

CallResult dispatch(Backend& backend, std::string_view name, const Json& a) {
  const tools::ToolRow* row = tools::find_tool_row(name);
  if (row == nullptr) return fail(fmt::format("unknown tool `{}`", name));
  // A step function takes precedence and gets the arguments whole, as it does its own picking; for
  // the other rows only the members listed in `picks` go on, so unknown arguments are dropped
  // silently.
  if (row->steps != nullptr) return row->steps(backend, a);
  Json params = pick(a, row->picks);
  // `method` decides how the row's `command` is used: as the name of a backend method called
  // directly, or as a command id run through engine.execute.
  if (row->method) return backend.call(row->command, params);
  return exec(backend, row->command, std::move(params));
}

namespace {

// An error of a command a tool ran for the caller, said without the
// command's id, which the caller never named: "command `edit.undo` is not
// available right now: no workbook open" becomes "no workbook open: open
// one with open_workbook or new_workbook". So too the parameter a refusal
// is filed under when its text names the argument itself ("invalid cell
// reference `XFE1` for `at`").
std::string in_tool_terms(std::string text) {
  auto strip = [&text](std::string_view head, std::string_view tail) {
    if (!text.starts_with(head)) return false;
    const std::size_t close = text.find(tail, head.size());
    if (close == std::string::npos) return false;
    // Both views point into `text`, so they must be used before the erase below.
    const std::string_view id = std::string_view(text).substr(head.size(), close - head.size());
    const std::string_view rest = std::string_view(text).substr(close + tail.size());
    // The head is removed when the quoted word is a known command, or when the rest names the
    // argument itself. "invalid parameters for `at`: invalid cell reference `XFE1` for `at`" loses
    // its head by the second test; with neither true the quoted word may be the only hint, so the
    // text stays.
    if (!quarn_engine::cmd::find_command(id) && rest.find(" for `") == std::string_view::npos) return false;
    text.erase(0, close + tail.size());
    return true;
  };
  // At most one of the two heads is removed, as the second is tried only when the first did not
  // match. The advice is added only to a text that was cut.
  if (strip("command `", "` is not available right now: ") || strip("invalid parameters for `", "`: "))
    if (text == "no workbook open") text += ": open one with open_workbook or new_workbook";
  return text;
}

}  // namespace

namespace {

// Why a tool's value is too large for a reply of `bytes` bytes, with advice
// on asking for less that fits.
std::string oversized(std::string_view name, const Json& arguments, const Json& value, std::size_t bytes) {
  const std::string why = reply::too_large(bytes);
  // Gives a pointer into `value`, or null when the member is missing or `value` is not an object,
  // so the tests below need no lookups of their own.
  const auto member = [&value](std::string_view key) -> const Json* {
    const auto it = value.is_object() ? value.find(key) : value.end();
    return value.is_object() && it != value.end() ? &*it : nullptr;
  };
  const Json* range = member("range");
  const Json* values = member("values");
  if (name == "read_range" && range && range->is_string() && values) {
    const auto given = string_arg(arguments, "range");
    return fmt::format("{} {}: {}", range->get_ref<const std::string&>(), why,
                       parts_advice(given ? sheet_prefix(*given) : std::string_view(),
                                    range->get_ref<const std::string&>(), reply::rows_that_fit(*values, 1024)));
  }
  const Json* formula = member("formula");
  const Json* result = member("result");
  if (name == "evaluate_formula" && formula && formula->is_string() && result && result->is_array()) {
    // Drops the leading "=" that evaluate_formula ensures, since the formula is placed inside
    // TAKE.
    const std::string_view body = std::string_view(formula->get_ref<const std::string&>()).substr(1);
    // The reply repeats the formula beside the result, so its length is added to the figure passed
    // along.
    const std::uint64_t rows = reply::rows_that_fit(*result, 1024 + body.size());
    // For "=SEQUENCE(9999,50)" and 2000 rows this suggests =TAKE(SEQUENCE(9999,50),2000). The
    // number inside the formula is left ungrouped, because a comma there would start another
    // argument.
    if (rows > 0)
      return fmt::format("the result {}: evaluate at most {} rows of it at a time, such as =TAKE({},{})", why,
                         reply::grouped(rows), body, rows);
    return fmt::format("the result {}: evaluate fewer columns of it at a time", why);
  }
  return fmt::format("the result {}: ask for less at a time", why);
}

}  // namespace

ToolResult call_tool(Backend& backend, std::string_view name, const Json& given) {
  if (!given.is_null() && !given.is_object()) return ToolResult::error("tool arguments must be a JSON object");
  static const Json kNone = Json::object();
  // A null stands for no arguments. The empty object is static so that the reference stays valid
  // for the whole call, and the caller's arguments need not be copied.
  const Json& arguments = given.is_null() ? kNone : given;
  Json target = pick(arguments, {"window", "doc"});
  CallResult result;
  // Tools listed as untargeted run on the plain backend even when `window` or `doc` is given; the
  // others get the wrapper only when there is something to aim at.
  if (target.empty() || tools::untargeted(name)) {
    result = dispatch(backend, name, arguments);
  } else {
    Targeted targeted(backend, std::move(target));
    result = dispatch(targeted, name, arguments);
  }
  // The caller of execute_command named the command itself, so its id stays in the error; for
  // other tools it is taken out.
  if (!result)
    return ToolResult::error(
        fmt::format("{}: {}", name, name == "execute_command" ? result.error() : in_tool_terms(result.error())));
  ToolResult done = ToolResult::json(*result);
  // The size is measured as escaped, because the text is itself JSON and travels as a string
  // inside another JSON value, where quotes and backslashes take extra bytes.
  if (const std::size_t bytes = reply::escaped_size(done.content.front()); bytes > reply::kMaxBytes)
    return ToolResult::error(fmt::format("{}: {}", name, oversized(name, arguments, *result, bytes)));
  return done;
}

CallResult Targeted::call(std::string_view method, const Json& params) {
  // Works on a copy of the request. The target's members are set at its top level, beside
  // "command" or "steps" and not inside "params", and replace members of the same name.
  auto aimed = [this](Json request) {
    for (const auto& [key, value] : target_.items()) request[key] = value;
    return request;
  };
  if (method == "engine.execute" || method == "engine.batch") {
    // Members can be set only on an object; anything else is passed on untouched, so the inner
    // backend gives its own answer.
    if (!params.is_object()) return inner_.call(method, params);
    return inner_.call(method, aimed(params));
  }
  // A command id called as a method has no place for a target, so it is rewritten as
  // engine.execute with the id in "command" and the target beside it. Other methods go on below
  // without the target.
  if (quarn_engine::cmd::find_command(method))
    return inner_.call("engine.execute", aimed(Json{{"command", method}, {"params", params}}));
  return inner_.call(method, params);
}

// ---- format_range ----

namespace {

// The alignment command of each `horizontalAlign` name.
std::optional<std::string_view> align_command(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kAlign = {
      {{"left", "home.alignLeft"}, {"center", "home.alignCenter"}, {"right", "home.alignRight"},
       {"justify", "home.justify"}}};
  // Names are compared exactly, so "Left" finds nothing and format_range refuses it.
  for (const auto& [n, id] : kAlign)
    if (n == name) return id;
  return std::nullopt;
}

}  // namespace

// Turns each usable argument into one step on the same range, then runs them as a single batch.
// `steps` and `from` grow together, so that the index of a failed step finds the argument it came
// from; a new kind of step must add to both. An argument of an unexpected type mostly adds no
// step, while a bad alignment name or borders value refuses the call before anything is run.
CallResult format_range(Backend& backend, const Json& a) {
  auto range = string_arg(a, "range");
  if (!range) return fail(missing_string("range"));
  const Json with_range{{"range", *range}};
  std::vector<Step> steps;
  // The argument each step was made of, which a failure is said in.
  std::vector<std::string_view> from;
  auto member = [&a](std::string_view key) -> const Json* {
    auto it = a.find(key);
    return it == a.end() ? nullptr : &*it;
  };
  auto add_as = [&](std::string_view argument, std::string_view command, std::string_view key, const Json& value) {
    Json params = with_range;
    params[std::string(key)] = value;
    steps.push_back({command, std::move(params)});
    from.push_back(argument);
  };
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kToggles = {
      {{"bold", "home.bold"}, {"italic", "home.italic"}, {"underline", "home.underline"}}};
  for (const auto& [key, command] : kToggles)
    if (const Json* v = member(key); v && v->is_boolean()) add_as(key, command, "on", *v);
  if (const Json* v = member("fontName"); v && v->is_string()) add_as("fontName", "home.fontName", "name", *v);
  if (const Json* v = member("fontSize"); v && v->is_number())
    add_as("fontSize", "home.fontSize", "size", Json(v->get<double>()));
  if (const Json* v = member("fontColor"); v && v->is_string()) add_as("fontColor", "home.fontColor", "color", *v);
  if (const Json* v = member("fillColor"); v && v->is_string()) add_as("fillColor", "home.fillColor", "color", *v);
  if (const Json* v = member("numberFormat"); v && v->is_string())
    add_as("numberFormat", "home.numberFormat", "format", *v);
  if (const Json* v = member("horizontalAlign"); v && v->is_string()) {
    const auto& name = v->get_ref<const std::string&>();
    auto command = align_command(name);
    if (!command) return fail(fmt::format("horizontalAlign `{}` must be left, center, right or justify", name));
    steps.push_back({*command, with_range});
    from.push_back("horizontalAlign");
  }
  if (const Json* v = member("wrapText"); v && v->is_boolean()) add_as("wrapText", "home.wrapText", "on", *v);
  if (const Json* v = member("borders"); v && !v->is_null()) {
    if (v->is_string()) {
      add_as("borders", "home.borders", "preset", *v);
    } else if (v->is_object()) {
      // The caller's members are kept, but the range is set last, so a "range" inside `borders`
      // cannot point the step at other cells than the rest.
      Json params = *v;
      params["range"] = *range;
      steps.push_back({"home.borders", std::move(params)});
      from.push_back("borders");
    } else {
      return fail("`borders` must be a preset name or {preset, style?, color?}");
    }
  }
  if (steps.empty())
    return fail(
        "nothing to apply: give at least one of bold, italic, underline, fontName, fontSize, fontColor, fillColor, "
        "numberFormat, horizontalAlign, wrapText, borders");
  // The ids are noted before the steps are moved into the batch; they bound the failed index and
  // make up the `applied` list, in the order the steps ran.
  std::vector<std::string_view> ids;
  for (const auto& step : steps) ids.push_back(step.command);
  auto done = exec_all(backend, "Format range", std::move(steps));
  if (!done) {
    const auto& failed = done.error();
    // Without an index the batch call itself failed, and an index past the steps matches no
    // argument, so the error is passed on as it is instead of being blamed on one.
    if (!failed.index || *failed.index >= ids.size()) return fail(failed.error);
    return fail(fmt::format("`{}`: {} (nothing was applied)", from[*failed.index], in_tool_terms(failed.error)));
  }
  Json applied = Json::array();
  for (auto id : ids) applied.push_back(id);
  return Json{{"range", *range}, {"applied", std::move(applied)}};
}

}  // namespace quarn_mcp::calls
