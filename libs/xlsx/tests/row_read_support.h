#pragma once
// Reading the rows of one worksheet part alone, as the sheet reader does,
// and everything the read leaves as one text to compare: cells, row
// information, warnings, counts, the parse's outcome and its tree.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/value.h"
#include "xlsx/container/package.h"
#include "xlsx/ooxml/sheet_read.h"
#include "xlsx/ooxml/sheet_read/row_blocks.h"
#include "xlsx/tests/book_support.h"

namespace quarn_xlsx::sheet_read::row_read_support {

using quarn_core::Value;

inline constexpr std::string_view kWatch[] = {"row"};

struct RowRead {
  std::string bytes = testing::zip_of({{"x", "y"}});
  read::ImportContext ctx{*Package::open(bytes)};
  Sheet sheet{"S"};
  RowState state;
  std::string outcome;
  std::string tree;

  // After the parse: the rows still pending stored, and the outcome kept.
  void finish(const std::expected<xml::El, IoError>& root) {
    finish_rows(sheet, state);
    outcome = root ? "ok" : "error: " + root.error().message();
    if (!root) return;
    // The white space between rows, which the parse keeps as sheetData's
    // text, is read by no one; rows gathered in blocks leave it out.
    xml::El kept = *root;
    for (xml::El& el : kept.children)
      if (el.name == "sheetData" && std::ranges::all_of(el.text, xml::is_space)) el.text.clear();
    tree = xml::element(kept);
  }

  std::string dump() const {
    std::string out = outcome + "\n" + tree;
    for (auto item : sheet.cells.iter()) {
      const Value& v = item.cell.value;
      out += fmt::format("\n{} {} k{} s{} ", item.pos.row, item.pos.col, static_cast<int>(v.kind()), item.cell.style);
      if (v.is_number()) out += fmt::format("{:016x}", std::bit_cast<std::uint64_t>(v.as_number()));
      else if (v.is_text()) out += v.as_text();
      else if (v.is_bool()) out += v.as_bool() ? "true" : "false";
      else if (v.is_error()) out += quarn_core::value::error_name(v.as_error());
      if (item.cell.formula) out += " =" + item.cell.formula->text_at(item.pos);
    }
    for (const auto& w : ctx.report.warnings()) out += "\nwarning: " + w;
    out += fmt::format("\nrows {} dropped {} heights {}", state.rows_seen, state.dropped, sheet.rows.find(0) ? 1 : 0);
    return out;
  }
};

// `doc` handed to the parse in pieces of `piece()` bytes, through `feed`
// when given (as the sheet reader hands over the inflated part), and the
// parse finished unless a piece failed.
template <class Piece>
std::expected<xml::El, IoError> read_in_pieces(xml::ChunkedParse& parse, RowFeed* feed, std::string_view doc,
                                               Piece&& piece) {
  for (std::size_t at = 0; at < doc.size();) {
    const std::size_t size = piece();
    const std::string_view part = doc.substr(at, size);
    if (auto fed = feed ? feed->feed(part) : parse.feed(part); !fed) return std::unexpected(fed.error());
    at += size;
  }
  if (feed)
    if (auto fed = feed->finish(); !fed) return std::unexpected(fed.error());
  return parse.finish();
}

}  // namespace quarn_xlsx::sheet_read::row_read_support
