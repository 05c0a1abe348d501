/*
 * Builds a workbook from the content XML of an OpenDocument spreadsheet in one forward pass.
 * `feed` takes the text in pieces, and `finish` must follow the last, as only it checks that the
 * document is complete. `read` turns XML events into `start`, `append` and `end_element` calls,
 * which share a stack of open element tags. Text gathers in the cell's draft and finished cells in
 * the row; `close_row` then expands repeats and merges into the sheet, which joins the workbook
 * when its table closes. The first error ends the pass.
 */
#include "xlsx/ods/content.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/addr.h"
#include "core/saturate.h"
#include "core/try.h"
#include "core/unicode.h"
#include "model/sheet_name.h"
#include "xlsx/xml/xml.h"

namespace quarn_xlsx::ods {

namespace {

namespace uc = quarn_core::unicode;
using quarn_core::RangeRef;
using quarn_core::saturate::sat_add;
using quarn_core::saturate::sat_mul;
using xml_ns::Event;

constexpr std::string_view kKnownNs[] = {
    "urn:oasis:names:tc:opendocument:xmlns:office:1.0",
    "urn:oasis:names:tc:opendocument:xmlns:table:1.0",
    "urn:oasis:names:tc:opendocument:xmlns:text:1.0",
    "urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0",
};

constexpr std::string_view kDataOnly =
    "ODS data-only import: formulas become their saved results and will not recalculate. Source formatting, "
    "charts, images and other features are not imported. Save a new .xlsx file; ODS saving is not supported.";

constexpr std::size_t kMaxDepth = 256;
constexpr std::size_t kMaxSheets = 1024;
constexpr std::size_t kMaxText = 1'048'576;
constexpr std::size_t kMaxAttr = 1'048'576;
constexpr std::uint32_t kMaxSpaces = 1'048'576;
constexpr std::uint64_t kColumns = 16'384;
constexpr std::uint64_t kRows = 1'048'576;
// `close_row` checks these three limits against running totals with the repeats multiplied out, so
// a short file naming a huge repeat is refused before that row's values are written.
constexpr std::uint64_t kMaxCells = 1'000'000;
constexpr std::uint64_t kMaxMerges = 100'000;
constexpr std::uint64_t kMaxTextTotal = 67'108'864;

IoError structure(std::string_view what) { return IoError::xml(fmt::format("ODS: {}", what)); }
IoError text_too_long() { return IoError::too_large("ODS cell text exceeds 1 MiB"); }

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The attributes a cell element is read for, in the order they are used.
enum CellAttr : std::uint8_t {
  kCalcextType,
  kOfficeType,
  kColumnsRepeated,
  kColumnsSpanned,
  kRowsSpanned,
  kValue,
  kDateValue,
  kTimeValue,
  kStringValue,
  kBooleanValue,
  kFormula,
  kCellAttrs,
};

std::optional<CellAttr> cell_attr(std::uint8_t ns, std::string_view local) {
  if (ns == kCalcextNs) return xml::same_as(local, "value-type") ? std::optional(kCalcextType) : std::nullopt;
  if (ns == kOfficeNs) {
    if (xml::same_as(local, "value-type")) return kOfficeType;
    if (xml::same_as(local, "value")) return kValue;
    if (xml::same_as(local, "date-value")) return kDateValue;
    if (xml::same_as(local, "time-value")) return kTimeValue;
    if (xml::same_as(local, "string-value")) return kStringValue;
    if (xml::same_as(local, "boolean-value")) return kBooleanValue;
    return std::nullopt;
  }
  if (ns == kTableNs) {
    if (xml::same_as(local, "number-columns-repeated")) return kColumnsRepeated;
    if (xml::same_as(local, "number-columns-spanned")) return kColumnsSpanned;
    if (xml::same_as(local, "number-rows-spanned")) return kRowsSpanned;
    if (xml::same_as(local, "formula")) return kFormula;
  }
  return std::nullopt;
}

// The value of a looked-up attribute, normalised.
Result<std::string_view> attr_value(xml_ns::Reader& r, const xml_ns::Attr& a) {
  auto v = r.value(a);
  if (!v) return std::unexpected(IoError::xml(std::move(v.error())));
  if (v->size() > kMaxAttr) return std::unexpected(IoError::too_large("ODS attribute exceeds 1 MiB"));
  return *v;
}

// The last attribute of that namespace and local name, normalised.
Result<std::optional<std::string>> attr(xml_ns::Reader& r, std::uint8_t ns, std::string_view local) {
  auto attrs = r.attrs();
  if (!attrs) return std::unexpected(IoError::xml(std::move(attrs.error())));
  const xml_ns::Attr* found = nullptr;
  for (const xml_ns::Attr& a : *attrs)
    if (a.local == local && r.ns_of(a) == ns) found = &a;
  if (found == nullptr) return std::optional<std::string>();
  auto v = attr_value(r, *found);
  QUARN_TRY(v);
  return std::optional<std::string>(std::string(*v));
}

// The count of a text:s element, worded as the integer reader words it.
Result<std::uint32_t> space_count(std::optional<std::string_view> text) {
  // An absent count means one space, while a written 0 is accepted and adds none, unlike in
  // `positive`.
  if (!text) return 1u;
  std::string_view s = *text;
  if (s.empty()) return std::unexpected(structure("cannot parse integer from empty string"));
  if (s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::unexpected(structure("invalid digit found in string"));
  std::uint64_t v = 0;
  for (char c : s) {
    if (!uc::is_ascii_digit(c)) return std::unexpected(structure("invalid digit found in string"));
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the 64-bit sum stays far from overflow: 4294967295 passes and
    // 4294967296 is refused.
    if (v > std::numeric_limits<std::uint32_t>::max())
      return std::unexpected(structure("number too large to fit in target type"));
  }
  return static_cast<std::uint32_t>(v);
}

}  // namespace

// Anything not listed becomes `Other`. It is still pushed on the stack, so depths stay right, and
// inside a paragraph it keeps its text out: the base of a `ruby` is read, its `ruby-text` is not.
Tag tag(const xml_ns::Reader& r) {
  const std::string_view l = r.local();
  switch (r.ns()) {
    case kOfficeNs:
      if (xml::same_as(l, "document-content")) return Tag::DocumentContent;
      if (xml::same_as(l, "body")) return Tag::Body;
      if (xml::same_as(l, "spreadsheet")) return Tag::Spreadsheet;
      return Tag::Other;
    case kTableNs:
      if (xml::same_as(l, "table-cell")) return Tag::TableCell;
      if (xml::same_as(l, "table-row")) return Tag::Row;
      if (xml::same_as(l, "covered-table-cell")) return Tag::CoveredCell;
      if (xml::same_as(l, "table")) return Tag::Table;
      if (xml::same_as(l, "table-row-group") || xml::same_as(l, "table-rows") || xml::same_as(l, "table-header-rows"))
        return Tag::RowGroup;
      return Tag::Other;
    case kTextNs:
      if (xml::same_as(l, "p") || xml::same_as(l, "h")) return Tag::Paragraph;
      if (xml::same_as(l, "s")) return Tag::Space;
      if (xml::same_as(l, "span") || xml::same_as(l, "a") || xml::same_as(l, "meta") || xml::same_as(l, "meta-field") ||
          xml::same_as(l, "ruby") || xml::same_as(l, "ruby-base"))
        return Tag::Inline;
      if (xml::same_as(l, "tab")) return Tag::Tab;
      if (xml::same_as(l, "line-break")) return Tag::LineBreak;
      return Tag::Other;
    default:
      return Tag::Other;
  }
}

// An absent count is 1, and one leading plus sign is allowed. With a `max` of 16,384, "+3" gives
// 3, "0" and "16385" are too large, and "", "-1" and "4294967296" are invalid.
Result<std::uint32_t> positive(std::optional<std::string_view> text, std::uint32_t max) {
  if (!text) return 1u;
  std::string_view s = *text;
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  const auto bad = [] { return std::unexpected(IoError::invalid("invalid ODS repeat or span count")); };
  if (s.empty()) return bad();
  std::uint64_t v = 0;
  for (char c : s) {
    if (!uc::is_ascii_digit(c)) return bad();
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > std::numeric_limits<std::uint32_t>::max()) return bad();
  }
  if (v == 0 || v > max) return std::unexpected(IoError::too_large("ODS repeat or span exceeds worksheet bounds"));
  return static_cast<std::uint32_t>(v);
}

Import::Import() : pieces_(kKnownNs), values_(workbook.styles, report) {
  workbook.sheets.clear();
  report.warn(kDataOnly);
}

// Compares the whole stack, not just its top, so a table inside a cell does not start a sheet.
bool Import::stack_is(std::initializer_list<Tag> tags) const {
  return std::equal(stack_.begin(), stack_.end(), tags.begin(), tags.end());
}

// True while each open element from the paragraph inwards is a paragraph or an inline one. The
// text of a note or frame within the paragraph is thus left out, and reading resumes when that
// element closes.
bool Import::in_paragraph() const {
  if (!cell_open_ || !cell_.paragraph) return false;
  for (std::size_t i = *cell_.paragraph; i < stack_.size(); ++i)
    if (stack_[i] != Tag::Paragraph && stack_[i] != Tag::Inline) return false;
  return true;
}

// ---- elements -----------------------------------------------------------------

Result<void> Import::start_table(xml_ns::Reader& r) {
  if (workbook.sheets.size() >= kMaxSheets) return std::unexpected(IoError::too_large("ODS contains more than 1024 sheets"));
  auto raw = attr(r, kTableNs, "name");
  QUARN_TRY(raw);
  const std::string given = raw->value_or("");
  std::string name = sheet_names_.unique(given, workbook.sheets.size());
  if (name != given) report.warn(quarn_model::sheet_name::renamed_warning("ODS"));
  sheet_.emplace(std::move(name));
  // This works on the sheet's own cells, so `sheet_` must stay in place until `end_element` has
  // flushed and dropped it.
  cells_.emplace(sheet_->cells);
  next_row_ = 0;
  return {};
}

// One loop notes where each wanted attribute is; they are then read in the order needed, since the
// value type decides which attribute holds the value. Type "date" reads `date-value`, for example,
// and an unknown or absent type reads `value`. The draft is reset here and turned into a cell by
// `finish_cell`.
Result<void> Import::start_cell(xml_ns::Reader& r, Tag t) {
  auto attrs = r.attrs();
  if (!attrs) return std::unexpected(IoError::xml(std::move(attrs.error())));
  std::array<const xml_ns::Attr*, kCellAttrs> found{};
  for (const xml_ns::Attr& a : *attrs) {
    if (a.prefix.empty()) continue;  // unprefixed attributes are in no namespace
    if (auto k = cell_attr(r.ns_of(a), a.local)) found[*k] = &a;
  }
  // Most values are used as written; the rest are normalised, which may
  // fail.
  const auto value_of = [&](CellAttr k) -> Result<std::optional<std::string_view>> {
    const xml_ns::Attr* a = found[k];
    if (a == nullptr) return std::nullopt;
    if (a->as_written && a->raw.size() <= kMaxAttr) return a->raw;
    auto v = attr_value(r, *a);
    QUARN_TRY(v);
    return *v;
  };
  CellDraft& d = cell_.draft;
  d.value_type.reset();
  d.value.reset();
  d.text.clear();
  d.paragraphs = 0;
  CellAttr value_attr = kValue;
  auto calcext = value_of(kCalcextType);
  QUARN_TRY(calcext);
  if (*calcext && xml::same_as(**calcext, "error")) {
    d.value_type.emplace("error");
  } else {
    auto office = value_of(kOfficeType);
    QUARN_TRY(office);
    if (*office) {
      const std::string_view type = **office;
      d.value_type.emplace(type);
      value_attr = xml::same_as(type, "date")      ? kDateValue
                   : xml::same_as(type, "time")    ? kTimeValue
                   : xml::same_as(type, "string")  ? kStringValue
                   : xml::same_as(type, "boolean") ? kBooleanValue
                                                   : kValue;
    }
  }
  // Counts are mostly absent: one each.
  const auto count = [&](CellAttr k, std::uint32_t max) -> Result<std::uint32_t> {
    if (found[k] == nullptr) return 1u;
    auto v = value_of(k);
    QUARN_TRY(v);
    return positive(*v, max);
  };
  // A repeat may run past the sheet's edge here, because only `finish_cell` knows whether the cell
  // is empty and may be cut. Spans are held to the sheet's size at once.
  auto repeated = count(kColumnsRepeated, std::numeric_limits<std::uint32_t>::max());
  QUARN_TRY(repeated);
  auto cols = count(kColumnsSpanned, static_cast<std::uint32_t>(kColumns));
  QUARN_TRY(cols);
  auto rows = count(kRowsSpanned, static_cast<std::uint32_t>(kRows));
  QUARN_TRY(rows);
  auto value = value_of(value_attr);
  QUARN_TRY(value);
  if (*value) d.value.emplace(**value);
  d.has_formula = found[kFormula] != nullptr;
  cell_open_ = true;
  cell_.paragraph.reset();
  // `start` pushes the tag after this call, so this is the cell's own index in the stack: its
  // children open at `depth + 1`, and its end brings the stack back to `depth`.
  cell_.depth = stack_.size();
  cell_.columns_repeated = *repeated;
  cell_.columns_spanned = *cols;
  cell_.rows_spanned = *rows;
  cell_.covered = t == Tag::CoveredCell;
  cell_.emitted = false;
  cell_.pending_space = false;
  return {};
}

// Writes the one space that stands for a run of white space. It waits until something follows, so
// white space at the end of a paragraph is never written.
Result<void> Import::flush_space() {
  if (!cell_.pending_space) return {};
  if (cell_.draft.text.size() >= kMaxText) return std::unexpected(text_too_long());
  cell_.draft.text.push_back(' ');
  cell_.pending_space = false;
  return {};
}

Result<void> Import::start_spacing(xml_ns::Reader& r, Tag t) {
  std::uint32_t n = 1;
  char c = t == Tag::Tab ? '\t' : t == Tag::LineBreak ? '\n' : ' ';
  if (t == Tag::Space) {
    auto given = attr(r, kTextNs, "c");
    QUARN_TRY(given);
    auto parsed = space_count(*given ? std::optional<std::string_view>(**given) : std::nullopt);
    QUARN_TRY(parsed);
    if (*parsed > kMaxSpaces) return std::unexpected(IoError::too_large("ODS repeated spaces exceed 1 MiB"));
    n = *parsed;
  }
  // White space waiting before this element goes in first: "a ", a tab element and "b" give a,
  // space, tab, b.
  if (auto ok = flush_space(); !ok) return ok;
  // Counts as output, so a plain space right after a spacing element is kept, not dropped as
  // leading white space.
  cell_.emitted = true;
  std::string& text = cell_.draft.text;
  if (text.size() + n > kMaxText) return std::unexpected(text_too_long());
  text.append(n, c);
  return {};
}

// Joins paragraphs with a newline and counts empty ones, so an empty paragraph followed by "a"
// gives "\na". A space still pending from the paragraph before is dropped.
Result<void> Import::open_paragraph() {
  if (cell_.draft.paragraphs == 0) {
    cell_.draft.paragraphs = 1;
  } else {
    if (cell_.draft.text.size() >= kMaxText) return std::unexpected(text_too_long());
    cell_.draft.text.push_back('\n');
    ++cell_.draft.paragraphs;
  }
  cell_.paragraph = stack_.size();
  cell_.emitted = false;
  cell_.pending_space = false;
  return {};
}

// Shortcut for a cell that holds one plain paragraph and nothing else. When the text does not
// match exactly, or the piece ends too soon, it returns false with nothing changed and the events
// read the cell. On a match it takes the same steps as they would.
Result<bool> Import::take_paragraph(xml_ns::Reader& r) {
  static constexpr std::string_view kOpen = "<text:p>";
  static constexpr std::string_view kClose = "</text:p></";
  // At the limit the events must see the paragraph, since they report the depth error.
  if (stack_.size() >= kMaxDepth) return false;
  const std::string_view s = r.rest();
  if (s.size() < kOpen.size() || std::memcmp(s.data(), kOpen.data(), kOpen.size()) != 0) return false;
  const std::size_t lt = s.find('<', kOpen.size());
  if (lt == std::string_view::npos) return false;
  const std::string_view text = s.substr(kOpen.size(), lt - kOpen.size());
  const std::string_view cell = r.qname();
  // Position of the last character of the cell's end tag. For the text "abc" in a cell named
  // `table:table-cell`, `lt` is 11 and `end` is 11 + 11 + 16 = 38. Testing it against the size
  // first keeps the comparisons that follow inside `s`.
  const std::size_t end = lt + kClose.size() + cell.size();
  if (end >= s.size() || std::memcmp(s.data() + lt, kClose.data(), kClose.size()) != 0 ||
      s.compare(lt + kClose.size(), cell.size(), cell) != 0 || s[end] != '>')
    return false;
  // References and faulty bytes are left to the events, which read or
  // refuse them.
  if (text.find('&') != std::string_view::npos || r.ns_of_prefix("text") != kTextNs || xml::utf8_fault(text))
    return false;
  // The reader moves past both end tags, so they raise no events; the two `end_element` calls
  // below stand in for them.
  r.close_after(end + 1);
  if (auto ok = open_paragraph(); !ok) return std::unexpected(std::move(ok.error()));
  stack_.push_back(Tag::Paragraph);
  if (auto ok = append(text); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = end_element(); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = end_element(); !ok) return std::unexpected(std::move(ok.error()));
  return true;
}

// Acts on an element only where the stack shows it in its expected place, but pushes its tag in
// any case, so that each end tag pops exactly one entry.
Result<void> Import::start(xml_ns::Reader& r) {
  const Tag t = tag(r);
  switch (t) {
    case Tag::Spreadsheet:
      if (stack_is({Tag::DocumentContent, Tag::Body})) {
        if (spreadsheet_seen_) return std::unexpected(structure("multiple spreadsheets in one document"));
        spreadsheet_seen_ = true;
      }
      break;
    case Tag::Table:
      if (stack_is({Tag::DocumentContent, Tag::Body, Tag::Spreadsheet})) {
        if (auto ok = start_table(r); !ok) return ok;
      }
      break;
    case Tag::Row:
      // The first four entries are the document, body, spreadsheet and table. Only row groups may
      // lie beyond them, which keeps out the rows of a table nested in a cell. The size test comes
      // first, or `begin() + 4` could pass the end.
      if (sheet_ && stack_.size() >= 4 &&
          std::all_of(stack_.begin() + 4, stack_.end(), [](Tag k) { return k == Tag::RowGroup; })) {
        auto attrs = attr(r, kTableNs, "number-rows-repeated");
        QUARN_TRY(attrs);
        auto repeat = positive(*attrs ? std::optional<std::string_view>(**attrs) : std::nullopt,
                               std::numeric_limits<std::uint32_t>::max());
        QUARN_TRY(repeat);
        row_open_ = true;
        row_.cells.clear();
        row_.depth = stack_.size();
        row_.repeat = *repeat;
        row_.column = 0;
      }
      break;
    case Tag::TableCell:
    case Tag::CoveredCell:
      if (row_open_ && stack_.size() == row_.depth + 1) {
        if (auto ok = start_cell(r, t); !ok) return ok;
      }
      break;
    case Tag::Paragraph:
      if (cell_open_ && stack_.size() == cell_.depth + 1) {
        if (auto ok = open_paragraph(); !ok) return ok;
      }
      break;
    case Tag::Space:
    case Tag::Tab:
    case Tag::LineBreak:
      if (in_paragraph()) {
        if (auto ok = start_spacing(r, t); !ok) return ok;
      }
      break;
    default:
      break;
  }
  stack_.push_back(t);
  return {};
}

// Collapses white space as it copies: a run becomes one space, and runs at the start or end of a
// paragraph vanish, so "  a \n b " gives "a b". The state lives in `cell_`, so a run split between
// two calls still counts as one.
Result<void> Import::append(std::string_view text) {
  if (!in_paragraph()) return {};
  std::string& out = cell_.draft.text;
  std::size_t i = 0;
  while (i < text.size()) {
    if (is_xml_space(text[i])) {
      cell_.pending_space = cell_.emitted;
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && !is_xml_space(text[j])) ++j;
    if (auto ok = flush_space(); !ok) return ok;
    if (out.size() + (j - i) > kMaxText) return std::unexpected(text_too_long());
    out.append(text.substr(i, j - i));
    cell_.emitted = true;
    i = j;
  }
  return {};
}

// Turns the draft into a cell and files it in the row under its column. The spans of a covered
// cell are ignored and taken as 1 by 1.
Result<void> Import::finish_cell() {
  cell_open_ = false;
  quarn_model::Cell cell = values_.finish(cell_.draft);
  const std::uint32_t cols = cell_.covered ? 1 : cell_.columns_spanned;
  const std::uint32_t rows = cell_.covered ? 1 : cell_.rows_spanned;
  if (!row_open_) return {};
  const std::uint64_t c = row_.column;
  // Summed in 64 bits, as the repeat alone may be 4,294,967,295.
  const std::uint64_t e = c + cell_.columns_repeated;
  // An empty, unmerged cell only moves the column on, cut at the sheet's edge: at column 3, a
  // repeat of 20,000 leaves the column at 16,384. An empty cell with a span is kept for its merge.
  if (cell.value.is_empty() && cols == 1 && rows == 1) {
    row_.column = static_cast<std::uint32_t>(std::min(e, kColumns));
    return {};
  }
  if (e > kColumns) return std::unexpected(IoError::too_large("ODS row exceeds worksheet width"));
  row_.cells.push_back({std::move(cell), static_cast<std::uint32_t>(c), cell_.columns_repeated, cols, rows});
  row_.column = static_cast<std::uint32_t>(e);
  return {};
}

// Writes the finished row `repeat` times. Its cells are first counted against the totals and
// checked for bounds and overlap; values go in only after every cell of the row has passed.
Result<void> Import::close_row() {
  row_open_ = false;
  if (!sheet_) return {};
  std::uint64_t end = std::uint64_t{next_row_} + row_.repeat;
  // Empty rows may run past the last row and are cut there; a row that holds a cell may not.
  if (end > kRows) {
    if (!row_.cells.empty()) return std::unexpected(IoError::too_large("ODS exceeds worksheet height"));
    end = kRows;
  }
  for (const RepeatedCell& rc : row_.cells) {
    const std::uint64_t copies = std::uint64_t{rc.repeat} * row_.repeat;
    const quarn_core::Value& v = rc.cell.value;
    const bool spanned = rc.columns_spanned >= 2 || rc.rows_spanned >= 2;
    // The totals carry on from sheet to sheet. Saturating sums keep a huge count from wrapping
    // round to below the limit.
    if (!v.is_empty()) cells_total_ = sat_add(cells_total_, copies);
    if (v.is_text()) text_total_ = sat_add(text_total_, sat_mul(copies, v.as_text().size()));
    if (spanned) merges_total_ = sat_add(merges_total_, copies);
    if (cells_total_ > kMaxCells || merges_total_ > kMaxMerges || text_total_ > kMaxTextTotal)
      return std::unexpected(IoError::too_large(
          "ODS expands beyond the import limit (1 million cells, 100000 merges or 64 MiB of text)"));
    // The 0-based column that the last copy reaches: a single cell at column 16,382 with a span of
    // 2 ends at 16,383 and fits, with a span of 3 it does not.
    const std::uint64_t last_col = std::uint64_t{rc.column} + rc.repeat - 1 + rc.columns_spanned - 1;
    if (last_col > kColumns - 1 || (end - 1) + rc.rows_spanned > kRows)
      return std::unexpected(IoError::too_large("ODS merged cell exceeds worksheet bounds"));
    // Copies lie side by side, so a span in the direction of the repeat would run into the next
    // copy: copies at columns 2 and 3, each two wide, share column 3. A column repeat with a row
    // span gives separate merges and is allowed.
    if ((rc.repeat >= 2 && rc.columns_spanned >= 2) || (row_.repeat >= 2 && rc.rows_spanned >= 2))
      return std::unexpected(IoError::invalid("repeated ODS cells have overlapping merges"));
    if (!spanned) continue;
    for (std::uint64_t r = next_row_; r < end; ++r) {
      for (std::uint64_t k = rc.column; k < std::uint64_t{rc.column} + rc.repeat; ++k) {
        const auto row = static_cast<std::uint32_t>(r), col = static_cast<std::uint32_t>(k);
        sheet_->merges.push_back(RangeRef{{row, col}, {row + rc.rows_spanned - 1, col + rc.columns_spanned - 1}});
      }
    }
  }
  // Row after row, so that the store gathers whole rows; a cell read once
  // is moved in, a repeated one copied (its text is shared).
  const bool once = row_.repeat == 1;
  for (std::uint64_t r = next_row_; r < end; ++r) {
    for (RepeatedCell& rc : row_.cells) {
      if (rc.cell.value.is_empty()) continue;
      const auto row = static_cast<std::uint32_t>(r);
      if (once && rc.repeat == 1) {
        cells_->set(row, rc.column, std::move(rc.cell));
        continue;
      }
      for (std::uint64_t k = rc.column; k < std::uint64_t{rc.column} + rc.repeat; ++k)
        cells_->set(row, static_cast<std::uint32_t>(k), rc.cell);
    }
  }
  next_row_ = static_cast<std::uint32_t>(end);
  return {};
}

// After the pop, the stack size equals the index the closed element had. Comparing it with the
// depths noted at opening tells whether a paragraph, cell or row has just ended.
Result<void> Import::end_element() {
  if (stack_.empty()) return std::unexpected(structure("unexpected closing element"));
  stack_.pop_back();
  const std::size_t d = stack_.size();
  if (cell_open_ && cell_.paragraph == d) cell_.paragraph.reset();
  if (cell_open_ && cell_.depth == d) {
    if (auto ok = finish_cell(); !ok) return ok;
  }
  if (row_open_ && row_.depth == d) {
    if (auto ok = close_row(); !ok) return ok;
  }
  // Index 3 is the sheet's table. The pending cells are flushed and `cells_` dropped before the
  // sheet is moved away, since they work on that sheet.
  if (sheet_ && d == 3) {
    cells_->flush();
    cells_.reset();
    workbook.sheets.push_back(quarn_model::workbook::SheetRef::make(std::move(*sheet_)));
    sheet_.reset();
  }
  return {};
}

// ---- the pass -----------------------------------------------------------------

Result<void> Import::feed(std::string_view piece) {
  xml_ns::Reader* r = pieces_.add(piece);
  if (r == nullptr) return {};
  if (auto ok = read(*r, false); !ok) return ok;
  pieces_.advance();
  return {};
}

Result<void> Import::finish() { return read(pieces_.last(), true); }

// Runs until the reader has no more events. Open elements and half-read cells stay in the members,
// so the next piece carries on where this one stopped; only with `final` set must the document be
// complete.
Result<void> Import::read(xml_ns::Reader& r, bool final) {
  const auto decoded = [](std::string_view s) -> Result<void> {
    if (auto fault = xml::utf8_fault(s)) return std::unexpected(structure(*fault));
    return {};
  };
  while (true) {
    switch (r.next()) {
      case Event::Error:
        return std::unexpected(structure(r.error()));
      case Event::Start:
        if (stack_.size() >= kMaxDepth) return std::unexpected(structure("XML nested too deeply"));
        if (stack_.empty()) {
          if (root_seen_ || tag(r) != Tag::DocumentContent)
            return std::unexpected(structure("expected one office:document-content root"));
          root_seen_ = true;
        }
        if (auto ok = start(r); !ok) return ok;
        // A cell just opened: its paragraph is read straight from the
        // text when it is written plainly.
        if (cell_open_ && stack_.size() == cell_.depth + 1) {
          if (auto took = take_paragraph(r); !took) return std::unexpected(std::move(took.error()));
        }
        break;
      case Event::Empty:
        if (stack_.empty()) return std::unexpected(structure("expected office:document-content with a spreadsheet"));
        if (auto ok = start(r); !ok) return ok;
        if (auto ok = end_element(); !ok) return ok;
        break;
      case Event::End:
        if (auto ok = end_element(); !ok) return ok;
        break;
      case Event::Text: {
        const std::string_view s = r.content();
        if (auto ok = decoded(s); !ok) return ok;
        if (stack_.empty()) {
          if (!std::all_of(s.begin(), s.end(), is_xml_space)) return std::unexpected(structure("text outside the document"));
        } else if (auto ok = append(s); !ok) {
          return ok;
        }
        break;
      }
      case Event::CData: {
        if (auto ok = decoded(r.content()); !ok) return ok;
        if (auto ok = append(r.content()); !ok) return ok;
        break;
      }
      // A reference goes through `append` like other text, so a referenced space or line feed is
      // collapsed too, while a no-break space (160) is kept.
      case Event::Ref: {
        const std::string_view name = r.ref_name();
        std::string ch;
        if (name.starts_with('#')) {
          auto c = xml::char_ref(name);
          if (!c) return std::unexpected(structure(fmt::format("invalid character reference `&{};`", uc::to_valid_utf8(name))));
          uc::append_utf8(ch, *c);
        } else if (auto p = xml::predefined(name)) {
          ch.push_back(*p);
        } else {
          return std::unexpected(structure("unsupported XML entity"));
        }
        if (auto ok = append(ch); !ok) return ok;
        break;
      }
      case Event::DocType:
        return std::unexpected(structure("DOCTYPE is not supported"));
      case Event::Eof:
        if (!final) return {};
        // The spreadsheet flag catches a well-formed document that holds no spreadsheet.
        if (!root_seen_ || !stack_.empty() || !spreadsheet_seen_) return std::unexpected(structure("incomplete ODS document"));
        return {};
      default:
        break;  // comments, declarations, processing instructions
    }
  }
}

}  // namespace quarn_xlsx::ods
