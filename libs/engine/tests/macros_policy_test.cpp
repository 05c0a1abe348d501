/*
 * Fixes the answer macro_policy gives for a command id, its params and whether the macro came from
 * a file. One table holds a row per case, and one loop compares each row with the answer. The
 * checks after the loop cover writes_file, which tells commands that write to a path from those
 * that read one.
 */
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/macros/policy.h"

namespace macros_policy_test {
namespace {

using Json = nlohmann::json;
namespace policy = quarn_engine::macros::policy;
using Kind = policy::Policy::Kind;

TEST(MacroPolicy, AnswersForEachKindOfCommand) {
  // Three forms of path: an empty string still counts as a path and asks for permission, while
  // null gets the same default answer as no params.
  const Json with_path = {{"path", "out.pdf"}};
  const Json empty_path = {{"path", ""}};
  const Json null_path = {{"path", nullptr}};
  const std::string workbooks = "macros don't open, save, close or create workbooks";
  // The rows also fix which rule wins when from_file is true: app.quit is still refused and
  // file.exportCsv still needs permission, so approval is the answer only for a command such as
  // cell.set that neither rule catches.
  struct Case {
    const char* id;
    Json params;
    bool from_file;
    policy::Policy answer;
  } cases[] = {
      {"file.exportPdf", with_path, false, {Kind::NeedsPermission, "writes a file"}},
      {"file.exportPdf", empty_path, false, {Kind::NeedsPermission, "writes a file"}},
      {"file.exportPdf", null_path, false, {}},
      {"file.exportPdf", Json(), false, {}},
      {"file.open", Json(), false, {Kind::Refused, workbooks}},
      {"file.save", with_path, false, {Kind::Refused, workbooks}},
      {"file.close", Json(), false, {Kind::Refused, workbooks}},
      {"file.properties", Json(), false, {}},
      {"data.getData", with_path, false, {Kind::NeedsPermission, "reads a file"}},
      {"data.getData", Json::object(), false, {}},
      {"macro.run", Json(), false, {Kind::Refused, "macros don't record or run other macros"}},
      {"automate.runScript", Json(), false, {Kind::Refused, "macros don't record or run scripts or other macros"}},
      {"view.freezePanes", Json(), false, {}},
      {"view.newWindow", Json(), false, {Kind::Refused, "macros don't open, hide or show windows"}},
      {"edit.undo", Json(), false, {Kind::Refused, "a macro is undone as one step after it runs"}},
      {"app.quit", Json(), true, {Kind::Refused, "macros don't change the app"}},
      {"window.next", Json(), false, {Kind::Refused, "macros don't switch windows"}},
      {"cell.set", Json(), true, {Kind::NeedsApproval, "came with a workbook you opened"}},
      {"file.exportCsv", with_path, true, {Kind::NeedsPermission, "writes a file"}},
      {"File.open", Json(), false, {}},  // ids compare byte for byte
  };
  for (const auto& c : cases) EXPECT_EQ(policy::macro_policy(c.id, c.params, c.from_file), c.answer) << c.id;
  // A path alone isn't enough: file.print writes a file only when its path isn't null, and
  // data.getData has a path but reads from it.
  EXPECT_TRUE(policy::writes_file("file.print", with_path));
  EXPECT_FALSE(policy::writes_file("file.print", null_path));
  EXPECT_FALSE(policy::writes_file("data.getData", with_path));
}

}  // namespace
}  // namespace macros_policy_test
