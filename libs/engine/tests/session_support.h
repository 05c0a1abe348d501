#pragma once
// Test commands run through Session::execute_spec, and small helpers.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "core/try.h"
#include "core/value.h"
#include "engine/command.h"
#include "engine/session.h"
#include "model/style/style.h"
#include "model/workbook.h"

namespace quarn_engine::testing {

using quarn_core::Value;
using quarn_model::Workbook;

// Writes `value` (a number) into A1 of the active sheet, or at `row`, through
// a copy of the workbook, as a document-changing command does.
inline Result<Json> write_cell(Session& s, const Json& p) {
  auto d = s.doc();
  QUARN_TRY(d);
  const auto v = p.find("value");
  if (v == p.end() || !v->is_number()) return std::unexpected(error::bad("test.write", "missing `value`"));
  Workbook wb = (*d)->workbook->clone();
  const auto row = p.value("row", 0u);
  wb.sheet_mut(0)->set_value(row, 0, Value::number(v->get<double>()));
  (*d)->workbook = std::make_shared<Workbook>(std::move(wb));
  (*d)->selection = Selection::at(row, 0);
  return Json{{"ok", true}};
}

// Changes the workbook, then breaks down halfway through.
inline Result<Json> write_then_throw(Session& s, const Json& p) {
  (void)write_cell(s, Json{{"value", 1}});
  s.doc().value()->selection = Selection::at(9, 9);
  s.doc().value()->undo.clear();
  (void)p;
  throw std::runtime_error("boom");
}

inline Result<Json> no_op(Session&, const Json& p) { return Json{{"seen", p}}; }

inline Result<Json> fail_with_group(Session& s, const Json&) {
  (void)s.group_begin("Inner");
  return std::unexpected(EngineError::message("nope"));
}

inline CommandSpec spec(std::string_view id, std::string_view label, cmd::Handler h, bool recorded = true,
                        bool undoable = true) {
  CommandSpec c;
  c.id = id;
  c.label = label;
  c.available = cmd::has_doc;
  c.handler = h;
  c.recorded = recorded;
  c.undoable = undoable;
  return c;
}

inline const CommandSpec kWrite = spec("cell.write", "Write\u2026", write_cell);
inline const CommandSpec kThrow = spec("test.throw", "Throw", write_then_throw);
inline const CommandSpec kQueryThrow = spec("test.queryThrow", "Query", write_then_throw, false, false);
inline const CommandSpec kNoOp = spec("test.noop", "Nothing", no_op);
inline const CommandSpec kFailGroup = spec("test.failGroup", "Fail", fail_with_group);

inline double a1(const DocState& d, std::uint32_t row = 0) {
  return d.workbook->sheet(0)->value(row, 0).as_number();
}

// The id of a format with this number-format code, interned in `wb`.
inline quarn_model::style::StyleId format(Workbook& wb, std::string_view code) {
  quarn_model::style::Style s;
  s.num_fmt = quarn_model::NumFmt(code);
  return wb.styles.intern(s);
}

// A paused macro run holding one document, where it lets only the command
// `allowed` run.
class FakeDebugger : public session::Debugger {
 public:
  FakeDebugger(std::uint64_t doc, std::string allowed) : doc_(doc), allowed_(std::move(allowed)) {}
  bool holds(std::uint64_t doc) const override { return doc == doc_; }
  bool step_running() const override { return false; }
  bool runs_while_locked(std::string_view id) const override { return id == allowed_; }
  bool ended(const Session&) const override { return false; }
  std::optional<std::uint64_t> group() const override { return std::nullopt; }

 private:
  std::uint64_t doc_;
  std::string allowed_;
};

// A session whose one document is `wb`, titled Book1.
inline std::unique_ptr<Session> open(Workbook wb = Workbook()) {
  auto s = std::make_unique<Session>();
  s->add_document(DocState(std::move(wb), std::nullopt, "Book1", session::Trust::Local));
  return s;
}

// A command run as scripts run it, expected to succeed: its result.
inline Json ok(Session& s, std::string_view id, Json params = Json::object()) {
  auto r = s.execute_headless(id, std::move(params));
  EXPECT_TRUE(r) << id << ": " << (r ? "" : r.error().to_string());
  return r ? *r : Json();
}

// A command run as scripts run it, expected to fail: its error.
inline EngineError fail(Session& s, std::string_view id, Json params = Json::object()) {
  auto r = s.execute_headless(id, std::move(params));
  EXPECT_FALSE(r) << id << " succeeded with " << (r ? r->dump() : "");
  return r ? EngineError::message("") : r.error();
}

}  // namespace quarn_engine::testing
