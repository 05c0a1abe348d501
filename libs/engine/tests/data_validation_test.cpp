// Data validation: rules set, replaced and cleared by data.validation (the
// stored formulas, the refusals, the cutting of older rules), and values
// checked against them by data.validate and data.circleInvalid.

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/value.h"
#include "engine/base/rule_formulas.h"
#include "engine/cmd/data/validate.h"
#include "engine/cmd/data/validation.h"
#include "engine/session.h"
#include "model/cell.h"
#include "model/features/validation.h"
#include "model/sheet.h"
#include "model/workbook.h"

#include "session_support.h"

namespace quarn_engine::testing {
namespace data_validation_test {
namespace {

using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_model::Sheet;
using quarn_model::features::CfOperator;
using quarn_model::features::ErrorStyle;
using quarn_model::features::Validation;
using quarn_model::features::ValidationKind;
namespace validate = cmd::data::validate;

// The parse result is dereferenced without a check, so R and C take only literals that are
// well-formed references.
RangeRef R(std::string_view a1) { return *RangeRef::parse(a1); }
CellRef C(std::string_view a1) { return *CellRef::parse(a1); }
// Reads the first sheet of the workbook the document holds now. A command may put another workbook
// in its place, so the tests call this again after each command and don't hold on to an old
// reference.
const Sheet& sheet_of(const Session& s) { return *s.active_doc()->workbook->sheet(0); }
const std::vector<Validation>& rules(const Session& s) { return sheet_of(s).validations; }

std::vector<std::string> ranges_of(const Validation& v) {
  std::vector<std::string> out;
  for (const RangeRef& r : v.ranges) out.push_back(r.a1());
  return out;
}

// The parameters with `range` unless they give their own.
Json set(std::string range, Json more) {
  // A case that needs a range of its own keeps it: the refusal case with `A1,nonsense` still sends
  // that text, although the loop offers `A1:A3`.
  if (!more.contains("range")) more["range"] = std::move(range);
  return more;
}

// ---- setting rules ----

TEST(ValidationRule, StoresTheFormulasAsTheyAreMeant) {
  // `f1` and `f2` are the texts expected in the stored rule. An absent second formula stays
  // nullopt, while an absent first one becomes an empty string, as the bare `decimal` case shows.
  struct Case {
    Json params;
    ValidationKind kind;
    std::string f1;
    std::optional<std::string> f2;
  };
  // Leading equals signs are dropped, so `==10` is stored as `10`. Only lists are turned into
  // quoted text: one with commas, or a number such as `42`, gets quotes around it and its inner
  // quotes doubled, while a reference, a text already quoted, or a bare word that can be a name
  // (`Colours`) is left alone. For bounds, `9:30` becomes 9.5 / 24 = 0.3958333333333333, but
  // `=2024-01-01` begins with an equals sign and so remains a subtraction.
  const Case cases[] = {
      {{{"type", "whole"}, {"formula1", "==10"}, {"formula2", "=20"}}, ValidationKind::Whole, "10", "20"},
      {{{"type", "list"}, {"formula1", "Red, Green"}}, ValidationKind::List, "\"Red, Green\"", {}},
      {{{"type", "list"}, {"formula1", "say \"hi\",bye"}}, ValidationKind::List, "\"say \"\"hi\"\",bye\"", {}},
      {{{"type", "list"}, {"formula1", "=$A$1:$A$5"}}, ValidationKind::List, "$A$1:$A$5", {}},
      {{{"type", "list"}, {"formula1", "==Lists!A1:A3"}}, ValidationKind::List, "Lists!A1:A3", {}},
      {{{"type", "list"}, {"formula1", "\"a,b\""}}, ValidationKind::List, "\"a,b\"", {}},
      {{{"type", "list"}, {"formula1", "42"}}, ValidationKind::List, "\"42\"", {}},
      {{{"type", "list"}, {"formula1", "Colours"}}, ValidationKind::List, "Colours", {}},
      {{{"type", "custom"}, {"formula1", "=AND(A1>0,A1<B1)"}}, ValidationKind::Custom, "AND(A1>0,A1<B1)", {}},
      {{{"type", "textLength"}, {"formula1", "3"}}, ValidationKind::TextLength, "3", {}},
      {{{"type", "decimal"}}, ValidationKind::Decimal, "", {}},
      // Dates and times typed as bounds become serials; a formula stays one.
      {{{"type", "date"}, {"formula1", "2024-01-01"}, {"formula2", "=DATE(2024,12,31)"}},
       ValidationKind::Date,
       "45292",
       "DATE(2024,12,31)"},
      {{{"type", "time"}, {"formula1", "9:30"}, {"formula2", "=2024-01-01"}}, ValidationKind::Time, "0.3958333333333333",
       "2024-01-01"},
  };
  for (const Case& c : cases) {
    // A new session for each case, so the one rule found below is the one this case has set.
    auto s = open();
    EXPECT_EQ(ok(*s, "data.validation", set("B2:B4", c.params)), Json(nullptr));
    ASSERT_EQ(rules(*s).size(), 1u) << c.params.dump();
    const Validation& v = rules(*s)[0];
    EXPECT_EQ(v.kind, c.kind) << c.params.dump();
    EXPECT_EQ(v.f1, c.f1) << c.params.dump();
    EXPECT_EQ(v.f2, c.f2) << c.params.dump();
    EXPECT_EQ(ranges_of(v), (std::vector<std::string>{"B2:B4"}));
  }
}

TEST(ValidationRule, ReadsOperatorsStylesAndTexts) {
  auto s = open();
  ok(*s, "data.validation",
     {{"range", "A1:A3,C1"},
      {"type", "decimal"},
      {"operator", "greaterThan"},
      {"formula1", "1.5"},
      {"ignoreBlank", false},
      {"dropdown", "no"},  // not a boolean: the default
      {"inputTitle", "Amount"},
      {"inputMessage", "More than 1.5"},
      {"errorStyle", "warning"},
      {"errorTitle", "Too small"},
      {"errorMessage", 7}});  // not a text: absent
  // The rule keeps both areas of `A1:A3,C1` in the order given; it is one rule with two ranges,
  // not two rules.
  const Validation& v = rules(*s).at(0);
  EXPECT_EQ(ranges_of(v), (std::vector<std::string>{"A1:A3", "C1"}));
  EXPECT_EQ(v.op, CfOperator::Greater);
  EXPECT_FALSE(v.allow_blank);
  EXPECT_TRUE(v.in_cell_dropdown);
  EXPECT_EQ(v.input_title, "Amount");
  EXPECT_EQ(v.input_message, "More than 1.5");
  EXPECT_EQ(v.error_style, ErrorStyle::Warning);
  EXPECT_EQ(v.error_title, "Too small");
  EXPECT_EQ(v.error_message, "");
  // The parameters mention neither flag, so both keep their default of true.
  EXPECT_TRUE(v.show_input && v.show_error);

  namespace validation = cmd::data::validation;
  // op_param matches names with exact case and falls back to Between for an unknown or absent one.
  // The command is stricter: it refuses an unknown operator such as `GreaterThan`, as the refusal
  // test shows.
  EXPECT_EQ(validation::op_param("lessThanOrEqual"), CfOperator::LessOrEqual);
  EXPECT_EQ(validation::op_param("LessThan"), CfOperator::Between);
  EXPECT_EQ(validation::op_param(std::nullopt), CfOperator::Between);
}

// "x,x,...": n items, 2n characters.
std::string items(std::size_t n) {
  // The trailing comma is kept, so the length is exactly 2n: 254 for 127 items and 256 for 128,
  // one on each side of the 255 limit.
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += "x,";
  return out;
}

TEST(ValidationRule, RefusesBadParametersAndChangesNothing) {
  // The refusal lists the short and the long operator names together, so this text has to follow
  // when a name is added.
  const std::string ops =
      "between, notBetween, equal, notEqual, greater, greaterThan, less, lessThan, greaterOrEqual, "
      "greaterThanOrEqual, lessOrEqual, lessThanOrEqual";
  struct Case {
    Json params;
    std::string error;
  };
  // Type, operator and error style are matched with exact case, hence `Whole` and `Stop` are
  // unknown. A first formula of only an equals sign and spaces counts as missing. One bad area
  // refuses the whole range: `A1,nonsense` sets nothing on A1 either.
  const Case cases[] = {
      {{{"type", "Whole"}},
       "invalid parameters for `data.validation`: unknown type `Whole` (any, whole, decimal, list, date, time, "
       "textLength, custom)"},
      {{{"type", "whole"}, {"operator", "GreaterThan"}},
       "invalid parameters for `data.validation`: unknown operator `GreaterThan` (" + ops + ")"},
      {{{"type", "whole"}, {"errorStyle", "Stop"}},
       "invalid parameters for `data.validation`: unknown errorStyle `Stop` (stop, warning, information)"},
      {{{"type", "list"}}, "invalid parameters for `data.validation`: a list validation needs `formula1`"},
      {{{"type", "list"}, {"formula1", " = "}},
       "invalid parameters for `data.validation`: a list validation needs `formula1`"},
      {{{"type", "list"}, {"formula1", items(128)}},
       "invalid parameters for `data.validation`: a list of items holds at most 255 characters; put the items in "
       "cells and give their range as `formula1`"},
      {{{"type", "whole"}, {"sheet", "Nowhere"}}, "invalid parameters for `sheet`: no sheet named `Nowhere`"},
      {{{"type", "whole"}, {"range", "A1,nonsense"}}, "invalid parameters for `range`: not a range: `nonsense`"},
  };
  for (const Case& c : cases) {
    auto s = open();
    // An older rule lies under the target range, so a command that cut it before finding the bad
    // parameter would be noticed.
    ok(*s, "data.validation", {{"range", "A1:A9"}, {"type", "whole"}, {"formula1", "1"}});
    // Holds on to the workbook as it was. The comparison below is of the pointers, so a refused
    // command may not even swap in an equal copy.
    const auto before = s->active_doc()->workbook;
    EXPECT_EQ(fail(*s, "data.validation", set("A1:A3", c.params)).to_string(), c.error) << c.params.dump();
    EXPECT_EQ(s->active_doc()->workbook, before) << c.params.dump();
  }
  // 255 characters of items (a quote counting once) are still taken.
  auto s = open();
  // 254 characters of items and one quote make 255, which is allowed. Stored, the quote is doubled
  // (256) and the whole is put in quotes (258), so the limit applies to the text as typed and not
  // as stored.
  ok(*s, "data.validation", {{"type", "list"}, {"formula1", items(127) + "\""}});
  EXPECT_EQ(rules(*s).at(0).f1.size(), 258u);
}

TEST(ValidationRule, WithoutTypeAsksForTheDialog) {
  auto s = open();
  // Run as the user interface runs it: a programmatic call drops requests.
  EXPECT_EQ(s->execute("data.validation", {{"range", "A1"}}), Json(nullptr));
  ASSERT_EQ(s->ui_requests.size(), 1u);
  const auto* d = std::get_if<session::UiDialog>(&s->ui_requests[0]);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->kind, "dataValidation");
  // The request carries no parameters, not even the range that was given to the command.
  EXPECT_EQ(d->params, Json::object());
  EXPECT_TRUE(rules(*s).empty());
}

TEST(ValidationRule, NewRuleCutsOlderOnesAndClearRemoves) {
  auto s = open();
  // The custom formula is written for B1, the top left cell of its range. That corner is what
  // later cuts have to preserve or move.
  ok(*s, "data.validation", {{"range", "B1:B10"}, {"type", "custom"}, {"formula1", "B1>0"}});
  ok(*s, "data.validation", {{"range", "B2:B4"}, {"type", "whole"}, {"formula1", "1"}});
  ASSERT_EQ(rules(*s).size(), 2u);
  // Taking B2:B4 out of B1:B10 leaves two pieces in the same rule, which keeps its place in the
  // list; the new rule is appended after it.
  EXPECT_EQ(ranges_of(rules(*s)[0]), (std::vector<std::string>{"B1", "B5:B10"}));
  EXPECT_EQ(rules(*s)[0].f1, "B1>0");  // its corner stays B1
  EXPECT_EQ(rules(*s)[1].kind, ValidationKind::Whole);

  // Cutting away the corner re-anchors the rule's formulas.
  ok(*s, "data.validation", {{"range", "B1"}, {"type", "any"}});
  // Removing B1 makes B5 the corner, four rows further down, so `B1>0` must become `B5>0`. Left as
  // it was, the formula would look four rows too high for each remaining cell.
  EXPECT_EQ(ranges_of(rules(*s)[0]), (std::vector<std::string>{"B5:B10"}));
  EXPECT_EQ(rules(*s)[0].f1, "B5>0");
  EXPECT_EQ(rules(*s)[2].kind, ValidationKind::Any);

  // Clearing where no rule is: nothing changes, not even the history.
  const auto before = s->active_doc()->workbook;
  const std::size_t steps = s->active_doc()->undo.size();
  // `Bogus` would be refused when setting a rule. With `clear` it passes, as the type plays no
  // part in clearing.
  EXPECT_EQ(ok(*s, "data.validation", {{"range", "Z1:Z9"}, {"clear", true}, {"type", "Bogus"}}), Json(nullptr));
  EXPECT_EQ(s->active_doc()->workbook, before);
  EXPECT_EQ(s->active_doc()->undo.size(), steps);

  // A rule whose every cell is cleared goes; undo brings it back.
  ok(*s, "data.validation", {{"range", "B2:B4"}, {"clear", true}});
  // The whole-number rule covered just B2:B4 and is gone, so the rule of type `any` moves up from
  // index 2 to 1.
  ASSERT_EQ(rules(*s).size(), 2u);
  EXPECT_EQ(rules(*s)[1].kind, ValidationKind::Any);
  ok(*s, "edit.undo");
  EXPECT_EQ(rules(*s).size(), 3u);
}

TEST(ValidationRule, CutsAndReanchors) {
  namespace v = quarn_engine::rule_formulas;
  // The pieces come in a fixed order: the full-width strips above and below the hole, then what is
  // left and right of it in the hole's own rows. Cutting C3 from B2:D4 gives B2:D2, B4:D4, B3 and
  // D3, which don't overlap.
  std::vector<std::string> pieces;
  for (const RangeRef& r : v::subtract_range(R("B2:D4"), R("C3"))) pieces.push_back(r.a1());
  EXPECT_EQ(pieces, (std::vector<std::string>{"B2:D2", "B4:D4", "B3", "D3"}));
  // Ranges that don't meet leave the first one whole, and a hole that covers everything leaves no
  // piece.
  EXPECT_EQ(v::subtract_range(R("B2:D4"), R("F1:F9")), std::vector<RangeRef>{R("B2:D4")});
  EXPECT_TRUE(v::subtract_range(R("B2:D4"), R("A1:E5")).empty());

  struct Case {
    std::string_view text;
    CellRef from, to;
    std::string_view moved;
  };
  // Only the relative parts of a reference move: `$A1` keeps its column and follows the row. When
  // something does move, the formula is written anew and loses its spaces (`$A1 + 1` becomes
  // `$A2+1`). Text that can't be parsed, such as `SUM(`, is returned as it stands.
  const Case cases[] = {
      {"A1>0", C("A1"), C("A2"), "A2>0"},
      {"=A1", C("A1"), C("B3"), "=B3"},
      {"$A1 + 1", C("A1"), C("C1"), "$A1 + 1"},  // the move changes nothing: exact text kept
      {"$A1 + 1", C("A1"), C("A2"), "$A2+1"},
      {"$A$1*2", C("A1"), C("D9"), "$A$1*2"},
      {"SUM(", C("A1"), C("A2"), "SUM("},
  };
  for (const Case& c : cases)
    EXPECT_EQ(v::move_rule_formula(c.text, c.from.row, c.from.col, c.to.row, c.to.col), c.moved) << c.text;
  // formula_at gives its result without the leading equals sign, whereas move_rule_formula keeps
  // it (`=A1` becomes `=B3`). From A1 to B2 the relative `A1` moves by one row and one column, and
  // `$B$1` stays.
  EXPECT_EQ(v::formula_at("=A1*$B$1", C("A1"), C("B2")), "B2*$B$1");
  EXPECT_EQ(v::formula_at("==A1", C("A1"), C("A1")), "==A1");
}

// ---- checking values ----

// A sheet with a rule set on `range` by data.validation with `params`.
std::unique_ptr<Session> with_rule(std::string range, Json params, Workbook wb = Workbook()) {
  // The workbook is moved into the session before the rule is set, so the rule passes through the
  // command and its bounds are stored in the command's form, with dates already turned into
  // serials.
  auto s = open(std::move(wb));
  ok(*s, "data.validation", set(std::move(range), std::move(params)));
  return s;
}

// Gives the whole reply, which on a refusal also holds the alert's message, title and style;
// `accepted` reduces it to the `ok` flag.
Json check(Session& s, std::string_view cell, std::string_view input) {
  return ok(s, "data.validate", {{"cell", cell}, {"input", input}});
}
bool accepted(Session& s, std::string_view cell, std::string_view input) {
  return check(s, cell, input).at("ok").get<bool>();
}

TEST(ValidationCheck, NumbersDatesAndLengths) {
  struct Case {
    Json rule;
    std::string input;
    bool ok;
  };
  // No operator is given, so this rule means between 1 and 10, both included, and blanks are
  // allowed.
  const Json whole = {{"type", "whole"}, {"formula1", "1"}, {"formula2", "10"}};
  // Bounds in the wrong order are swapped, so 10 passes between 10 and 1. A bound that is missing,
  // is an error (`1/0`) or is text without a number refuses the value, whereas `" 2 "`, TRUE and
  // `50%` count as 2, 1 and 0.5. `1e400` is too large for a double and is no number here. Text
  // length counts characters: the three umlauts take six bytes in UTF-8 but pass a limit of 3.
  // List items match in any letter case, but a trailing space in the input makes it differ.
  const Case cases[] = {
      {whole, "5", true},
      {whole, "5.5", false},
      {whole, "11", false},
      {whole, "abc", false},
      {whole, "", true},
      {whole, "1e400", false},
      {{{"type", "whole"}, {"formula1", "10"}, {"formula2", "1"}}, "10", true},
      {{{"type", "whole"}, {"formula1", "1"}, {"formula2", "10"}, {"operator", "notBetween"}}, "11", true},
      {{{"type", "whole"}, {"formula1", "1"}, {"formula2", "10"}, {"ignoreBlank", false}}, "", false},
      {{{"type", "whole"}, {"formula1", "1"}}, "5", false},  // between without an upper bound
      {{{"type", "whole"}, {"operator", "greater"}}, "5", false},  // no bound at all
      {{{"type", "decimal"}, {"operator", "less"}, {"formula1", "1/0"}}, "0", false},
      {{{"type", "decimal"}, {"operator", "less"}, {"formula1", "\"abc\""}}, "0", false},
      {{{"type", "decimal"}, {"operator", "less"}, {"formula1", "\" 2 \""}}, "1.5", true},
      {{{"type", "decimal"}, {"operator", "equal"}, {"formula1", "TRUE"}}, "1", true},
      {{{"type", "decimal"}, {"operator", "greaterOrEqual"}, {"formula1", "50%"}}, "0.5", true},
      {{{"type", "date"}, {"operator", "greater"}, {"formula1", "DATE(2024,1,1)"}}, "2024-02-01", true},
      {{{"type", "date"}, {"operator", "greater"}, {"formula1", "2024-01-01"}}, "12/31/2023", false},
      {{{"type", "time"}, {"formula1", "9:00"}, {"formula2", "17:00"}}, "12:30", true},
      {{{"type", "time"}, {"formula1", "9:00"}, {"formula2", "17:00"}}, "8:59", false},
      {{{"type", "textLength"}, {"operator", "lessOrEqual"}, {"formula1", "3"}}, "\u00e4\u00f6\u00fc", true},
      {{{"type", "textLength"}, {"operator", "lessOrEqual"}, {"formula1", "3"}}, "abcd", false},
      {{{"type", "list"}, {"formula1", "Yes,No"}}, "yes", true},
      {{{"type", "list"}, {"formula1", "Yes,No"}}, "Yes ", false},
      {{{"type", "list"}, {"formula1", "\"a,\"\"b\"\", c\""}}, "\"B\"", true},
      {{{"type", "any"}}, "anything", true},
  };
  for (const Case& c : cases) {
    // The rule covers B2 alone, so the same input in B3 must be accepted whatever the rule says.
    auto s = with_rule("B2", c.rule);
    EXPECT_EQ(accepted(*s, "B2", c.input), c.ok) << c.rule.dump() << " " << c.input;
    EXPECT_TRUE(accepted(*s, "B3", c.input));  // outside the rule
  }
}

TEST(ValidationCheck, RefusalCarriesTheAlert) {
  auto s = with_rule("A1:A5", {{"type", "whole"}, {"formula1", "1"}, {"formula2", "2"}, {"errorTitle", "Oops"}});
  // The rule sets a title but no message, so the default message fills in. The style was not given
  // either and is reported as `Stop`.
  EXPECT_EQ(check(*s, "A1", "3"), (Json{{"ok", false},
                                        {"message", std::string(validate::kDefaultMessage)},
                                        {"title", "Oops"},
                                        {"style", "Stop"}}));
  // This rule takes A2 out of the earlier A1:A5 rule, so the list alone decides for A2.
  ok(*s, "data.validation",
     {{"range", "A2"}, {"type", "list"}, {"formula1", "x"}, {"errorStyle", "information"}, {"errorMessage", "Pick x"}});
  EXPECT_EQ(check(*s, "A2", "y"),
            (Json{{"ok", false}, {"message", "Pick x"}, {"title", ""}, {"style", "Information"}}));
  // Without `cell` the active cell is checked; a non-text input is empty.
  s->active_doc()->selection = Selection::at(0, 0);
  // The active cell A1 is still under the rule for 1 to 2, so the text `9` fails. The JSON number
  // 9 is read as an empty input, which passes because blanks are allowed.
  EXPECT_EQ(ok(*s, "data.validate", {{"input", "9"}})["ok"], false);
  EXPECT_EQ(ok(*s, "data.validate", {{"input", 9}})["ok"], true);
  // The sheet has to be the one the command works on, and the cell has to be a single one; both
  // mistakes are refused with an error and not answered with `ok` false.
  EXPECT_EQ(fail(*s, "data.validate", {{"cell", "Other!A1"}}).to_string(),
            "invalid parameters for `cell`: `Other!A1` for `cell` names a sheet other than the one this command works "
            "on");
  EXPECT_EQ(fail(*s, "data.validate", {{"cell", "A1:B2"}}).to_string(),
            "invalid parameters for `cell`: invalid cell reference `A1:B2` for `cell`");
}

TEST(ValidationCheck, FirstCoveringRuleDecides) {
  // The workbook is built by hand because data.validation cuts older rules where a new one is set,
  // so two rules over the same cell can't come from the command.
  Workbook wb;
  Validation quiet;
  quiet.ranges = {R("A1:A3")};
  quiet.kind = ValidationKind::Whole;
  quiet.f1 = "1";
  quiet.f2 = "2";
  quiet.show_error = false;
  Validation strict = quiet;
  strict.ranges = {R("A1:A9")};
  strict.show_error = true;
  // The order in the list matters: A1 to A3 lie under both rules, and the first one found decides.
  wb.sheet_mut(0)->validations = {quiet, strict};
  // 7 breaks the quiet rule too, but that rule shows no error, so nothing is reported and the
  // strict rule behind it is not asked.
  EXPECT_FALSE(validate::check_validation(wb, 0, 0, 0, "7"));  // the quiet rule covers A1
  // Row 5 is A6, outside the quiet rule, so the strict one applies.
  ASSERT_TRUE(validate::check_validation(wb, 0, 5, 0, "7"));
  EXPECT_EQ(validate::check_validation(wb, 0, 5, 0, "7")->rule, strict);
  EXPECT_FALSE(validate::check_validation(wb, 3, 5, 0, "7"));  // no such sheet
}

TEST(ValidationCheck, SourcesAndFormulasSeeTheCell) {
  Workbook wb;
  Sheet& sh = *wb.sheet_mut(0);
  // Column A becomes the list source: a formatted number, a text, an empty cell (A3), an error and
  // a boolean.
  sh.set_value(0, 0, Value::number(1000));
  sh.set_style(0, 0, format(wb, "#,##0"));
  sh.set_value(1, 0, Value::text("Two"));
  sh.set_value(3, 0, Value::error(quarn_core::CellError::NA));
  sh.set_value(4, 0, Value::boolean(true));
  // Puts p, q, r and s into D1:D4, used below both as a list source and as the stored values for
  // the COUNTIF rule.
  for (std::uint32_t r = 0; r < 4; ++r) sh.set_value(r, 3, Value::text(std::string(1, static_cast<char>('p' + r))));
  auto s = with_rule("C1:C3", {{"type", "list"}, {"formula1", "=$A$1:$A$5"}}, std::move(wb));
  // This reference is good for the list_items call below; after the next command the workbook is
  // fetched from the document again.
  const Workbook& book = *s->active_doc()->workbook;
  // Items are the values' plain texts and not their display: A1 shows as 1,000 but gives `1000`,
  // so typing `1,000` is refused. The empty A3 gives no item.
  EXPECT_EQ(validate::list_items(book, 0, 0, 2, rules(*s)[0]),
            (std::vector<std::string>{"1000", "Two", "#N/A", "TRUE"}));
  EXPECT_TRUE(accepted(*s, "C1", "1000"));
  EXPECT_FALSE(accepted(*s, "C1", "1,000"));
  EXPECT_TRUE(accepted(*s, "C2", "two"));

  // A relative source moves with the cell; a single value is one item.
  ok(*s, "data.validation", {{"range", "E1:E3"}, {"type", "list"}, {"formula1", "D1:D2"}});
  EXPECT_TRUE(accepted(*s, "E1", "q"));
  EXPECT_FALSE(accepted(*s, "E1", "r"));
  EXPECT_TRUE(accepted(*s, "E3", "s"));
  // A name that can't be resolved gives an empty list of items. The newest rule is the last one,
  // hence `back()`.
  ok(*s, "data.validation", {{"range", "F2"}, {"type", "list"}, {"formula1", "=NoSuchName"}});
  EXPECT_TRUE(validate::list_items(*s->active_doc()->workbook, 0, 1, 5, rules(*s).back()).empty());

  // The custom formula counts the candidate value in its own cell.
  ok(*s, "data.validation", {{"range", "D1:D4"}, {"type", "custom"}, {"formula1", "COUNTIF($D$1:$D$4,D1)=1"}});
  EXPECT_FALSE(accepted(*s, "D2", "p"));
  EXPECT_TRUE(accepted(*s, "D2", "z"));
  EXPECT_TRUE(accepted(*s, "D2", "q"));  // its own stored value
  // A text result is not taken as true, so this formula refuses each value.
  ok(*s, "data.validation", {{"range", "G1"}, {"type", "custom"}, {"formula1", "\"maybe\""}});
  EXPECT_FALSE(accepted(*s, "G1", "x"));
  // G2 is empty in the document, so `abc` can only pass if LEN sees the candidate.
  ok(*s, "data.validation", {{"range", "G2"}, {"type", "custom"}, {"formula1", "LEN(G2)>2"}});
  EXPECT_TRUE(accepted(*s, "G2", "abc"));
  EXPECT_FALSE(accepted(*s, "G2", "ab"));
  // Nothing was entered into the document by any check.
  EXPECT_TRUE(sheet_of(*s).value(1, 3) == Value::text("q"));
}

TEST(ValidationCheck, CompareOp) {
  // The arguments are the operator, the value and the two bounds. A missing first bound fails even
  // though a second one is given.
  EXPECT_FALSE(validate::compare_op(CfOperator::Greater, 5, std::nullopt, 1));
  // Less needs the first bound only.
  EXPECT_TRUE(validate::compare_op(CfOperator::Less, 0, 1, std::nullopt));
  // Bounds 5 and 1 are put in order, so 3 lies between them and, further down, 0 lies outside.
  EXPECT_TRUE(validate::compare_op(CfOperator::Between, 3, 5, 1));
  // NotBetween with one bound missing is false and not the opposite of a failed Between.
  EXPECT_FALSE(validate::compare_op(CfOperator::NotBetween, 3, 1, std::nullopt));
  EXPECT_TRUE(validate::compare_op(CfOperator::NotBetween, 0, 5, 1));
  EXPECT_TRUE(validate::compare_op(CfOperator::NotEqual, 2, 1, std::nullopt));
}

// ---- listing invalid cells ----

TEST(CircleInvalid, ListsWhatBreaksItsRule) {
  Workbook wb;
  Sheet& sh = *wb.sheet_mut(0);
  sh.set_value(0, 0, Value::number(5));
  sh.set_value(1, 0, Value::number(50));
  auto f = quarn_model::cell::Cell::with_formula(quarn_model::cell::Formula::make("A1*2"));
  f.value = Value::number(10);
  sh.set_cell(2, 0, f);
  sh.set_style(3, 0, format(wb, "0.00"));  // a format alone is not checked
  sh.set_value(0, 2, Value::text("maybe"));
  // A2 is named twice on purpose. Blanks are not ignored, so an empty cell would fail if it were
  // checked; none of A4 to A9 may appear in the result.
  auto s = with_rule("A1:A9,A2", {{"type", "whole"}, {"formula1", "1"}, {"formula2", "10"}, {"ignoreBlank", false}},
                     std::move(wb));
  ok(*s, "data.validation", {{"range", "C1:C2"}, {"type", "list"}, {"formula1", "yes,no"}});
  // Cells are listed rule by rule and range by range without removing repeats, so A2 appears once
  // for each range that holds it.
  EXPECT_EQ(ok(*s, "data.circleInvalid"), (Json{{"invalid", {"A2", "A3", "A2", "C1"}}}));

  // An earlier rule decides for the cells it covers.
  Validation loose;
  loose.ranges = {R("A2")};
  // The earlier rule is put at the front of a copy's list, since the command would append it and
  // cut the other rule.
  Workbook next = s->active_doc()->workbook->clone();
  auto& list = next.sheet_mut(0)->validations;
  list.insert(list.begin(), loose);
  auto t = open(std::move(next));
  // Both entries for A2 disappear, as the first covering rule accepts it.
  EXPECT_EQ(ok(*t, "data.circleInvalid"), (Json{{"invalid", {"A3", "C1"}}}));
  // Without rules the reply still has the `invalid` key, with an empty array.
  EXPECT_EQ(ok(*open(), "data.circleInvalid"), (Json{{"invalid", Json::array()}}));
}

TEST(CircleInvalid, VisitsAtMostAHundredThousandCellsPerRange) {
  Workbook wb;
  Sheet& sh = *wb.sheet_mut(0);
  // Ten columns: the 100,000th cell is J10000 (row 9999), the next A10001.
  sh.set_value(0, 0, Value::text("ok"));
  sh.set_value(9999, 9, Value::text("bad"));
  sh.set_value(10000, 0, Value::text("bad"));
  sh.set_value(10000, 1, Value::text("bad"));
  auto s = with_rule("A1:J20000", {{"type", "list"}, {"formula1", "ok,fine"}}, std::move(wb));
  EXPECT_EQ(ok(*s, "data.circleInvalid"), (Json{{"invalid", {"J10000"}}}));
  // Each range has a budget of its own.
  ok(*s, "data.validation", {{"range", "A1:J20000,A10001:B10001"}, {"type", "list"}, {"formula1", "ok,fine"}});
  EXPECT_EQ(ok(*s, "data.circleInvalid"), (Json{{"invalid", {"J10000", "A10001", "B10001"}}}));
}

// Random inputs against a whole-number rule agree with the rule's arithmetic.
TEST(ValidationCheck, RandomWholeNumbersAgree) {
  auto s = with_rule("A1", {{"type", "whole"}, {"formula1", "-20"}, {"formula2", "35"}});
  // A fixed seed, so a failure comes back on the next run with the same standard library.
  std::mt19937 rng(20261216);
  std::uniform_int_distribution<int> n(-60, 60);
  // About a quarter of the inputs have no decimals; the others must be refused wherever they lie.
  std::uniform_int_distribution<int> tenths(0, 3);
  for (int i = 0; i < 300; ++i) {
    const int whole = n(rng);
    const int frac = tenths(rng);
    // The fraction is added as text, so -5 and 3 give `-5.3` and a zero fraction gives a plain
    // whole number.
    const std::string input = std::to_string(whole) + (frac ? "." + std::to_string(frac) : "");
    const bool expect = frac == 0 && whole >= -20 && whole <= 35;
    EXPECT_EQ(accepted(*s, "A1", input), expect) << input;
  }
}

}  // namespace
}  // namespace data_validation_test
}  // namespace quarn_engine::testing
