#pragma once
// The rows of a worksheet part gathered on helper threads.
//
// Most of a large worksheet's text is its rows, and gathering them (reading
// the markup into each row's cells) costs more than reading the gathered
// rows into the sheet. `RowFeed` stands between the inflated pieces of the
// part and its ChunkedParse: what comes before the rows goes to the parse
// as it comes; from there the text is cut into blocks at row ends, each
// block is gathered alone on a helper thread, and the blocks' rows are read
// into the sheet in order on the caller's thread by the reader the parse
// feeds; what follows the last row end goes to the parse at the end. So:
//  1. Every row is read by RowReader::read on the caller's thread in
//     document order; a helper touches nothing but its block.
//  2. A block is taken only where gathering it alone gives the events the
//     whole text would: the parse stands inside the root's second element,
//     the one just opened by a plain `<sheetData>` tag, with nothing held;
//     the block holds no comment, section, declaration or instruction; it
//     leaves that element open and every row closed; and it is too short
//     for the element limit to matter.
//  3. A block refused, and everything after it, goes to the parse instead,
//     so the rows, the tree and every error (its position too) are those of
//     the parse fed the whole text.
// A part whose rows fit in one block never starts a thread.
//
//   RowFeed feed(parse, rows);
//   read_pieces(part, cap, [&](std::string_view piece) { return feed.feed(piece).has_value(); });
//   if (feed.finish()) root = parse.finish();

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "xlsx/ooxml/sheet_read.h"
#include "xlsx/report.h"
#include "xlsx/xml/xml.h"

namespace quarn_xlsx::sheet_read {

struct RowFeedOptions {
  // Rows of about this many bytes make a block.
  std::size_t block_bytes = 64u << 10;
  // Helper threads; 0: one per core the process may run on, less two (the
  // caller's and the inflating thread's), at least one.
  std::size_t helpers = 0;
};

class RowFeed {
 public:
  RowFeed(xml::ChunkedParse& parse, RowReader& rows, RowFeedOptions options = {});
  ~RowFeed();
  RowFeed(const RowFeed&) = delete;
  RowFeed& operator=(const RowFeed&) = delete;

  // The next piece of the part's text; an error is the parse's, and ends
  // the feed.
  std::expected<void, IoError> feed(std::string_view piece);
  // After the last piece: the blocks still out are read and what is held
  // goes to the parse, which may then finish.
  std::expected<void, IoError> finish();

  // Blocks read from helpers' gathering so far (for tests).
  std::size_t blocks_read() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quarn_xlsx::sheet_read
