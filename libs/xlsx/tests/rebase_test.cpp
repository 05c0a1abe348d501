/*
 * Checks how relative link targets are rewritten when a workbook is saved to another folder than
 * it was read from. A path is split into a root and its folder names; a target is resolved against
 * the source folder, then expressed from the new one. Workbooks with no links to rewrite must
 * report that nothing changes.
 */
#include "xlsx/passthrough/rebase.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarn_xlsx::rebase {
namespace rebase_test {
namespace {

// A path that does not parse is reported and replaced by an empty Folder, so the remaining checks
// still run.
Folder folder(const char* path) {
  auto f = Folder::of(path);
  EXPECT_TRUE(f.has_value()) << path;
  return f.value_or(Folder{});
}

TEST(Rebase, FoldersOfPaths) {
  // "." is dropped and ".." removes the name before it, here x. At the root ".." has nothing to
  // remove and is ignored.
  EXPECT_EQ(folder(R"(C:\Books\.\2024\x\..)"), (Folder{"C:\\", {"Books", "2024"}}));
  EXPECT_EQ(folder("c:/a/b"), (Folder{"c:\\", {"a", "b"}}));
  EXPECT_EQ(folder(R"(\\server\share\docs)"), (Folder{"\\\\server\\share\\", {"docs"}}));
  EXPECT_EQ(folder("/home/u/../v/./w"), (Folder{"/", {"home", "v", "w"}}));
  EXPECT_EQ(folder("/.."), (Folder{"/", {}}));
  // "C:books" depends on the drive's current folder and "\\server" lacks a share, so neither has a
  // root.
  for (const char* relative : {"books", "C:books", "", R"(\\server)", "./x"}) EXPECT_FALSE(Folder::of(relative)) << relative;

  EXPECT_EQ(encode_name("My Books #1"), "My%20Books%20%231");
  EXPECT_EQ(encode_name("a!$&'()+,-.;=@_~z"), "a!$&'()+,-.;=@_~z");
  EXPECT_EQ(encode_name("D\xC3\xA9j\xC3\xA0"), "D\xC3\xA9j\xC3\xA0");
  EXPECT_EQ(encode_name("a%b"), "a%25b");
}

TEST(Rebase, TargetsFromOneFolderToAnother) {
  struct Case {
    const char* from;
    const char* to;
    const char* target;
    std::optional<std::string> want;
  };
  // From Books\2024, "../Data" is Books\Data: one step up from Archive, two from 2024\Final.
  // Another drive has no relative path and gets a file URL. No result comes from a target that
  // climbs above the root (three steps from C:\a\b), is absolute already, is empty or names no
  // file.
  const std::vector<Case> cases = {
      {R"(C:\Books\2024)", R"(C:\Books\Archive)", "../Data/prices.xlsx", "../Data/prices.xlsx"},
      {R"(C:\Books\2024)", R"(C:\Books\2024\Final)", "../Data/prices.xlsx", "../../Data/prices.xlsx"},
      {R"(C:\Books\2024)", R"(D:\Out)", "../Data/prices.xlsx", R"(file:///C:\Books\Data\prices.xlsx)"},
      {R"(C:\Books\2024)", R"(c:\Books\2024\Final)", R"(..\Data\prices.xlsx)", "../../Data/prices.xlsx"},
      // Letter case of folder names counts; of the drive it does not.
      {R"(C:\books\2024)", R"(C:\Books\Archive)", "../x.xlsx", "../../books/x.xlsx"},
      // Written %20 stays; a folder name with a space is encoded, and
      // written plainly in a file URL.
      {R"(C:\My Books)", R"(C:\Other)", "Data%20Set/p.xlsx", "../My%20Books/Data%20Set/p.xlsx"},
      {R"(C:\My Books)", R"(D:\)", "Data%20Set/p.xlsx", R"(file:///C:\My Books\Data Set\p.xlsx)"},
      {"/home/u/books", "/home/u/out", "data/p.xlsx", "../books/data/p.xlsx"},
      {"/home/u/books", "/srv", "../p.xlsx", "../home/u/p.xlsx"},
      {R"(C:\a\b)", R"(C:\c)", "../../../x.xlsx", std::nullopt},
      {R"(C:\a)", R"(C:\c)", "file:///C:\\x.xlsx", std::nullopt},
      {R"(C:\a)", R"(C:\c)", R"(\\server\share\x.xlsx)", std::nullopt},
      {R"(C:\a)", R"(C:\c)", R"(D:\x.xlsx)", std::nullopt},
      {R"(C:\a)", R"(C:\c)", "/x.xlsx", std::nullopt},
      {R"(C:\a)", R"(C:\c)", "", std::nullopt},
      {R"(C:\a)", R"(C:\c)", "..", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rebase_target(c.target, folder(c.from), folder(c.to)), c.want) << c.from << " " << c.to << " " << c.target;

  // Each save starts again from the source folder.
  const Folder source = folder(R"(C:\Books\2024)");
  EXPECT_EQ(rebase_target("../Data/prices.xlsx", source, folder(R"(C:\Books\Archive)")), "../Data/prices.xlsx");
  EXPECT_EQ(rebase_target("../Data/prices.xlsx", source, folder(R"(C:\Books\2024\Final)")), "../../Data/prices.xlsx");
}

TEST(Rebase, WorkbooksWithoutKeptLinksNeedNoCopy) {
  quarn_model::workbook::Workbook wb;
  // The cases are no source folder, the same folder, another folder without links, and a relative
  // destination.
  EXPECT_FALSE(rebase_links(wb, "/tmp/out"));
  wb.source_dir = "/tmp/in";
  EXPECT_FALSE(rebase_links(wb, "/tmp/in"));
  EXPECT_FALSE(rebase_links(wb, "/tmp/out"));
  EXPECT_FALSE(rebase_links(wb, "relative/out"));
}

}  // namespace
}  // namespace rebase_test
}  // namespace quarn_xlsx::rebase
