/*
 * Feeds randomly built spreadsheet content to the importer whole and cut into pieces, and requires
 * the same result both ways. document() joins cells, rows and tables into one text and sometimes
 * damages it; whole() and in_pieces() import that text; outcome() turns either import into plain
 * data that can be compared. One generator with a fixed seed makes the documents and also chooses
 * the cuts, so an added or removed draw changes the documents that follow.
 */
#include "xlsx/ods/content.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "model/cell.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace ods_pieces_test {
namespace {

namespace ods = quarn_xlsx::ods;
using quarn_core::CellRef;
using quarn_model::Cell;

// What an import gives, in a form two imports can be compared by.
struct Outcome {
  // Empty after a successful import. After a refusal it holds the message and the other fields
  // keep their defaults, so two refused imports compare by message alone.
  std::string error;
  std::vector<std::string> names;
  // Outer index is the sheet, in the same order as names and merges.
  std::vector<std::vector<std::pair<CellRef, Cell>>> cells;
  std::vector<std::vector<quarn_core::RangeRef>> merges;
  std::size_t styles = 0;
  std::vector<std::string> warnings;
};

// Whatever was read before a refusal is dropped here, because the sheets of an import that stopped
// midway are not part of the comparison.
Outcome outcome(ods::Import& imp, const ods::Result<void>& ok) {
  Outcome out;
  if (!ok) {
    out.error = ok.error().message();
    return out;
  }
  for (const auto& sheet : imp.workbook.sheets) {
    out.names.push_back(sheet->name);
    auto& cells = out.cells.emplace_back();
    for (auto item : sheet->cells.iter()) cells.emplace_back(item.pos, item.cell);
    out.merges.push_back(sheet->merges);
  }
  out.styles = imp.workbook.styles.size();
  out.warnings = imp.report.warnings();
  return out;
}

Outcome whole(std::string_view content) {
  ods::Import imp;
  auto ok = imp.feed(content);
  // finish() runs only after an accepted feed, and its result replaces the earlier one, so a
  // document that merely ends too soon also counts as refused.
  if (ok) ok = imp.finish();
  return outcome(imp, ok);
}

// The same content handed over in pieces of random sizes, down to single
// bytes, so that cuts fall inside tags, references, comments and
// multi-byte characters.
Outcome in_pieces(std::string_view content, std::mt19937& rng) {
  ods::Import imp;
  std::uniform_int_distribution<std::size_t> small(1, 40);
  ods::Result<void> ok;
  // Stops at the first refused piece, so no feed follows a failure and the message compared is the
  // first one.
  while (!content.empty() && ok) {
    // About one piece in eight is longer: a draw of 40 then gives 40 * 37 = 1480 bytes instead of
    // 40. The minimum keeps the last piece inside the text, and a draw is at least 1, so the loop
    // always advances.
    const std::size_t n = std::min(content.size(), rng() % 8 == 0 ? small(rng) * 37 : small(rng));
    ok = imp.feed(content.substr(0, n));
    content.remove_prefix(n);
  }
  if (ok) ok = imp.finish();
  return outcome(imp, ok);
}

// A random cell element among the shapes producers write.
std::string cell(std::mt19937& rng) {
  // Gives 0 to n - 1, so n must not be zero.
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  switch (pick(12)) {
    case 0: return "<table:table-cell/>";
    case 1: return fmt::format(R"(<table:table-cell table:number-columns-repeated="{}"/>)", 1 + pick(3));
    case 2:
      return fmt::format(R"(<table:table-cell office:value-type="float" office:value="{}.{}" calcext:value-type="float"><text:p>x</text:p></table:table-cell>)",
                         pick(1000), pick(100));
    case 3:
      // Two paragraphs with blanks to collapse, references, a spacing element of 0 to 3 blanks, a
      // nested span and multi-byte characters: many places where a cut can separate things that
      // belong together.
      return fmt::format(R"(<table:table-cell office:value-type="string"><text:p>  a {} &amp; &#x42;<text:s text:c="{}"/>b<text:span>c  d</text:span></text:p><text:p>é<text:tab/>€</text:p></table:table-cell>)",
                         pick(50), pick(4));
    case 4: return R"(<table:table-cell office:value-type="percentage" office:value="0.25"/>)";
    case 5: return R"(<table:table-cell office:value-type="date" office:date-value="2024-01-15T12:00:00"/>)";
    // Returns two elements, the spanning cell and the covered one beside it, so a row may hold
    // more elements than the number of calls.
    case 6: return R"(<table:table-cell table:number-columns-spanned="2" office:value-type="boolean" office:boolean-value="true"/><table:covered-table-cell/>)";
    case 7: return R"(<table:table-cell table:formula="of:=1+1"/>)";
    // The bare < inside the character data and the comment must not be taken for the start of a
    // tag, even when a piece begins right at it.
    case 8: return R"(<table:table-cell><text:p><![CDATA[a < b]]></text:p><!-- note < here --></table:table-cell>)";
    case 9: return fmt::format(R"(<table:table-cell office:value-type="float" office:value="{}" table:number-columns-repeated="{}"/>)", pick(10), 1 + pick(3));
    case 10: return R"(<table:table-cell office:value-type="time" office:time-value="PT12H30M00S"><?pi x?></table:table-cell>)";
    default: return R"(<table:table-cell office:value-type="string" office:string-value="s&lt;t"><office:annotation><text:p>no</text:p></office:annotation></table:table-cell>)";
  }
}

std::string document(std::mt19937& rng) {
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  // A quarter of the documents start with the three-byte UTF-8 mark, which a first piece of one or
  // two bytes splits.
  std::string s = pick(4) == 0 ? "\xEF\xBB\xBF" : "";
  s += R"(<?xml version="1.0" encoding="UTF-8"?>)";
  // The table namespace is sometimes bound on each table instead.
  const bool other_prefix = pick(3) == 0;
  s += R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0")"
       R"( xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0")"
       R"( xmlns:calcext="urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0")";
  if (!other_prefix) s += R"( xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0")";
  s += "><office:body><office:spreadsheet>";
  const std::size_t tables = 1 + pick(3);
  for (std::size_t t = 0; t < tables; ++t) {
    // Only S0, S1 and S2 are possible, so tables of one document can share a name and the importer
    // has to make them distinct.
    std::string body = fmt::format(R"(<table:table table:name="S{}">)", pick(3));
    const std::size_t rows = pick(8);
    for (std::size_t r = 0; r < rows; ++r) {
      if (pick(4) == 0) {
        body += fmt::format(R"(<table:table-row table:number-rows-repeated="{}">)", 2 + pick(2));
      } else {
        body += "<table:table-row>";
      }
      const std::size_t cells = pick(6);
      for (std::size_t c = 0; c < cells; ++c) body += cell(rng);
      body += "</table:table-row>\n";
    }
    body += "</table:table>";
    // Under another prefix, bound on the table itself.
    if (other_prefix) {
      // Rewrites element and attribute prefixes alike: <table:table table:name= becomes <tb:table
      // tb:name=. The search resumes at + 3, just behind the inserted "tb:".
      for (std::size_t at = body.find("table:"); at != std::string::npos; at = body.find("table:", at + 3))
        body.replace(at, 6, "tb:");
      // Inserted after the renaming, because the namespace name itself contains "table:" and would
      // be rewritten too. The first > ends the table's start tag, since the generated names hold
      // none.
      body.insert(body.find('>'), R"( xmlns:tb="urn:oasis:names:tc:opendocument:xmlns:table:1.0")");
    }
    s += body;
  }
  s += "</office:spreadsheet></office:body></office:document-content>\n";
  // Some documents are damaged at a random place.
  switch (pick(6)) {
    // Keeps 0 to size - 1 bytes. Losing just the final line break leaves a complete document, so
    // damage does not always mean refusal.
    case 0: s.resize(pick(s.size())); break;
    case 1: s.insert(pick(s.size()), "</x>"); break;
    case 2: s.insert(pick(s.size()), "&bogus;"); break;
    // The byte FF occurs nowhere in valid UTF-8.
    case 3: s.insert(pick(s.size()), "\xFF"); break;
    default: break;
  }
  return s;
}

TEST(OdsPieces, PiecesReadAsTheWholeText) {
  std::mt19937 rng(20261216);
  std::size_t failed = 0;
  for (int i = 0; i < 300; ++i) {
    const std::string content = document(rng);
    const Outcome want = whole(content);
    if (!want.error.empty()) ++failed;
    // Three different cuttings of one document, all compared with the same whole read.
    for (int k = 0; k < 3; ++k) {
      const Outcome got = in_pieces(content, rng);
      // Fatal, unlike the checks below: once the messages differ, the remaining fields say nothing
      // more. The document is printed so that the case can be repeated by hand.
      ASSERT_EQ(got.error, want.error) << "document " << i << ":\n" << content;
      EXPECT_EQ(got.names, want.names) << i;
      EXPECT_EQ(got.cells, want.cells) << i;
      EXPECT_EQ(got.merges, want.merges) << i;
      EXPECT_EQ(got.styles, want.styles) << i;
      EXPECT_EQ(got.warnings, want.warnings) << i;
    }
  }
  // Both good and damaged documents were compared.
  EXPECT_GT(failed, 30u);
  // If nearly all documents were refused, the sheets, cells and merges would hardly be compared,
  // as a refused outcome carries only its message.
  EXPECT_LT(failed, 270u);
}

}  // namespace
}  // namespace ods_pieces_test
