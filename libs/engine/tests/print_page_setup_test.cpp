// pageLayout.pageSetup: checked parameters, one undo step, the page setup
// as the answer.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/session.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "session_support.h"

namespace quarn_engine::testing {
namespace print_page_setup_test {
namespace {

using quarn_model::features::PrintSettings;

// Reads the first sheet's print settings straight from the active document's workbook, so the
// tests check what was stored and not only what the command answered. The reference points into
// the live workbook: call again after a command instead of keeping it.
const PrintSettings& settings(const Session& s) { return s.active_doc()->workbook->sheet(0)->print; }

TEST(PageSetup, AppliesGivenFieldsAsOneStep) {
  auto s = open();
  // The nested `margins` object wins where it holds a number, so right is 1 and not 0.5; its left
  // is text, so the top-level 0.5 applies. `header` as a number sets a margin, while `footer` as
  // text sets the footer itself.
  Json r = ok(*s, "pageLayout.pageSetup",
              {{"orientation", "landscape"},
               {"paper", " a4 "},
               {"margins", {{"left", "1"}, {"right", 1}}},
               {"left", 0.5},
               {"right", 0.5},
               {"top", 25},
               {"header", 0.5},
               {"footer", "&CPage &P"},
               {"rowBreaks", {46, "91", 46, 1, 2'000'000, "x"}},
               {"colBreaks", {"K", "$c", "A", 3}},
               {"printArea", "Sheet2!A1:F50"},
               {"titleRows", "A1:B3"},
               {"titleCols", "A:A"},
               {"pageOrder", "overThenDown"},
               {"gridlines", true}});
  const PrintSettings& p = settings(*s);
  EXPECT_EQ(p.paper, "a4");
  EXPECT_EQ(p.margins[0], 0.5f);
  EXPECT_EQ(p.margins[1], 1.0f);
  // 25 inches is capped at 20.
  EXPECT_EQ(p.margins[2], 20.0f);
  EXPECT_EQ(p.margins[4], 0.5f);
  EXPECT_EQ(p.footer, "&CPage &P");
  // Breaks are stored zero-based, sorted and without repeats: 46 becomes 45 and "91" becomes 90.
  // Row 1 has nothing above it to break from, and 2,000,000 and "x" are dropped without failing
  // the request.
  EXPECT_EQ(p.row_breaks, (std::vector<std::uint32_t>{45, 90}));
  EXPECT_EQ(p.col_breaks, (std::vector<std::uint32_t>{2, 10}));
  EXPECT_EQ(p.print_area->a1(), "A1:F50");
  // A cell range serves as a row range: A1:B3 gives rows 0 to 2, its columns ignored.
  EXPECT_EQ(p.title_rows, (std::pair{0u, 2u}));
  EXPECT_EQ(p.title_cols, (std::pair{0u, 0u}));
  EXPECT_EQ(r["paper"], "a4");
  EXPECT_EQ(r["page_order"], "overThenDown");
  EXPECT_TRUE(r["gridlines"]);
  // A single undo must bring back every default, however many fields the request set.
  ok(*s, "edit.undo");
  EXPECT_EQ(settings(*s), PrintSettings{});
  // An empty request changes nothing and answers the page setup.
  EXPECT_EQ(ok(*s, "pageLayout.pageSetup")["paper"], "Letter");
}

TEST(PageSetup, ScaleAndFitting) {
  auto s = open();
  using Fit = std::optional<std::pair<std::uint16_t, std::uint16_t>>;
  struct Case {
    Json params;
    std::uint16_t scale;
    Fit fit;
  };
  // The order matters, as each case starts from the settings the previous one left. `fitWidth` 1
  // keeps the height of 3 from the case before; a new `scale` discards that fit, so `fitWidth` 2
  // then gets the height 1. Negative counts become 0, and `fitToPage` true overrides `fitWidth`
  // with 1 by 1.
  const Case cases[] = {
      {{{"scale", 5}}, 10, std::nullopt},
      {{{"scale", 1000}}, 400, std::nullopt},
      {{{"scale", 99.5}}, 100, std::nullopt},
      {{{"fitWidth", 2}, {"fitHeight", 3}}, 100, Fit{{2, 3}}},
      {{{"fitWidth", 1}}, 100, Fit{{1, 3}}},
      {{{"scale", 80}, {"fitWidth", 2}}, 80, Fit{{2, 1}}},
      {{{"fitWidth", -2}}, 80, Fit{{0, 1}}},
      {{{"fitWidth", 3}, {"fitToPage", true}}, 80, Fit{{1, 1}}},
      {{{"fitToPage", false}}, 80, std::nullopt},
      {{{"fitHeight", 0}}, 80, Fit{{1, 0}}},
  };
  for (const Case& c : cases) {
    ok(*s, "pageLayout.pageSetup", c.params);
    EXPECT_EQ(settings(*s).scale, c.scale) << c.params;
    EXPECT_EQ(settings(*s).fit_to, c.fit) << c.params;
  }
}

TEST(PageSetup, RefusalsChangeNothing) {
  auto s = open();
  // The last case pairs a valid `gridlines` with a bad `printArea`, so the check for defaults
  // below also shows that a refused request applies none of its fields.
  const std::pair<Json, const char*> cases[] = {
      {{{"orientation", "Landscape"}}, "orientation must be portrait or landscape, not `Landscape`"},
      {{{"pageOrder", nullptr}}, "pageOrder must be downThenOver or overThenDown, not `null`"},
      {{{"paper", "Napkin"}}, "unknown paper size `Napkin`"},
      {{{"bottom", -0.1}}, "margin `bottom` must be a non-negative number of inches"},
      {{{"titleRows", "1:"}}, "`titleRows` is not a row range: `1:`"},
      {{{"titleCols", 3}}, "`titleCols` must be text like \"A:B\""},
      {{{"printArea", 5}}, "`printArea` must be a range like \"A1:F50\""},
      {{{"gridlines", true}, {"printArea", "A1:"}}, "`printArea` is not a range: `A1:`"},
  };
  for (const auto& [params, message] : cases)
    EXPECT_EQ(fail(*s, "pageLayout.pageSetup", params).to_string(),
              std::string("invalid parameters for `pageLayout.pageSetup`: ") + message);
  EXPECT_EQ(settings(*s), PrintSettings{});
  // Unlike an unknown word, a number for `orientation` is passed over, and a long header is cut to
  // 255 characters instead of refused.
  ok(*s, "pageLayout.pageSetup", {{"orientation", 1}, {"header", std::string(300, 'h')}, {"printArea", "A1:B2"}});
  EXPECT_EQ(settings(*s).orientation, quarn_model::features::Orientation::Portrait);
  EXPECT_EQ(settings(*s).header.size(), 255u);
  // The call before set A1:B2, so this shows an area being removed, not one that was never there.
  ok(*s, "pageLayout.pageSetup", {{"printArea", ""}});
  EXPECT_FALSE(settings(*s).print_area);
}

}  // namespace
}  // namespace print_page_setup_test
}  // namespace quarn_engine::testing
