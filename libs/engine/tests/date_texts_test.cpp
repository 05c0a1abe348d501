// A date given as text to a command (a filter's operand, a rule's value,
// Goal Seek's target, a criterion, a validation bound, a Solver constraint
// or target, a text cell under Paste Special's arithmetic, a field of
// imported delimited text) means the date the workbook's own date cells
// hold, in the 1904 date system as in the 1900 one.

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/addr.h"
#include "core/date.h"
#include "core/value.h"
#include "engine/base/cf.h"
#include "engine/session.h"
#include "model/sheet.h"
#include "model/workbook.h"

#include "session_support.h"

namespace quarn_engine::testing {
namespace date_texts_test {
namespace {

using quarn_core::DateSystem;

// A1 "When", then A2:A4 the dates 2020-01-01, 2020-01-02 and 2020-01-03 in
// the date system `ds`.
std::unique_ptr<Session> dated(DateSystem ds) {
  // The cells hold bare serial numbers, computed for `ds`. The same day differs by 1462 between
  // the systems: 2020-01-01 is 43831 in the 1900 system and 42369 in the 1904 one. A text read in
  // the wrong system therefore matches none of the three cells.
  Workbook wb;
  wb.date_system = ds;
  auto* sheet = wb.sheet_mut(0);
  sheet->set_value(0, 0, Value::text("When"));
  for (std::uint32_t day = 1; day <= 3; ++day)
    sheet->set_value(day, 0, Value::number(*quarn_core::date::serial_from_ymd(ds, 2020, 1, day)));
  return open(std::move(wb));
}

Value value_at(const Session& s, std::string_view a1) {
  const auto c = *quarn_core::CellRef::parse(a1);
  return s.active_doc()->workbook->sheet(0)->value(c.row, c.col);
}

// For each of A2:A4, 1 when the row shows, else 0.
std::string shown_rows(const Session& s) {
  std::string out;
  for (std::uint32_t r = 1; r <= 3; ++r) out += s.active_doc()->workbook->sheet(0)->is_row_hidden(r) ? '0' : '1';
  return out;
}

// For each of A2:A4, 1 when a conditional format gives the cell a look.
std::string looks(const Session& s) {
  // The cache is new for each call, so the looks are worked out from the workbook as it is now.
  cf::CfCache cache;
  std::string out;
  for (std::uint32_t r = 1; r <= 3; ++r) out += cache.look(*s.active_doc()->workbook, 0, r, 0) ? '1' : '0';
  return out;
}

// Which of A2:A4 holds the number in `a1`, or "none".
std::string date_cell_of(const Session& s, std::string_view a1) {
  const Value v = value_at(s, a1);
  // Goal Seek and the Solver may stop very close to the target, hence the tolerance. The three
  // dates are a whole day apart, so at most one can match.
  for (const char* date : {"A2", "A3", "A4"})
    if (v.is_number() && std::abs(v.as_number() - value_at(s, date).as_number()) < 1e-6) return date;
  return "none";
}

TEST(DateTexts, CommandsReadThemInTheWorkbooksDateSystem) {
  struct Case {
    const char* what;
    std::function<std::string(Session&)> run;
    const char* expected;
  };
  // Each case gives its outcome as a short text, either one digit per row or the name of a cell,
  // so the expected text is the same in both date systems although the serials differ.
  const Case cases[] = {
      {"AutoFilter, equal",
       [](Session& s) {
         ok(s, "data.filterBy", {{"column", "A"}, {"custom", {{"op", "="}, {"value", "2020-01-02"}}}});
         return shown_rows(s);
       },
       "010"},
      {"AutoFilter, before or on, either of two",
       [](Session& s) {
         // `and` is false, so a row shows when either condition holds: the first day meets the
         // first one, the third day the second, and the middle day neither.
         ok(s, "data.filterBy",
            {{"column", "A"},
             {"custom", {{"op", "<="}, {"value", "1/1/2020"}, {"op2", ">"}, {"value2", "2-Jan-2020"}, {"and", false}}}});
         return shown_rows(s);
       },
       "101"},
      {"Advanced Filter criterion",
       [](Session& s) {
         // The criteria block repeats the header `When` above the condition, which ties the
         // condition to column A.
         ok(s, "range.setValues", {{"range", "C1"}, {"values", {{"When"}, {">=2020-01-02"}}}});
         ok(s, "data.advancedFilter", {{"range", "A1:A4"}, {"criteria", "C1:C2"}});
         return shown_rows(s);
       },
       "011"},
      {"conditional format, equal",
       [](Session& s) {
         ok(s, "home.conditionalFormat",
            {{"range", "A2:A4"}, {"rule", {{"operator", "equal"}, {"value", "2020-01-02"}}}});
         return looks(s);
       },
       "010"},
      {"conditional format, between a date and a date with a time",
       [](Session& s) {
         // The upper bound is noon on the third day, half a day above A4's serial, so A3 and A4
         // lie inside.
         ok(s, "home.conditionalFormat",
            {{"range", "A2:A4"},
             {"rule", {{"operator", "between"}, {"value", "1/2/2020"}, {"value2", "2020-01-03 12:00"}}}});
         return looks(s);
       },
       "011"},
      {"Goal Seek's target",
       [](Session& s) {
         // B1 is C1 times 1, so the value found for C1 is the target itself and can be compared
         // with the date cells.
         ok(s, "range.setValues", {{"range", "B1"}, {"values", {{"=C1*1"}}}});
         ok(s, "data.goalSeek", {{"set", "B1"}, {"to", "2020-01-02"}, {"changing", "C1"}});
         return date_cell_of(s, "C1");
       },
       "A3"},
      {"validation bound held as text",
       [](Session& s) {
         // The apostrophe keeps the entry as text, so the rule's bound `=$D$1` yields a text and
         // no serial. It has to be converted when a value is checked.
         ok(s, "range.setValues", {{"range", "D1"}, {"values", {{"'2020-01-02"}}}});
         ok(s, "data.validation",
            {{"range", "B1:B9"}, {"type", "date"}, {"operator", "greaterOrEqual"}, {"formula1", "=$D$1"}});
         std::string out;
         for (const char* input : {"2020-01-01", "2020-01-02", "2020-01-03"})
           out += ok(s, "data.validate", {{"cell", "B2"}, {"input", input}}).at("ok").get<bool>() ? '1' : '0';
         return out;
       },
       "011"},
      {"Solver constraint's right side",
       [](Session& s) {
         ok(s, "range.setValues", {{"range", "B1"}, {"values", {{"=C1*1"}}}});
         // Maximising B1 pushes C1 up to its only limit, so the result shows which number the date
         // in the constraint was read as.
         ok(s, "data.solver",
            {{"objective", "B1"},
             {"goal", "max"},
             {"variables", "C1"},
             {"constraints", {"C1 <= 2020-01-02"}},
             {"method", "simplex"}});
         return date_cell_of(s, "C1");
       },
       "A3"},
      {"Paste Special adding to a date held as text",
       [](Session& s) {
         // The arrays are spelled out because nlohmann::json reads a braced list of pairs that
         // begin with a string as an object, and `{{"'2020-01-02", 1}}` is just that.
         ok(s, "range.setValues", {{"range", "C1"}, {"values", Json::array({Json::array({"'2020-01-02", 1})})}});
         ok(s, "edit.copy", {{"range", "D1"}});
         // D1 holds 1, so adding it to the second of January gives the third, which is A4.
         ok(s, "edit.pasteSpecial", {{"what", "values"}, {"operation", "add"}, {"at", "C1"}});
         return date_cell_of(s, "C1");
       },
       "A4"},
      {"delimited text imported",
       [](Session& s) {
         ok(s, "data.fromTextCsv", {{"text", "When\n2020-01-02\n"}});
         // The import lands on a second sheet, with the header in row 0 and the date in row 1.
         const Value v = s.active_doc()->workbook->sheet(1)->value(1, 0);
         // When the date doesn't match, the cell's display text is returned, so the failure
         // message shows what was imported.
         return v.is_number() && v.as_number() == value_at(s, "A3").as_number() ? std::string("A3") : v.display();
       },
       "A3"},
      {"Solver's value to reach",
       [](Session& s) {
         // As with Goal Seek, the factor 1 makes C1 equal to the value reached. `1/3/2020` is read
         // with the month first, so the answer is A4.
         ok(s, "range.setValues", {{"range", "B1"}, {"values", {{"=C1*1"}}}});
         ok(s, "data.solver",
            {{"objective", "B1"}, {"goal", "value"}, {"value", "1/3/2020"}, {"variables", "C1"}, {"method", "simplex"}});
         return date_cell_of(s, "C1");
       },
       "A4"},
  };
  for (const Case& c : cases)
    for (const DateSystem ds : {DateSystem::D1900, DateSystem::D1904}) {
      // Names the case and the date system in a failure message, as the loops share one
      // expectation.
      SCOPED_TRACE(std::string(c.what) + (ds == DateSystem::D1904 ? ", 1904" : ", 1900"));
      // The commands change the document, so each run starts from its own session.
      auto s = dated(ds);
      EXPECT_EQ(c.run(*s), c.expected);
    }
}

}  // namespace
}  // namespace date_texts_test
}  // namespace quarn_engine::testing
