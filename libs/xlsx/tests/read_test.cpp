/*
 * Checks how an import copes with optional parts and with running out of ids. A result has two
 * layers: the outer one fails when the import must end, the inner one is empty when the part is
 * skipped with a warning. Packages are built in memory and moved into the context.
 */
#include "xlsx/ooxml/read.h"

#include <gtest/gtest.h>

#include <string>

#include "xlsx/tests/zip_support.h"

namespace quarn_xlsx::read {
namespace read_test {
namespace {

using testing::entry;

TEST(ImportContext, OptionalXmlWarnsOrEndsTheImport) {
  auto big = entry("xl/big.xml", "<a/>");
  // The part holds four bytes but declares 600,000,000, and the declared size is enough to end the
  // import.
  big.declared_size = 600'000'000u;
  const std::string bytes = testing::stored_zip({entry("xl/bad.xml", "<a><b"), entry("xl/ok.xml", "<a/>"), big});
  auto pkg = Package::open(bytes);
  ASSERT_TRUE(pkg.has_value());
  ImportContext ctx(std::move(*pkg));
  EXPECT_EQ(ctx.palette.size(), 64u);

  auto ok = ctx.optional_xml("xl/ok.xml");
  ASSERT_TRUE(ok.has_value() && ok->has_value());
  auto missing = ctx.optional_xml("xl/none.xml");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());
  auto bad = ctx.optional_xml("xl/bad.xml");
  ASSERT_TRUE(bad.has_value());
  EXPECT_FALSE(bad->has_value());
  ctx.optional_xml("xl/bad.xml");  // the same warning is kept once
  auto over = ctx.optional_xml("xl/big.xml");
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().kind(), IoError::Kind::TooLarge);
  // The good and the oversized part add no warning. Byte 3 is where "<b" starts in "<a><b".
  EXPECT_EQ(ctx.report.warnings(),
            (std::vector<std::string>{
                "missing part xl/none.xml",
                "skipped xl/bad.xml: the file contains invalid XML: xl/bad.xml: unclosed start tag at byte 3"}));
}

TEST(ImportContext, IdsSaturate) {
  const std::string bytes = testing::stored_zip({entry("a", "")});
  auto pkg = Package::open(bytes);
  ASSERT_TRUE(pkg.has_value());
  ImportContext ctx(std::move(*pkg));
  EXPECT_EQ(ctx.take_id(), 1u);
  EXPECT_EQ(ctx.take_id(), 2u);
  // At the top value the counter stays put instead of wrapping to 0, so ids repeat from there on.
  ctx.next_id = 0xFFFFFFFFu;
  EXPECT_EQ(ctx.take_id(), 0xFFFFFFFFu);
  EXPECT_EQ(ctx.take_id(), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace read_test
}  // namespace quarn_xlsx::read
