/*
 * Hands raw link text to `classify` and compares the whole result, which is a link to open, a
 * place in the workbook or a refusal carrying its message. The cases sit in tables of text and
 * expected result, grouped by outcome, and one loop per table prints the failing text. Refusal
 * messages are compared word for word, so rewording one in the engine breaks these tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/links.h"

namespace links_test {

namespace {

using quarn_engine::links::classify;
using quarn_engine::links::Link;
using quarn_engine::links::LinkTarget;
using quarn_engine::links::Place;
using quarn_engine::links::Refused;

const std::string kControl = "The link contains control characters.";
const std::string kNetwork = "Links to network locations aren't opened.";
// Pass the scheme in lower case: `JavaScript:alert(1)` is refused as "javascript" and the drive
// letter in `C:\Users` as "c".
Refused scheme_refusal(const char* scheme) {
  return Refused{std::string("Links of type \"") + scheme +
                 ":\" aren't opened. Only http, https and mailto links are allowed."};
}

struct Case {
  std::string target;
  LinkTarget want;
};

TEST(LinkClassify, WebAndMailLinksKeepTheirText) {
  const std::vector<Case> cases = {
      {"  https://example.com/a?b=c  ", Link{"https://example.com/a?b=c"}},
      {"HTTPS://EXAMPLE.COM", Link{"HTTPS://EXAMPLE.COM"}},
      {"http://x", Link{"http://x"}},
      {"mailto:someone@example.com", Link{"mailto:someone@example.com"}},
      {"MailTo: a@b", Link{"MailTo: a@b"}},
      {"\thttp://x\n", Link{"http://x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(classify(c.target), c.want) << c.target;
}

// A colon alone doesn't make a scheme: `A:C` and `1:5` read as ranges, and `1http:x` starts with a
// digit.
TEST(LinkClassify, PlacesInsideTheWorkbook) {
  const std::vector<Case> cases = {
      {"A1:B2", Place{"A1:B2"}},
      {"A:C", Place{"A:C"}},
      {"1:5", Place{"1:5"}},
      {"$B$2", Place{"$B$2"}},
      {"Sheet1!A1", Place{"Sheet1!A1"}},
      {"Sheet2!A1:B3", Place{"Sheet2!A1:B3"}},
      {"'My sheet'!A1:B2", Place{"'My sheet'!A1:B2"}},
      {"SalesTotal", Place{"SalesTotal"}},
      {"#Sheet1!A1", Place{"#Sheet1!A1"}},
      {"/local/path", Place{"/local/path"}},
      {":abc", Place{":abc"}},
      {"1http:x", Place{"1http:x"}},
      {"", Place{""}},
      {"   ", Place{""}},
      {"\xE2\x80\x83 \xE3\x80\x80", Place{""}},  // Unicode blanks only
  };
  for (const auto& c : cases) EXPECT_EQ(classify(c.target), c.want) << c.target;
}

// `http: ` trims to a bare scheme with nothing behind it, and gets the same message as a scheme
// that isn't allowed.
TEST(LinkClassify, RefusalsSayWhy) {
  const std::vector<Case> cases = {
      {"mailto:", scheme_refusal("mailto")},
      {"http: ", scheme_refusal("http")},
      {"ftp://files.example.com", scheme_refusal("ftp")},
      {"C:\\Users\\me\\evil.exe", scheme_refusal("c")},
      {"file:///etc/passwd", scheme_refusal("file")},
      {"JavaScript:alert(1)", scheme_refusal("javascript")},
      {"data:A1", scheme_refusal("data")},
      {"ms-settings:privacy", scheme_refusal("ms-settings")},
      {"\\\\server\\share", Refused{kNetwork}},
      {"//server/share", Refused{kNetwork}},
      {"//A1", Refused{kNetwork}},
      {"http://a\tb", Refused{kControl}},
      {"http://a\nb", Refused{kControl}},
      {"A1\x7F", Refused{kControl}},
      {"x\xC2\x85y", Refused{kControl}},  // U+0085 next line
      {"\\\\srv\x01", Refused{kControl}},  // control wins over network path
  };
  for (const auto& c : cases) EXPECT_EQ(classify(c.target), c.want) << c.target;
}

TEST(LinkClassify, IllFormedBytesAreNoControlCharacters) {
  // A lone continuation byte decodes to U+FFFD, not a C1 control.
  EXPECT_EQ(classify("ab\x85"), LinkTarget(Place{"ab\x85"}));
}

}  // namespace
}  // namespace links_test
