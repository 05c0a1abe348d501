/*
 * Checks how a JSON setting is kept in a workbook as a defined name whose formula is a quoted text
 * with inner quotes doubled. One test reads hand-made names, good and malformed; the other writes
 * over existing names and reads the value back. What can't be decoded reads as an empty object.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/base/workbook_data.h"
#include "model/workbook.h"

namespace quarn_engine::workbook_data {
namespace extra_workbook_data_test {
namespace {

using Json = nlohmann::json;
using quarn_model::workbook::DefinedName;
using quarn_model::workbook::Workbook;

Workbook with_names(std::vector<DefinedName> names) {
  Workbook wb;
  wb.names = std::move(names);
  return wb;
}

// The names made here are hidden and have no comment; scope is left out for a workbook-wide name.
DefinedName named(std::string name, std::string formula, std::optional<std::size_t> scope = std::nullopt) {
  return {std::move(name), scope, std::move(formula), "", true};
}

TEST(SettingsStore, ReadsTheFirstNameOfTheTextOnly) {
  struct Case {
    std::string formula;
    Json read;
  } cases[] = {
      {R"("[1,2]")", Json::array({1, 2})},
      {R"("""abc""")", Json("abc")},
      {R"("{""a"":1}")", Json{{"a", 1}}},
      {R"("")", Json::object()},   // an empty text is not JSON
      {R"(")", Json::object()},    // one quote alone
      {R"([1,2])", Json::object()},  // no outer quotes
      {R"("{bad")", Json::object()},
  };
  // For example, `"{""a"":1}"` loses its outer quotes, the doubled ones become single, and {"a":1}
  // is parsed.
  for (const auto& c : cases)
    EXPECT_EQ(get_setting(with_names({named("_sc_watch", c.formula)}), "_sc_watch"), c.read) << c.formula;

  EXPECT_EQ(get_setting(Workbook(), "_sc_watch"), Json::object());
  // The first name of the text counts even when it is malformed; a name in
  // other letters is another name; a sheet-scoped one is read like any.
  EXPECT_EQ(get_setting(with_names({named("_sc_watch", "x"), named("_sc_watch", R"("[1]")")}), "_sc_watch"),
            Json::object());
  EXPECT_EQ(get_setting(with_names({named("_SC_WATCH", R"("[1]")")}), "_sc_watch"), Json::object());
  EXPECT_EQ(get_setting(with_names({named("_sc_watch", R"("[3]")", 0)}), "_sc_watch"), Json::array({3}));
  // The stored text is a valid array, but `setting_map` gives back objects only.
  EXPECT_EQ(setting_map(with_names({named("_sc_watch", R"("[3]")")}), "_sc_watch"), Json::object());
}

TEST(SettingsStore, WritesOneHiddenNameAtTheEndAndReadsBack) {
  Workbook wb = with_names({named("_sc_views", "x"), named("Rate", "0.05"), named("_sc_views", R"("{}")", 1),
                            named("_SC_VIEWS", R"("[1]")")});
  const Json value = {{"b", "say \"hi\"\\"}, {"a", Json::array({1, 2.5, nullptr})}};
  set_setting(wb, "_sc_views", value);
  // Both `_sc_views` names go, the sheet-scoped one too, and one is added: 4 - 2 + 1 = 3. The
  // upper-case name is another name and stays.
  ASSERT_EQ(wb.names.size(), 3u);
  EXPECT_EQ(wb.names[0].name, "Rate");
  EXPECT_EQ(wb.names[1].name, "_SC_VIEWS");
  const DefinedName& last = wb.names.back();
  EXPECT_EQ(last.name, "_sc_views");
  EXPECT_FALSE(last.scope);
  EXPECT_TRUE(last.hidden);
  EXPECT_EQ(last.comment, "");
  // JSON escapes a quote as \" first, then the formula doubles the quote, giving \"".
  EXPECT_EQ(last.formula, R"("{""a"":[1,2.5,null],""b"":""say \""hi\""\\""}")");
  EXPECT_EQ(get_setting(wb, "_sc_views"), value);
  EXPECT_EQ(setting_map(wb, "_sc_views"), value);
}

}  // namespace
}  // namespace extra_workbook_data_test
}  // namespace quarn_engine::workbook_data
