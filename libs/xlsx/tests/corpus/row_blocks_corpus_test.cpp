// The worksheets of the corpus of real files, their rows cut into small
// blocks gathered on helper threads: each reads as the parse alone reads it
// (cells, formulas, row information, warnings, the tree, any error).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "xlsx/container/package.h"
#include "xlsx/tests/row_read_support.h"
#include "corpus_files.h"

namespace quarn_xlsx::sheet_read {
namespace row_blocks_corpus_test {

namespace fs = std::filesystem;
using row_read_support::kWatch;
using row_read_support::RowRead;

TEST(RowBlocksCorpus, WorksheetsReadAsTheParseAloneReadsThem) {
  QUARN_NEED_CORPUS(dir);
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string ext = e.path().extension().string();
    if (e.is_regular_file() && (ext == ".xlsx" || ext == ".xlsm")) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  files = corpus_files::audited(std::move(files));
  std::size_t sheets = 0;
  std::size_t blocks = 0;
  for (const fs::path& file : files) {
    const std::string bytes = corpus_files::slurp_file(file);
    auto pkg = Package::open(bytes);
    if (!pkg) continue;
    // Parts are tried by number and the first number missing ends the file, so a package with
    // sheet1.xml and sheet3.xml gives only the first. A part that is there but does not read, or
    // reads as nothing, is passed over without ending the search.
    for (int n = 1; n <= 64; ++n) {
      const std::string part = fmt::format("xl/worksheets/sheet{}.xml", n);
      if (!pkg->has(part)) break;
      auto text = pkg->read(part);
      if (!text || !*text) continue;
      RowRead alone;
      {
        RowReader reader(alone.ctx, alone.sheet, alone.state);
        xml::ChunkedParse parse(kWatch, reader);
        // The reference side has no feed (nullptr) and takes the text in large pieces of 1 << 20.
        alone.finish(row_read_support::read_in_pieces(parse, nullptr, **text, [] { return std::size_t{1} << 20; }));
      }
      RowRead cut;
      {
        RowReader reader(cut.ctx, cut.sheet, cut.state);
        xml::ChunkedParse parse(kWatch, reader);
        // Blocks are set far smaller than the 4096 pieces handed in below, so cuts fall often even
        // in small sheets.
        RowFeed feed(parse, reader, {.block_bytes = 700, .helpers = 2});
        cut.finish(row_read_support::read_in_pieces(parse, &feed, **text, [] { return std::size_t{4096}; }));
        // Equal dumps alone would also hold if no block were ever cut, so the blocks are summed
        // and held to a floor at the end.
        blocks += feed.blocks_read();
      }
      ASSERT_EQ(cut.dump(), alone.dump()) << file << " " << part;
      ++sheets;
    }
  }
  EXPECT_GE(sheets, corpus_files::at_least(1500, 150));
  EXPECT_GE(blocks, corpus_files::at_least(5000, 300));
}

}  // namespace row_blocks_corpus_test
}  // namespace quarn_xlsx::sheet_read
