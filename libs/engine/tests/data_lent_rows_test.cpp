// Sorting and removing duplicates move the rows of the document's version
// in place when nothing else holds it: the version before keeps only what
// gives its rows back (its undo step holds that), and undo, redo (also
// among subtotals, which copy), undo groups and failures give back exactly
// the workbooks the copying path gives.

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/try.h"
#include "core/value.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "model/cell.h"
#include "model/document.h"
#include "model/features/comment.h"
#include "model/features/filter.h"
#include "model/features/table.h"
#include "model/sheet.h"
#include "model/store.h"
#include "model/workbook.h"

#include "session_support.h"

namespace quarn_engine::testing {
namespace data_lent_rows_test {
namespace {

using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_model::Cell;
using quarn_model::Formula;
using quarn_model::Sheet;
namespace features = quarn_model::features;

// Rows over many bands of the cell store (64 rows each), the last one part
// filled; the key repeats every 613 rows, so there are duplicates to remove.
constexpr std::uint32_t kRows = 1000;

RangeRef R(std::string_view a1) { return *RangeRef::parse(a1); }
std::string text(const Session& s) { return quarn_model::document::write_text(*s.active_doc()->workbook); }
// Nothing for equal texts, else both around where they first differ.
std::string difference(const std::string& a, const std::string& b) {
  if (a == b) return "";
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  const std::size_t from = at > 80 ? at - 80 : 0;
  return "at " + std::to_string(at) + ": " + a.substr(from, 200) + "\n  vs: " + b.substr(from, 200);
}

// ValuesAsRead: Values stored as a file reader stores them, each band
// keeping its rows' columns once.
enum class Look { List, Table, Ragged, Values, ValuesAsRead };

// A list A1:D1001 under a header row: a repeating number key, a text, a
// formula on its own row and a formatted number; a formula beside each row
// (G) and one over the whole key column (F1); notes, links, row heights,
// hidden rows and a filter on some rows. Values has numbers for formulas
// and nothing beside the list.
Workbook list(Look look) {
  const bool as_read = look == Look::ValuesAsRead;
  if (as_read) look = Look::Values;
  Workbook wb;
  Sheet& sh = *wb.sheet_mut(0);
  quarn_model::style::Style bold;
  bold.font.bold = true;
  const auto styled = wb.styles.intern(bold);
  const char* heads[] = {"key", "name", "double", "fmt"};
  for (std::uint32_t c = 0; c < 4; ++c) sh.set_value(0, c, Value::text(heads[c]));
  const auto formula = [&](std::string text, double value) {
    return look == Look::Values ? Cell(Value::number(value)) : Cell::with_formula(Formula::make(text));
  };
  if (look != Look::Values) sh.set_cell(0, 5, formula("SUM(A2:A1001)", 0));
  for (std::uint32_t r = 1; r <= kRows; ++r) {
    const std::string row = std::to_string(r + 1);
    sh.set_value(r, 0, Value::number(static_cast<double>((r * 7919) % 613)));
    if (look != Look::Ragged || r % 5 != 0) sh.set_value(r, 1, Value::text("n" + std::to_string(r % 97)));
    sh.set_cell(r, 2, formula("A" + row + "*2", r * 2.0));
    sh.set_cell(r, 3, Cell(Value::number(r), r % 3 == 0 ? styled : 0));
    if (look != Look::Values) sh.set_cell(r, 6, formula("A" + row + "+1", r + 1.0));
  }
  features::Comment note;
  note.text = "row 10";
  sh.comments[CellRef{9, 1}] = note;
  sh.hyperlinks[CellRef{20, 0}] = features::Hyperlink{"https://example.com", std::nullopt, true};
  sh.rows.edit(30)->size = 40;
  sh.rows.edit(30)->custom = true;
  sh.rows.edit(44)->hidden = true;
  if (look == Look::Table) {
    features::Table t;
    t.name = "List";
    t.range = R("A1:D1001");
    for (const char* h : heads) {
      features::TableColumn column;
      column.name = h;
      t.columns.push_back(column);
    }
    sh.tables = {t};
  } else {
    sh.autofilter = features::AutoFilter{R("A1:D1001"), {}};
  }
  if (as_read) {
    quarn_model::CellStore read;
    quarn_model::StoreBuilder cells(read);
    for (const auto [pos, cell] : sh.cells.iter()) cells.set(pos.row, pos.col, cell);
    cells.flush();
    sh.cells = std::move(read);
  }
  return wb;
}

const Json kSort{{"range", "A1:D1001"},
                 {"header", true},
                 {"keys", {{{"column", "A"}}, {{"column", "B"}, {"order", "desc"}}}}};
const Json kSortByName{{"range", "A1:D1001"},
                       {"header", true},
                       {"keys", {{{"column", "B"}}, {{"column", "D"}, {"order", "desc"}}}}};
const Json kDedupe{{"range", "A1:D1001"}, {"header", true}, {"columns", {"A"}}};
const Json kSubtotal{{"range", "A1:D1001"}, {"header", true}, {"groupBy", "A"}, {"function", "sum"}, {"columns", {"D"}}};

struct Step {
  const char* id;
  Json params;
  bool lends = true;  // rows are moved in place (a subtotal inserts rows and copies)
};

struct Case {
  const char* name;
  Look look;
  std::vector<Step> steps;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> kCases = {
      {"sort", Look::List, {{"data.sort", kSort}}},
      {"sort values", Look::Values, {{"data.sort", kSort}}},
      {"remove duplicate values", Look::Values, {{"data.removeDuplicates", kDedupe}}},
      {"sort values as read", Look::ValuesAsRead, {{"data.sort", kSort}}},
      {"remove duplicate values as read", Look::ValuesAsRead, {{"data.removeDuplicates", kDedupe}}},
      {"sort ragged rows", Look::Ragged, {{"data.sort", kSort}}},
      {"sort a table's rows", Look::Table, {{"data.sort", {{"range", "A2:D1001"}, {"header", false}, {"keys", {{{"column", "B"}}}}}}}},
      {"remove duplicates", Look::List, {{"data.removeDuplicates", kDedupe}}},
      {"remove duplicates in a table", Look::Table, {{"data.removeDuplicates", kDedupe}}},
      {"sort, remove duplicates, sort", Look::List,
       {{"data.sort", kSort}, {"data.removeDuplicates", kDedupe}, {"data.sort", kSortByName}}},
      {"sort, subtotal, sort again", Look::List,
       {{"data.sort", kSort}, {"data.subtotal", kSubtotal, false}, {"data.sort", kSortByName}}},
  };
  return kCases;
}

// Every step gives what the copying path gives and leaves an undo step
// whose version before lent its rows, costing less than the rows (a sort of
// values a small part of them: what stays is what the moved rows cannot
// give back, the cells beside them, formulas as they were, rows removed);
// undo,
// redo and undo again give back each version byte for byte, and undoing
// back to the opened version leaves the document clean.
TEST(LentRows, UndoAndRedoGiveBackEveryVersion) {
  for (const Case& c : cases()) {
    auto lent = open(list(c.look));
    auto copied = open(list(c.look));
    std::vector<std::string> versions{text(*lent)};
    for (const Step& step : c.steps) {
      // A second holder of the version keeps the copying path.
      const WorkbookRef hold = copied->active_doc()->workbook;
      ok(*copied, step.id, step.params);
      ok(*lent, step.id, step.params);
      ASSERT_EQ(difference(text(*lent), text(*copied)), "") << c.name;
      const DocState& d = *lent->active_doc();
      ASSERT_EQ(d.undo.back().lent != nullptr, step.lends) << c.name << ", " << step.id;
      EXPECT_FALSE(copied->active_doc()->undo.back().lent) << c.name;
      const std::uint64_t bytes = d.undo.back().bytes, copy_bytes = copied->active_doc()->undo.back().bytes;
      const bool sorted_values =
          (c.look == Look::Values || c.look == Look::ValuesAsRead) && std::string_view(step.id) == "data.sort";
      if (step.lends) {
        EXPECT_LT(bytes * (sorted_values ? 10 : 1), copy_bytes) << c.name;
      }
      versions.push_back(text(*lent));
      ASSERT_EQ(d.undo.size(), versions.size() - 1) << c.name;
    }
    for (int pass = 0; pass < 2; ++pass) {
      for (std::size_t k = versions.size() - 1; k-- > 0;) {
        ok(*lent, "edit.undo");
        ASSERT_EQ(difference(text(*lent), versions[k]), "") << c.name << ", pass " << pass << ", undone to " << k;
      }
      EXPECT_FALSE(lent->active_doc()->dirty()) << c.name;
      for (std::size_t k = 1; k < versions.size(); ++k) {
        ok(*lent, "edit.redo");
        ASSERT_EQ(difference(text(*lent), versions[k]), "") << c.name << ", redone to " << k;
      }
    }
  }
}

// Several commands as one undo step (the first sees its version held by
// the group, the later ones lend): one undo gives back the start, one redo
// the end.
TEST(LentRows, UndoGroupsGiveBackTheirStart) {
  auto s = open(list(Look::List));
  const std::string start = text(*s);
  auto done = s->execute_headless_all(std::nullopt, "Tidy",
                                      {{"data.sort", kSort}, {"data.removeDuplicates", kDedupe}, {"data.sort", kSortByName}});
  ASSERT_TRUE(done);
  const std::string end = text(*s);
  EXPECT_NE(end, start);
  ASSERT_EQ(s->active_doc()->undo.size(), 1u);
  ok(*s, "edit.undo");
  EXPECT_EQ(difference(text(*s), start), "");
  ok(*s, "edit.redo");
  EXPECT_EQ(difference(text(*s), end), "");
  // A failing step rolls the whole group back.
  auto failed = s->execute_headless_all(std::nullopt, "Broken", {{"data.sort", kSort}, {"no.such", Json::object()}});
  EXPECT_FALSE(failed);
  EXPECT_EQ(difference(text(*s), end), "");
}

// Rows lent to an edit that fails, or breaks down before or after it
// commits, come back: the document is left as it was.
Result<Json> lend_then(Session& session, const Json& params) {
  const std::string how = params.value("then", "");
  std::vector<std::uint32_t> from(kRows);
  for (std::uint32_t i = 0; i < kRows; ++i) from[i] = kRows - i;
  auto r = tx::edit(session, [&](tx::Ctx& ctx) -> Result<void> {
    ctx.move_rows(0, 1, from, 0, 3, {});
    ctx.full_recalc = true;
    if (how == "fail") return std::unexpected(EngineError::message("no"));
    if (how == "throw") throw std::runtime_error("inside");
    return {};
  });
  if (how == "throw after") throw std::runtime_error("after");
  QUARN_TRY(r);
  return Json(nullptr);
}
const CommandSpec kLend = spec("test.lend", "Lend", lend_then);

TEST(LentRows, FailuresLeaveTheDocumentAsItWas) {
  auto s = open(list(Look::List));
  const std::string start = text(*s);
  for (const char* how : {"fail", "throw", "throw after"}) {
    const WorkbookRef before = s->active_doc()->workbook;
    EXPECT_FALSE(s->execute_spec(kLend, {{"then", how}})) << how;
    EXPECT_EQ(s->active_doc()->workbook, before) << how;
    EXPECT_EQ(difference(text(*s), start), "") << how;
    EXPECT_TRUE(s->active_doc()->undo.empty()) << how;
  }
  ASSERT_TRUE(s->execute_spec(kLend, Json::object()));
  EXPECT_TRUE(s->active_doc()->undo.back().lent);
  ok(*s, "edit.undo");
  EXPECT_EQ(difference(text(*s), start), "");
}

}  // namespace
}  // namespace data_lent_rows_test
}  // namespace quarn_engine::testing
