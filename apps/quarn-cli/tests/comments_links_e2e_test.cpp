// Notes, a threaded comment with a reply and hyperlinks into the workbook
// and out of it, made through the built binary and saved as XLSX: openpyxl
// reads the notes and the links, the threaded-comments part holds the
// conversation, and quarn-cli reads back the same records.

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "binary.h"

namespace quarn_cli::testing {
namespace comments_links_e2e_test {
namespace {

using Json = nlohmann::json;

// What openpyxl sees of Sheet1's notes and links, and the conversations
// of the threaded-comments part, read as XML since openpyxl keeps none.
constexpr const char* kDump = R"py(
import json, sys, zipfile
import xml.etree.ElementTree as ET
import openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb["Sheet1"]
notes, links = {}, {}
for row in ws.iter_rows():
    for c in row:
        if c.comment is not None:
            notes[c.coordinate] = {"author": c.comment.author, "text": c.comment.text}
        if c.hyperlink is not None:
            h = c.hyperlink
            links[c.coordinate] = {"target": h.target, "location": h.location, "tooltip": h.tooltip,
                                   "value": c.value, "underline": c.font.u, "theme": c.font.color.theme}
threads = []
z = zipfile.ZipFile(sys.argv[1])
ns = "{http://schemas.microsoft.com/office/spreadsheetml/2018/threadedcomments}"
for name in sorted(n for n in z.namelist() if n.startswith("xl/threadedComments/")):
    for t in ET.fromstring(z.read(name)).iter(ns + "threadedComment"):
        threads.append({"ref": t.get("ref"), "reply": t.get("parentId") is not None,
                        "done": t.get("done"), "text": t.find(ns + "text").text})
print(json.dumps({"notes": notes, "links": links, "threads": threads}, sort_keys=True))
)py";

// The comment and link maps of the first sheet of a saved JSON document.
Json records(const std::string& path) {
  const Json doc = Json::parse(slurp(path));
  const Json& sheet = doc["sheets"][0];
  return {{"comments", sheet["comments"]}, {"hyperlinks", sheet["hyperlinks"]}};
}

TEST(CommentsLinksE2e, ThroughXlsxOpenpyxlAndBack) {
  TempDir dir;
  const std::string book = dir.path("notes.xlsx");
  const std::string direct = dir.path("direct.json");
  const std::vector<std::string> cmds = {
      R"(range.setValues={"range":"A1","values":[["Budget",5],["Plan",7]]})",
      R"(review.newNote={"cell":"A1","text":"Check the totals","author":"Ann"})",
      R"(review.newNote={"cell":"A2","text":"Second note"})",
      R"(review.newComment={"cell":"B1","text":"Is 5 right?","author":"Ann"})",
      R"(review.replyComment={"cell":"B1","text":"Yes, checked","author":"Bob"})",
      R"(review.resolveComment={"cell":"B1"})",
      R"(insert.link={"cell":"C1","target":"Sheet1!B2","tooltip":"Plan value"})",
      R"(insert.link={"cell":"C2","target":"https://example.com/report#part","text":"Report"})",
      R"(insert.link={"cell":"B2","target":"mailto:team@example.com"})",
      R"(link.open={"cell":"C1"})",
  };
  const auto run_to = [&](const std::string& out) {
    std::vector<std::string> args = {"run", "--out", out};
    for (const auto& c : cmds) args.insert(args.end(), {"--cmd", c});
    return run_cli(args);
  };
  const Outcome made = run_to(book);
  ASSERT_EQ(made.code, 0) << made.err;
  // Following the link selects its place.
  EXPECT_NE(made.out.find(R"({"command":"link.open","result":{"active":"B2","selection":"B2"}})"), std::string::npos)
      << made.out;
  const Outcome json = run_to(direct);
  ASSERT_EQ(json.code, 0) << json.err;

  // quarn-cli reads back what it wrote.
  const std::string back = dir.path("back.json");
  const Outcome read = run_cli({"run", "--quiet", "--in", book, "--out", back});
  ASSERT_EQ(read.code, 0) << read.err;
  EXPECT_EQ(records(back), records(direct));

  QUARN_REQUIRE_OPENPYXL();
  const std::string script = dir.write("dump.py", kDump);
  const std::string dumped = run_shell("/usr/bin/python3 " + script + " " + book + " 2>&1");
  const Json seen = Json::parse(dumped, nullptr, false);
  ASSERT_FALSE(seen.is_discarded()) << dumped;
  EXPECT_EQ(seen["notes"]["A1"], (Json{{"author", "Ann"}, {"text", "Check the totals"}}));
  EXPECT_EQ(seen["notes"]["A2"], (Json{{"author", "Quarn User"}, {"text", "Second note"}}));
  // Readers that know only notes see the thread as one.
  EXPECT_TRUE(seen["notes"].contains("B1")) << seen;
  EXPECT_EQ(seen["threads"], Json::parse(R"([
      {"done":"1","ref":"B1","reply":false,"text":"Is 5 right?"},
      {"done":null,"ref":"B1","reply":true,"text":"Yes, checked"}])"));
  EXPECT_EQ(seen["links"], Json::parse(R"({
      "B2":{"location":null,"target":"mailto:team@example.com","theme":10,"tooltip":null,"underline":"single","value":7},
      "C1":{"location":"Sheet1!B2","target":null,"theme":10,"tooltip":"Plan value","underline":"single",
            "value":"Sheet1!B2"},
      "C2":{"location":"part","target":"https://example.com/report","theme":10,"tooltip":null,"underline":"single",
            "value":"Report"}})"))
      << seen["links"];
}

}  // namespace
}  // namespace comments_links_e2e_test
}  // namespace quarn_cli::testing
