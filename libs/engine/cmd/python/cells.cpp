/*
 * Carries out the two Python cell commands. Each finds its target cell, reads the Python code
 * already there, settles the return kind and hands both old and new code to `store`, the one place
 * that writes. The old code has to be read before the write, because `store` compares against it
 * to decide whether the cached result lives on. The reply's value is read back after the write.
 */
#include "engine/cmd/python/cells.h"

#include <string>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/addr.h"
#include "core/try.h"
#include "core/unicode.h"
#include "core/value.h"
#include "engine/base/display.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "model/cell.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::python {

namespace {

namespace unicode = quarn_core::unicode;
using quarn_core::CellRef;
using quarn_core::Value;
using quarn_model::cell::Cell;
using quarn_model::sheet::Sheet;

struct Target {
  std::size_t sheet = 0;
  CellRef at;
};

// Resolves the sheet first, since the `cell` parameter is read against it. Without `cell` the
// active cell's position is used, also when the parameters name another sheet.
Result<Target> target(const Session& session, const Json& params) {
  auto sheet = params::target_sheet(session, params);
  QUARN_TRY(sheet);
  auto given = params::cell_param_on(session, params, "cell", *sheet);
  QUARN_TRY(given);
  const DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  return Target{*sheet, *given ? **given : doc->selection.active};
}

// Reads the document as it is at the call, so handlers call it last. A missing document or sheet
// gives the JSON of an empty value.
Json value_at(const Session& session, const Target& t) {
  const DocState* doc = session.active_doc();
  const Sheet* s = doc != nullptr ? doc->workbook->sheet(t.sheet) : nullptr;
  return display::value_json(s != nullptr ? s->value(t.at.row, t.at.col) : Value());
}

}  // namespace

// An absent mode is a success holding nothing, which leaves the default to the caller: `set` keeps
// the present kind, `output` flips it. Other text or another JSON type is an error under the
// command's `id`.
Result<std::optional<bool>> output_mode(std::string_view id, const Json& params, std::string_view key) {
  const Json* v = params::member(params, key);
  if (v == nullptr || v->is_null()) return std::optional<bool>();
  if (!v->is_string()) return std::unexpected(bad(id, fmt::format("`{}` is `object` or `value`", key)));
  const std::string& text = v->get_ref<const std::string&>();
  if (unicode::eq_ignore_ascii_case(text, "object")) return std::optional<bool>(true);
  if (unicode::eq_ignore_ascii_case(text, "value")) return std::optional<bool>(false);
  return std::unexpected(bad(id, fmt::format("`{}` is `object` or `value`, not `{}`", key, text)));
}

Result<std::optional<PyCode>> existing(const Session& session, std::size_t sheet, std::uint32_t row,
                                       std::uint32_t col) {
  const DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  const Sheet* s = doc->workbook->sheet(sheet);
  const Cell* c = s != nullptr ? s->cell(row, col) : nullptr;
  if (c == nullptr || !c->py) return std::optional<PyCode>();
  // A copy, so it stays usable after the transaction replaces the cell.
  return std::optional<PyCode>(*c->py);
}

// Runs all its checks before the transaction opens, so refused code leaves the sheet as it was.
Result<void> store(Session& session, std::string_view id, std::size_t sheet, std::uint32_t row, std::uint32_t col,
                   PyCode code, const std::optional<PyCode>& before) {
  if (!code.fits())
    return std::unexpected(bad(id, fmt::format("the code doesn't fit in one cell: written as PY(\u2026) it would be "
                                               "longer than the file format's formula limit of {} characters",
                                               "8,192")));
  const DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  const CellRef at{row, col};
  if (const Sheet* s = doc->workbook->sheet(sheet)) {
    // Only the header row within the table's columns is closed: for a table on B2:D10 with a
    // header, C2 is refused while E2 and C3 are allowed.
    for (const auto& t : s->tables)
      if (t.header_row && row == t.range.start.row && col >= t.range.start.col && col <= t.range.end.col)
        return std::unexpected(EngineError::message(
            fmt::format("{} is a table header; Python cells can't go in a table's header row", at.a1())));
  }
  // The cached result belongs to this very code and kind.
  const bool keep = before && before->code == code.code && before->object == code.object;
  if (keep) {
    // Output and stale mark are settled here in either case, so whatever the caller left in those
    // fields doesn't count.
    code.output = before->output;
    code.stale = before->stale;
  } else {
    code.output.reset();
    code.stale = false;
  }
  return tx::edit_sheet(session, sheet, [&](tx::Ctx& ctx, tx::Sheet& sh) -> Result<void> {
    const Cell* old = sh.cell(row, col);
    // The shown value follows the same rule as the cached output: kept with it, otherwise
    // #BLOCKED!. It is copied out of the old cell before `set_cell` replaces that cell.
    Value value = keep ? (old != nullptr ? old->value : Value()) : Value::error(quarn_core::CellError::Blocked);
    // Starts from a new cell and carries over only the style, so other content of the old cell
    // goes.
    Cell cell(std::move(value), sh.style_id(row, col));
    // Moves `code` out of the enclosing function, so this body can run only once per call.
    cell.py = quarn_model::cell::PyCodeRef::make(std::move(code));
    sh.set_cell(row, col, std::move(cell));
    ctx.touch(sheet, at);
    return {};
  });
}

// Checks every parameter before building the code, so a bad one changes nothing.
Result<Json> set(Session& session, const Json& params) {
  auto t = target(session, params);
  QUARN_TRY(t);
  const Json* given = params::member(params, "code");
  if (given == nullptr) return std::unexpected(bad("python.set", "missing `code`"));
  if (!given->is_string()) return std::unexpected(bad("python.set", "`code` must be text"));
  auto mode = output_mode("python.set", params, "output");
  QUARN_TRY(mode);
  auto before = existing(session, t->sheet, t->at.row, t->at.col);
  QUARN_TRY(before);

  PyCode code = PyCode::make(given->get_ref<const std::string&>());
  // An explicit `output` wins, then the kind the cell already has, then `value`. New code for an
  // `object` cell thus stays `object` unless told otherwise.
  code.object = mode->value_or(*before ? (*before)->object : false);
  if (auto r = store(session, "python.set", t->sheet, t->at.row, t->at.col, std::move(code), *before); !r)
    return std::unexpected(r.error());
  return Json{{"cell", t->at.a1()}, {"value", value_at(session, *t)}};
}

Result<Json> output(Session& session, const Json& params) {
  auto t = target(session, params);
  QUARN_TRY(t);
  auto before = existing(session, t->sheet, t->at.row, t->at.col);
  QUARN_TRY(before);
  if (!*before)
    return std::unexpected(EngineError::message(
        fmt::format("{} isn't a Python cell, so it has no Python output to change", t->at.a1())));
  auto mode = output_mode("python.output", params, "mode");
  QUARN_TRY(mode);
  const bool object = mode->value_or(!(*before)->object);
  // Asking for the kind the cell already has makes no edit and keeps the cached result. Past this
  // test the kinds differ, so `store` always drops the old result.
  if (object != (*before)->object) {
    PyCode code;
    code.code = (*before)->code;
    code.object = object;
    if (auto r = store(session, "python.output", t->sheet, t->at.row, t->at.col, std::move(code), *before); !r)
      return std::unexpected(r.error());
  }
  // Reports the kind in force, changed or not.
  return Json{{"cell", t->at.a1()}, {"output", object ? "object" : "value"}, {"value", value_at(session, *t)}};
}

}  // namespace quarn_engine::cmd::python
