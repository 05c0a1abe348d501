#pragma once
// The content part of an OpenDocument spreadsheet ("content.xml"), read in
// one streaming pass as it is inflated: a stack of the open elements and
// three drafts (the sheet, the row and the cell being read), no element
// tree. Repeated cells and rows are expanded only when they hold
// something, so the usual repeats up to the grid's edge cost nothing; the
// whole document may expand to at most 1,000,000 cells, 100,000 merges and
// 64 MiB of text. A cell whose content is one paragraph of plain text, as
// most are written, is read straight from the text past its start tag,
// through the same steps its events would take.
//
//   ods::Import imp;
//   for (piece : part) if (auto ok = imp.feed(piece); !ok) return ok.error();
//   if (auto ok = imp.finish(); !ok) return ok.error();
//   use(std::move(imp.workbook), std::move(imp.report));

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/cell.h"
#include "model/sheet.h"
#include "model/sheet_name.h"
#include "model/store.h"
#include "model/workbook.h"
#include "xlsx/ods/values.h"
#include "xlsx/report.h"
#include "xlsx/xml/ns.h"

namespace quarn_xlsx::ods {

template <class T>
using Result = std::expected<T, IoError>;

// The kinds of element the reader tells apart.
enum class Tag : std::uint8_t {
  DocumentContent,
  Body,
  Spreadsheet,
  Table,
  RowGroup,   // table-row-group, table-rows, table-header-rows
  Row,
  TableCell,
  CoveredCell,
  Paragraph,  // text:p, text:h
  Inline,     // span, a, meta, meta-field, ruby, ruby-base
  Space,
  Tab,
  LineBreak,
  Other,
};

// The namespaces of the content, by their index in the reader's list.
inline constexpr std::uint8_t kOfficeNs = 0;
inline constexpr std::uint8_t kTableNs = 1;
inline constexpr std::uint8_t kTextNs = 2;
inline constexpr std::uint8_t kCalcextNs = 3;

// The element's kind, from its namespace and local name.
Tag tag(const xml_ns::Reader& r);
// A repeat or span count: 1 when absent, else 1 to `max`.
Result<std::uint32_t> positive(std::optional<std::string_view> text, std::uint32_t max);

class Import {
 public:
  Import();

  // The content's bytes in pieces, in order; an error ends the import.
  Result<void> feed(std::string_view piece);
  // The end of the content.
  Result<void> finish();

  quarn_model::Workbook workbook;
  ReadReport report;

 private:
  struct RepeatedCell {
    quarn_model::Cell cell;
    std::uint32_t column = 0;
    std::uint32_t repeat = 1;
    std::uint32_t columns_spanned = 1;
    std::uint32_t rows_spanned = 1;
  };
  struct RowDraft {
    std::vector<RepeatedCell> cells;
    std::size_t depth = 0;
    std::uint32_t repeat = 1;
    std::uint32_t column = 0;
  };
  struct OpenCell {
    CellDraft draft;
    std::optional<std::size_t> paragraph;  // the open paragraph's index in the stack
    std::size_t depth = 0;
    std::uint32_t columns_repeated = 1;
    std::uint32_t columns_spanned = 1;
    std::uint32_t rows_spanned = 1;
    bool covered = false;
    bool emitted = false;
    bool pending_space = false;
  };

  // The events of the reader up to its Eof; `final` at the content's end.
  Result<void> read(xml_ns::Reader& r, bool final);
  Result<void> start(xml_ns::Reader& r);
  Result<void> end_element();
  Result<void> append(std::string_view text);

  Result<void> start_table(xml_ns::Reader& r);
  Result<void> start_cell(xml_ns::Reader& r, Tag t);
  Result<void> start_spacing(xml_ns::Reader& r, Tag t);
  Result<void> open_paragraph();
  // A cell element just opened whose content is one paragraph of plain
  // text, `<text:p>text</text:p></table:table-cell>`: read straight from
  // the text, up to the cell's end, as its events would be read. Whether it
  // was; anything else is left to the events.
  Result<bool> take_paragraph(xml_ns::Reader& r);
  Result<void> finish_cell();
  Result<void> close_row();
  // Whether text and spacing elements at the top of the stack belong to
  // the open paragraph.
  bool in_paragraph() const;
  bool stack_is(std::initializer_list<Tag> tags) const;
  Result<void> flush_space();

  xml_ns::Pieces pieces_;
  quarn_model::sheet_name::Given sheet_names_;
  std::vector<Tag> stack_;
  bool root_seen_ = false;
  bool spreadsheet_seen_ = false;
  std::optional<quarn_model::Sheet> sheet_;
  std::optional<quarn_model::StoreBuilder> cells_;  // the sheet's cells
  std::uint32_t next_row_ = 0;
  bool row_open_ = false;
  RowDraft row_;
  bool cell_open_ = false;
  OpenCell cell_;
  CellValues values_;
  std::uint64_t cells_total_ = 0;
  std::uint64_t merges_total_ = 0;
  std::uint64_t text_total_ = 0;
};

}  // namespace quarn_xlsx::ods
