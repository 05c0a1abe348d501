// The formulas, review and proofing commands end to end through the built
// binary: names followed through a rename, auditing and evaluation answers;
// a protected workbook saved as XLSX, read by openpyxl and by quarn-cli
// again; and spelling against the system word list.

#include <cstdio>
#include <memory>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "binary.h"
#include "engine/cmd/formulas.h"
#include "engine/cmd/review.h"
#include "engine/cmd/spelling.h"

namespace quarn_cli::testing {
namespace review_e2e_test {
namespace {

using Json = nlohmann::json;

// One JSON result line per command, in order.
std::vector<Json> results(const std::string& out) {
  // Blank lines are dropped and a last line without a newline still counts. Json::parse throws on
  // text that is not JSON, so a stray message on standard output ends the calling test.
  std::vector<Json> lines;
  std::size_t at = 0;
  while (at < out.size()) {
    const std::size_t end = out.find('\n', at);
    // substr takes a length, not an end position. For "a\nb" the first pass has at 0 and end 1 and
    // takes one character, then at becomes 2; the second pass finds no newline, takes the rest and
    // breaks.
    const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!line.empty()) lines.push_back(Json::parse(line));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

// Takes args by value, so a braced list can be passed and extended in place. The order of cmds is
// kept on the command line, which is what lets the tests find a command's answer by its position
// in results().
std::vector<std::string> with_cmds(std::vector<std::string> args, const std::vector<std::string>& cmds) {
  for (const auto& c : cmds) {
    args.push_back("--cmd");
    args.push_back(c);
  }
  return args;
}

// What openpyxl reads of the sheet's and the workbook's protection, and the
// allow-edit ranges of the sheet part.
constexpr const char* kProtectionDump = R"py(
import json, sys
import openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb["Sheet1"]
p = ws.protection
out = {
  "sheet": bool(p.sheet), "formatCells": bool(p.formatCells), "sort": bool(p.sort),
  "algorithm": p.algorithmName, "hash": bool(p.hashValue), "salt": bool(p.saltValue), "spin": p.spinCount,
  "lockStructure": bool(wb.security.lockStructure), "bookAlgorithm": wb.security.workbookAlgorithmName,
  "bookHash": bool(wb.security.workbookHashValue),
}
# openpyxl keeps no allow-edit ranges: the sheet part itself, read as XML.
import zipfile, xml.etree.ElementTree as ET
ns = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
root = ET.fromstring(zipfile.ZipFile(sys.argv[1]).read("xl/worksheets/sheet1.xml"))
out["ranges"] = [{"name": r.get("name"), "sqref": r.get("sqref"), "algorithm": r.get("algorithmName"),
                  "hash": bool(r.get("hashValue")), "salt": bool(r.get("saltValue"))}
                 for r in root.iter(ns + "protectedRange")]
print(json.dumps(out, sort_keys=True))
)py";

// Joins standard error to the returned text, so a Python traceback reaches the caller and can be
// shown when its parse fails. Both arguments go into a shell command unquoted and so must hold no
// spaces or shell characters.
std::string python_out(const std::string& script, const std::string& path) {
  const std::string command = "/usr/bin/python3 " + script + " " + path + " 2>&1";
  // The deleter closes the pipe on each way out. The exit status from pclose is dropped, so a
  // failed script shows only in its text.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string out;
  // An empty string is not valid JSON, so the caller's parse reports a pipe that could not be
  // opened as well.
  if (!pipe) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe.get())) > 0) out.append(buf, n);
  return out;
}

// Cells A1 and A2 hold 2 and 3, and B1 multiplies the name for A1 by A2. The name is then
// redefined through oldName after the formula was entered, so the later answers show whether the
// stored formula followed the rename.
TEST(FormulasE2e, NamesFollowARenameAndAuditingAnswers) {
  TempDir dir;
  const std::string out = dir.path("names.json");
  const Outcome r = run_cli(with_cmds(
      {"run", "--out", out},
      {R"(range.setValues={"range":"A1","values":[[2],[3]]})",
       R"(formulas.defineName={"name":"Rate","refersTo":"=Sheet1!$A$1"})", R"(cell.set={"cell":"B1","input":"=Rate*A2"})",
       R"(formulas.defineName={"name":"Price","refersTo":"=Sheet1!$A$1","oldName":"Rate"})",
       R"(formulas.nameManager)", R"(formulas.traceDependents={"cell":"A2"})",
       R"(formulas.evaluateFormula={"cell":"B1"})", R"(formulas.autoSum={"range":"A3"})"}));
  ASSERT_EQ(r.code, 0) << r.err;
  const auto lines = results(r.out);
  // Eight commands give eight lines, so an index below is the command's place in the list: 4 is
  // nameManager, 5 traceDependents, 6 evaluateFormula and 7 autoSum.
  ASSERT_EQ(lines.size(), 8u) << r.out;
  EXPECT_EQ(lines[4]["result"][0]["name"], "Price");
  EXPECT_EQ(lines[4]["result"][0]["value"], 2);
  EXPECT_EQ(lines[5]["result"], Json::parse(R"([{"cell":"B1","sheet":"Sheet1"}])"));
  EXPECT_EQ(lines[6]["result"]["formula"], "=Price*A2");
  // Price still points at A1, so the formula gives 2 * 3 = 6.
  EXPECT_EQ(lines[6]["result"]["result"], 6);
  // The command was given only the empty cell A3; the range A1:A2 is found from the numbers above
  // it.
  EXPECT_EQ(lines[7]["result"]["formula"], "=SUM(A1:A2)");
  const Json saved = Json::parse(slurp(out));
  EXPECT_NE(saved.dump().find("Price*A2"), std::string::npos);
  // Searches the whole saved text, so the old name left behind in a formula or in the list of
  // names would fail here.
  EXPECT_EQ(saved.dump().find("Rate"), std::string::npos);
}

TEST(FormulasE2e, EveryRowIsListedAndNoneIsAStub) {
  const Outcome r = run_cli({"commands", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The transparent comparator lets contains() look up row.id without first building a std::string
  // from it.
  std::set<std::string, std::less<>> listed;
  for (const auto& c : Json::parse(r.out)) listed.insert(c["id"].get<std::string>());
  namespace cmd = quarn_engine::cmd;
  // The check runs one way: a row of these three tables must be listed, while commands from other
  // groups may be listed too.
  for (const auto& rows : {cmd::formulas::specs(), cmd::review::specs(), cmd::spelling::specs()})
    for (const auto& row : rows) EXPECT_TRUE(listed.contains(row.id)) << row.id;
  // Only the exit code matters here; --quiet is passed and the answers are not looked at.
  const Outcome stub = run_cli({"run", "--quiet", "--cmd", "formulas.calculateNow", "--cmd", "review.checkAccessibility",
                                "--cmd", R"(review.thesaurus={"word":"x"})"});
  EXPECT_EQ(stub.code, 0) << stub.err;
}

// The allow-edit range is added before the sheet is protected, and each of the three protections
// gets its own password, so a later check can tell which one was asked for.
TEST(ReviewE2e, ProtectedWorkbookThroughXlsxAndOpenpyxl) {
  TempDir dir;
  const std::string book = dir.path("protected.xlsx");
  const Outcome made = run_cli(with_cmds(
      {"run", "--out", book},
      {R"(range.setValues={"range":"A1","values":[[1,2],[3,4]]})",
       R"(review.allowEditRanges={"action":"add","title":"Inputs","range":"B2","password":"range-pw-77"})",
       R"(review.protectSheet={"password":"sheet-pw-77","formatCells":true})",
       R"(review.protectWorkbook={"password":"book-pw-77"})"}));
  ASSERT_EQ(made.code, 0) << made.err;
  // The passwords are distinct strings, so the streamed text names the one that was found.
  for (const char* secret : {"range-pw-77", "sheet-pw-77", "book-pw-77"}) {
    EXPECT_EQ(made.out.find(secret), std::string::npos) << secret;
    EXPECT_EQ(made.err.find(secret), std::string::npos) << secret;
    EXPECT_EQ(slurp(book).find(secret), std::string::npos) << secret;
  }

  const std::string script = dir.write("dump.py", kProtectionDump);
  const std::string dumped = python_out(script, book);
  // With exceptions turned off, bad input yields a discarded value instead of a throw, and the
  // assertion below can then print what Python wrote.
  const Json seen = Json::parse(dumped, nullptr, false);
  ASSERT_FALSE(seen.is_discarded()) << dumped;
  // Objects compare without regard to key order. The sheet flags mean "locked": formatCells was
  // allowed by the command and so reads false, while sort was not mentioned and stays true.
  EXPECT_EQ(seen, Json::parse(R"({"algorithm":"SHA-512","bookAlgorithm":"SHA-512","bookHash":true,
      "formatCells":false,"hash":true,"lockStructure":true,
      "ranges":[{"algorithm":"SHA-512","hash":true,"name":"Inputs","salt":true,"sqref":"B2"}],
      "salt":true,"sheet":true,"sort":true,"spin":100000})"));

  // Read back: locked cells are refused, the range takes edits once unlocked.
  Outcome locked = run_cli({"run", "--in", book, "--cmd", R"(cell.set={"cell":"A1","input":"9"})"});
  // This run and the two after it have no --out, so the workbook on disk stays as it was saved and
  // each run starts from the same protected file.
  EXPECT_EQ(locked.code, 1);
  EXPECT_NE(locked.err.find("The cell or chart you're trying to change is on a protected sheet."), std::string::npos)
      << locked.err;
  // B2 lies inside the allowed range, so the refusal must name that range rather than give the
  // general message A1 got. This shows that the range survived the trip through XLSX.
  Outcome guarded = run_cli({"run", "--in", book, "--cmd", R"(cell.set={"cell":"B2","input":"9"})"});
  EXPECT_EQ(guarded.code, 1);
  EXPECT_NE(guarded.err.find("The range \"Inputs\" needs its password"), std::string::npos) << guarded.err;
  Outcome wrong = run_cli({"run", "--in", book, "--cmd", R"(review.unprotectSheet={"password":"guess-1"})"});
  EXPECT_EQ(wrong.code, 1);
  EXPECT_NE(wrong.err.find("The password you supplied is not correct."), std::string::npos) << wrong.err;
  const std::string edited = dir.path("edited.json");
  // The unlock has to come before the edit and in the same run: the refusals above show that a
  // freshly opened file starts with the range locked.
  Outcome unlocked = run_cli(with_cmds(
      {"run", "--in", book, "--out", edited, "--print", "B2"},
      {R"(review.allowEditRanges={"action":"unlock","title":"Inputs","password":"range-pw-77"})",
       R"(cell.set={"cell":"B2","input":"9"})"}));
  ASSERT_EQ(unlocked.code, 0) << unlocked.err;
  EXPECT_EQ(unlocked.out.find("range-pw-77"), std::string::npos);
  EXPECT_EQ(slurp(edited).find("range-pw-77"), std::string::npos);
  // Unlocking does not strip the protection: hashed password data is still written to the saved
  // JSON.
  EXPECT_NE(slurp(edited).find("SHA-512"), std::string::npos);
}

TEST(ReviewE2e, ReachedOverMcp) {
  TempDir dir;
  // Builds one request line. params is pasted in as raw JSON and command goes between quotes
  // unescaped, so callers must pass text that is already valid there.
  auto call = [](int id, const std::string& command, const std::string& params) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"tools/call","params":{"name":"execute_command","arguments":{"command":")" + command +
           R"(","params":)" + params + "}}}\n";
  };
  // One server process answers the whole input, so the sheet protected by request 3 is still
  // protected when request 6 tries a wrong password.
  const std::string input = dir.write(
      "in.jsonl", std::string(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})") +
                      "\n" + call(2, "formulas.defineName", R"({"name":"Tax","refersTo":"=0.2"})") +
                      call(3, "review.protectSheet", R"({"password":"mcp-secret-9"})") +
                      call(4, "formulas.nameManager", "{}") + call(5, "review.workbookStatistics", "{}") +
                      call(6, "review.unprotectSheet", R"({"password":"mcp-guess-9"})"));
  const Outcome r = run_cli({"mcp"}, input);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.find("mcp-secret-9"), std::string::npos);
  EXPECT_EQ(r.out.find("mcp-guess-9"), std::string::npos);
  const auto lines = results(r.out);
  // Answers come in request order, so lines[i] belongs to id i + 1.
  ASSERT_EQ(lines.size(), 6u) << r.out;
  for (std::size_t i = 1; i < 5; ++i) EXPECT_FALSE(lines[i]["result"].value("isError", false)) << lines[i].dump();
  EXPECT_NE(lines[3].dump().find("Tax"), std::string::npos);
  // The wrong password comes back as a tool result marked as an error, not as a failed process;
  // the exit code above is still 0.
  EXPECT_TRUE(lines[5]["result"].value("isError", false));
  EXPECT_NE(lines[5].dump().find("The password you supplied is not correct."), std::string::npos);
}

TEST(SpellingE2e, SystemWordListOrTheNoDictionaryMessage) {
  const Outcome r = run_cli(with_cmds({"run"}, {R"(range.setValues={"range":"A1","values":[["the cat sat on teh mat"]]})",
                                                R"(review.spelling)"}));
  // Only the missing dictionary excuses a failed run. Another error has a different message and
  // fails the expectation.
  if (r.code != 0) {
    // A machine without a word file.
    EXPECT_NE(r.err.find("No dictionary is available on this system"), std::string::npos) << r.err;
    return;
  }
  const auto lines = results(r.out);
  ASSERT_EQ(lines.size(), 2u);
  const Json& issues = lines[1]["result"]["issues"];
  // Of the six words just "teh" may be reported, so a word list lacking one of the others would
  // fail here too.
  ASSERT_EQ(issues.size(), 1u) << r.out;
  EXPECT_EQ(issues[0]["word"], "teh");
  // Which suggestions appear depends on the machine's word list, so their text is not pinned.
  EXPECT_FALSE(issues[0]["suggestions"].empty());
}

}  // namespace
}  // namespace review_e2e_test
}  // namespace quarn_cli::testing
