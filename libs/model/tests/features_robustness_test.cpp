/*
 * Damages valid JSON texts of the feature records and checks that reading them ends in a refusal
 * or in a value that survives its own round trip. The first test hands one seeded generator to
 * fuzz for each record type in turn; fuzz reads each seed clean, then draws damaged copies from
 * mutate. Because the generator is shared, adding, removing or reordering a seed changes the
 * damage done to everything after it. The second test needs no randomness: it feeds very deep,
 * empty and non-UTF-8 texts to five of the readers and expects each to refuse.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "model/features/anchor.h"
#include "model/features/comment.h"
#include "model/features/cond_format.h"
#include "model/features/filter.h"
#include "model/features/hyperlink.h"
#include "model/features/password.h"
#include "model/features/protection.h"
#include "model/features/slicer.h"
#include "model/features/sparkline.h"
#include "model/features/table.h"
#include "model/features/validation.h"

namespace features_robustness_test {
namespace {

namespace json = quarn_core::json;
using namespace quarn_model::features;

// Mutates a valid document in small random ways: byte flips, deletions,
// insertions of JSON punctuation or ill-formed UTF-8, and truncation.
std::string mutate(std::string s, std::mt19937& rng) {
  static const std::string kPieces[] = {"{", "}", "[", "]", ",", ":", "\"", "null", "-1", "1e999", "\xff", "\xc3",
                                        "\\u", "0.5", "true", " ", "\"\xed\xa0\x80\""};
  const int edits = 1 + static_cast<int>(rng() % 4);
  // A cut at position 0 empties the text, and the next round would then take a remainder by zero,
  // so the loop stops early.
  for (int e = 0; e < edits && !s.empty(); ++e) {
    const std::size_t at = rng() % s.size();
    switch (rng() % 4) {
      case 0: s[at] = static_cast<char>(rng() & 0xFF); break;
      // The count may run past the end; erase then removes just what is left.
      case 1: s.erase(at, 1 + rng() % 8); break;
      case 2: s.insert(at, kPieces[rng() % std::size(kPieces)]); break;
      default: s.resize(at); break;
    }
  }
  return s;
}

// Whatever the input, reading never crashes, and whatever reads writes
// back to a text that reads as the same value.
template <class T>
void fuzz(const std::vector<std::string>& seeds, std::mt19937& rng) {
  for (const auto& seed : seeds) {
    auto base = json::from_text<T>(seed);
    // A failed ASSERT leaves only this call of fuzz. The later types still run, but with other
    // damage, as the generator has not advanced as far.
    ASSERT_TRUE(base) << seed << ": " << base.error().text();
    // Command parameters arrive as trees and read through the same codecs.
    auto from_tree = json::from_tree<T>(json::to_tree(*base));
    ASSERT_TRUE(from_tree) << seed << ": " << from_tree.error().text();
    EXPECT_TRUE(*from_tree == *base) << seed;
    for (int i = 0; i < 400; ++i) {
      const std::string text = mutate(seed, rng);
      auto v = json::from_text<T>(text);
      // A refusal is a good outcome here, since most damage makes the text invalid; only texts
      // that still read go on to the round trip.
      if (!v) continue;
      const std::string again = json::to_text(*v);
      auto back = json::from_text<T>(again);
      ASSERT_TRUE(back) << text << " -> " << again << ": " << back.error().text();
      EXPECT_TRUE(*back == *v) << text;
    }
  }
}

TEST(FeaturesRobustness, MutatedDocumentsNeverCrashAndRoundTrip) {
  // The standard fixes the output of mt19937 for a given seed, and mutate uses plain remainders
  // instead of library distributions, so a failure comes back on every run.
  std::mt19937 rng(20261215);
  fuzz<AutoFilter>({R"({"range":{"start":[0,0],"end":[9,3]},"criteria":[[1,{"Values":{"values":["a"],"blanks":true}}],)"
                    R"([2,{"Custom":{"a":["=","1"],"b":null,"and":false}}],[3,{"Icon":{"set":"3Arrows","id":1}}]]})"},
                   rng);
  fuzz<Table>({R"({"id":1,"name":"T","range":{"start":[0,0],"end":[3,1]},"header_row":true,"totals_row":true,)"
               R"("columns":[{"name":"A","totals":"Sum","xml":{"map_id":1,"xpath":"/a","data_type":"s","denormalized":false}}],)"
               R"("style":"","banded_rows":true,"banded_cols":false,"first_col":false,"last_col":false,)"
               R"("filter_button":true,"filter":[[0,{"AboveAverage":true}]],"table_type":"xml","connection_id":2})"},
              rng);
  fuzz<SheetProtection>({R"({"password":{"Iterated":{"algorithm":"SHA-512","hash":"aA==","salt":"bA==","spin_count":5}},)"
                         R"("select_locked":true,"select_unlocked":true,"format_cells":false,"format_columns":false,)"
                         R"("format_rows":false,"insert_columns":false,"insert_rows":false,"delete_columns":false,)"
                         R"("delete_rows":false,"sort":false,"autofilter":false})"},
                        rng);
  fuzz<EditRange>({R"({"title":"R","ranges":[{"start":[0,0],"end":[1,1]}],"password":{"Legacy":3}})"}, rng);
  // Two seeds give each rule kind its own 400 damaged copies; the second also starts from an empty
  // list of ranges.
  fuzz<CondFormat>({R"({"ranges":[{"start":[0,0],"end":[1,1]}],"rule":{"ColorScale":{"stops":[["Min","Auto"],)"
                    R"([{"Formula":"A1"},{"Rgb":1}]]}},"priority":1,"stop_if_true":false})",
                    R"({"ranges":[],"rule":{"IconSet":{"set":"3Arrows","thresholds":[{"Percent":0.0}],"reverse":false,)"
                    R"("show_value":true}},"priority":1,"stop_if_true":false})"},
                   rng);
  fuzz<Anchor>({R"({"cell":{"row":0,"col":0},"dx":0.5,"dy":0.0,"width":10.0,"height":5.0,"mode":"Absolute"})"}, rng);
  fuzz<Comment>({R"({"author":"A","text":"t","replies":[["B","r"]],"threaded":true,"resolved":false,"visible":false,)"
                 R"("dates":["2024"],"note_box":{"from":[0,0,0,0],"to":[1,1,1,1],"size_pt":[1.5,2.0]}})"},
                rng);
  fuzz<Hyperlink>({R"({"target":"https://x","tooltip":"t","external":true})"}, rng);
  fuzz<Sparkline>({R"({"cell":[0,0],"source":"A1:A5","kind":"Line","color":{"Theme":[1,2]},"markers":true})"}, rng);
  // Unlike the Anchor seed above, this anchor writes its cell as an array and has no mode, and it
  // must read all the same.
  fuzz<Slicer>({R"({"id":1,"table":"T","column":"C","caption":"C","anchor":{"cell":[0,0],"dx":0,"dy":0,"width":1,)"
                R"("height":1},"selected":["a"],"columns":2})"},
               rng);
}

TEST(FeaturesRobustness, DeepNestingAndEmptyInputFailCleanly) {
  // A reader that recursed once per bracket without a depth limit could run out of stack here,
  // which would end the whole test program instead of failing one check.
  const std::string deep_array(100000, '[');
  std::string deep_object;
  // Each piece is five characters and one level, so the text is 100,000 characters long and 20,000
  // objects deep.
  for (int i = 0; i < 20000; ++i) deep_object += R"({"x":)";
  // The last text puts the deep array under a key that the AutoFilter seed uses for a criterion,
  // so the nesting starts below a known name.
  for (const std::string& text : {deep_array, deep_object, std::string(), std::string("\xff\xfe"),
                                  std::string(R"({"Values":)") + deep_array}) {
    EXPECT_FALSE(json::from_text<AutoFilter>(text));
    EXPECT_FALSE(json::from_text<FilterCriterion>(text));
    EXPECT_FALSE(json::from_text<CfRule>(text));
    EXPECT_FALSE(json::from_text<PasswordHash>(text));
    EXPECT_FALSE(json::from_text<Comment>(text));
  }
}

}  // namespace
}  // namespace features_robustness_test
