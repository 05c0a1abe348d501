#include <random>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "model/tests/document_fixture.h"

namespace document_fuzz_test {

namespace {

using namespace document_fixture;
namespace document = quarn_model::document;

// Small random edits: byte changes, deletions, insertions of JSON
// punctuation, numbers out of range and ill-formed UTF-8, truncation.
std::string mutate(std::string s, std::mt19937& rng) {
  static const std::string kPieces[] = {"{",    "}",     "[",    "]",      ",",   ":",      "\"",   "null",
                                        "-1",   "1e999", "\xff", "\xc3",   "\\u", "0.5",    "true", " ",
                                        "4294967296", "\"\xed\xa0\x80\"", "{\"Rgb\":1}", "[0,0]", "\"=\"", "{}"};
  const int edits = 1 + static_cast<int>(rng() % 3);
  for (int e = 0; e < edits && !s.empty(); ++e) {
    const std::size_t at = rng() % s.size();
    switch (rng() % 8) {
      case 0: s[at] = static_cast<char>(rng() & 0xFF); break;
      case 1: s.erase(at, 1 + rng() % 8); break;
      case 2: s.resize(at); break;
      default: s.insert(at, kPieces[rng() % std::size(kPieces)]); break;
    }
  }
  return s;
}

// Whatever the edit, reading and opening never crash; a document that
// still opens writes back to a text that opens to the same text again.
TEST(DocumentFuzz, MutatedDocumentsNeverCrash) {
  std::mt19937 rng(424242);
  const std::string seeds[] = {document::write_text(varied_workbook()),
                               json::pretty(document::write_tree(varied_workbook())),
                               json::to_text(varied_workbook(), json::Layout::Compact)};
  int opened_count = 0;
  for (const auto& seed : seeds) {
    for (int i = 0; i < 300; ++i) {
      const std::string text = mutate(seed, rng);
      auto opened = document::open(text);
      if (!opened) {
        EXPECT_TRUE(opened.error().starts_with("not a Quarn JSON workbook: ")) << opened.error();
        continue;
      }
      ++opened_count;
      auto saved = document::save(opened->workbook);
      ASSERT_TRUE(saved);
      auto again = document::open(*saved);
      ASSERT_TRUE(again) << again.error();
      auto resaved = document::save(again->workbook);
      ASSERT_TRUE(resaved);
      EXPECT_EQ(*resaved, *saved);
    }
  }
  // The edits are small enough that some documents still read.
  EXPECT_GT(opened_count, 0);
}

}  // namespace
}  // namespace document_fuzz_test
