/*
 * Lets formulas be evaluated against an in-memory workbook and the results compared as short
 * strings. eval_text parses the text, wraps the workbook in a BookHost and passes both to the
 * evaluator, which reads cells, ranges and spills back through the host's overrides. render then
 * flattens the resulting value, calling itself for array elements. The host also counts some
 * callbacks, so a test that owns one can inspect them afterwards.
 */
#pragma once
// A small host over a workbook built in code, and a compact rendering of
// values for expectations.

#include <string>

#include "calc/eval/host.h"
#include "core/numtext.h"
#include "formula/parser.h"
#include "model/workbook.h"

namespace quarn_calc::eval::testing {

class BookHost : public Host {
 public:
  // Keeps a reference, not a copy, so the workbook must outlive the host.
  explicit BookHost(const quarn_model::Workbook& wb) : wb_(wb) {}
  const Workbook& workbook() override { return wb_; }
  Value cell_value(std::size_t sheet, uint32_t row, uint32_t col) override {
    const auto* s = wb_.sheet(sheet);
    return s ? s->value(row, col) : Value();
  }
  // The clock and the random source are constants, so volatile formulas give repeatable results.
  double now_serial() override { return 46000.5; }
  double random() override { return 0.25; }
  void note_volatile() override { ++volatile_notes; }
  std::optional<RangeRef> spill_range(std::size_t sheet, uint32_t row, uint32_t col) override {
    const auto* s = wb_.sheet(sheet);
    if (!s) return std::nullopt;
    auto it = s->spill_ranges.find(CellRef{row, col});
    if (it == s->spill_ranges.end()) return std::nullopt;
    return it->second;
  }
  // Dense read: every position in the range yields an entry, and a missing sheet gives default
  // values rather than a shorter vector.
  std::vector<Value> range_values(std::size_t sheet, const RangeRef& r) override {
    std::vector<Value> out;
    for (CellRef c : r.iter()) out.push_back(cell_value(sheet, c.row, c.col));
    return out;
  }
  std::optional<RangeRef> used_range(std::size_t sheet) override {
    const auto* s = wb_.sheet(sheet);
    return s ? s->used_range() : std::nullopt;
  }
  bool visit_range(std::size_t sheet, const RangeRef& r,
                   quarn_formula::ast::FnRef<bool(const Value&)> visitor) override {
    const auto* s = wb_.sheet(sheet);
    // False means the visitor was never called. Stopping early still returns true, as does a range
    // with no stored cells.
    if (!s || !sparse_visits) return false;
    for (const auto& item : s->cells.iter_range(r))
      if (!visitor(item.cell.value)) break;
    return true;
  }
  std::optional<std::uintptr_t> stack_top() override { return std::nullopt; }
  void stack_exhausted() override { ++exhausted; }

  int volatile_notes = 0;
  int exhausted = 0;
  // Clear this to make visit_range decline, even for a sheet that exists.
  bool sparse_visits = true;

 private:
  const quarn_model::Workbook& wb_;
};

// 1, "x", TRUE, #N/A, {1,2;3,4}; (empty) for Empty.
inline std::string render(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Empty:
      return "(empty)";
    case Value::Kind::Number:
      return quarn_core::numtext::number_to_text(v.as_number());
    case Value::Kind::Text:
      // The quotes keep the text "1" distinct from the number 1.
      return "\"" + std::string(v.as_text()) + "\"";
    case Value::Kind::Bool:
      return v.as_bool() ? "TRUE" : "FALSE";
    case Value::Kind::Error:
      return std::string(quarn_core::value::error_text(v.as_error()));
    case Value::Kind::Array: {
      const Array& a = v.as_array();
      std::string s = "{";
      for (std::size_t r = 0; r < a.rows(); ++r) {
        if (r) s += ";";
        for (std::size_t c = 0; c < a.cols(); ++c) {
          if (c) s += ",";
          const Value* e = a.at(r, c);
          s += e ? render(*e) : "?";
        }
      }
      return s + "}";
    }
  }
  return "?";
}

// The value of a formula text at a cell; "(parse)" when it does not parse.
inline std::string eval_text(const quarn_model::Workbook& wb, std::string_view text, std::size_t sheet = 0,
                             uint32_t row = 0, uint32_t col = 0) {
  auto e = quarn_formula::parser::parse_top(text, false, false);
  if (!e) return "(parse)";
  // The host lives for this call only, so its counters are lost; build a BookHost directly to
  // check them.
  BookHost host(wb);
  return render(evaluate_value(host, sheet, row, col, *e));
}

}  // namespace quarn_calc::eval::testing
