/*
 * Turns the bytes of a legacy 97-2003 workbook into a Workbook plus a report of what was skipped
 * or altered. read_xls takes the Workbook stream out of the compound file, checks its opening
 * record, and has GlobalsReader collect the workbook-wide records into one Globals. That Globals
 * is then used to build styles, read each worksheet substream and finally attach defined names.
 * The order matters: sheet formulas decode against the link tables, and names need the slot table
 * that read_sheets returns. Two separate probes, is_xls and old_biff_version, classify bytes
 * without importing them.
 */
#include "xlsx/xls/xls.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "formula/printer.h"
#include "model/sheet_name.h"
#include "model/workbook.h"
#include "xlsx/container/binary.h"
#include "xlsx/container/cfb.h"
#include "xlsx/parts/print_names.h"
#include "xlsx/xls/formula.h"
#include "xlsx/xls/globals.h"
#include "xlsx/xls/records.h"
#include "xlsx/xls/styles.h"
#include "xlsx/xls/worksheet.h"

namespace quarn_xlsx::xls {

namespace {

using globals::Budget;
using globals::Globals;
using quarn_model::workbook::DefinedName;
using quarn_model::workbook::Workbook;
using records::Cursor;
using Step = std::expected<void, IoError>;

constexpr std::string_view kBiff5 =
    "Version 5.0/95 workbooks (BIFF5) are not supported; save the file as .xlsx and try again.";
constexpr std::string_view kSummary =
    "Imported from a legacy 97-2003 (.xls) workbook: values, formulas, cell formatting, merged cells, column widths, "
    "row heights and defined names were read. Charts, pictures, comments and other features are not imported yet. "
    "Save as .xlsx; saving .xls is not supported.";
constexpr std::uint16_t kGlobalsType = 0x0005;

namespace rec {
constexpr std::uint16_t kPrecision = 0x000E;
constexpr std::uint16_t kExternSheet = 0x0017;
constexpr std::uint16_t kName = 0x0018;
constexpr std::uint16_t kDate1904 = 0x0022;
constexpr std::uint16_t kExternName = 0x0023;
constexpr std::uint16_t kFilePass = 0x002F;
constexpr std::uint16_t kFont = 0x0031;
constexpr std::uint16_t kBoundSheet = 0x0085;
constexpr std::uint16_t kPalette = 0x0092;
constexpr std::uint16_t kXf = 0x00E0;
constexpr std::uint16_t kSst = 0x00FC;
constexpr std::uint16_t kSupBook = 0x01AE;
constexpr std::uint16_t kStyle = 0x0293;
constexpr std::uint16_t kFormat = 0x041E;
}  // namespace rec

// Carries the error of a failed result into a function with a different value type. Call it only
// after r has tested false; the error is moved out, so r's error must not be used afterwards.
template <class T>
std::unexpected<IoError> fail(std::expected<T, IoError>& r) {
  return std::unexpected(std::move(r.error()));
}

// The globals records up to their EOF (or the end of the stream).
class GlobalsReader {
 public:
  GlobalsReader(Globals& g, Budget& b, ReadReport& r) : g_(g), budget_(b), report_(r) {}

  // Expects the opening record to have been consumed already, as read_xls does. Running out of
  // records and meeting the end record both count as success.
  Step read(records::Records& rs) {
    while (true) {
      auto next = rs.next_record();
      if (!next) return fail(next);
      if (!*next) return {};
      // Charged before the kind is looked at, so ignored records and the end record use up the
      // budget too.
      if (auto counted = budget_.record(); !counted) return counted;
      if ((*next)->kind == globals::kEof) return {};
      Cursor c((*next)->parts);
      if (auto s = record((*next)->kind, c); !s) return s;
    }
  }

 private:
  // Kinds with no case are ignored without a warning. A returned error ends the whole import, so
  // cases that tolerate odd input return success instead.
  Step record(std::uint16_t kind, Cursor& c) {
    switch (kind) {
      case rec::kPrecision: {
        auto flag = c.u16();
        if (!flag) return fail(flag);
        // The stored flag is inverted: 0 means calculate with the displayed precision, anything
        // else means full precision.
        g_.precision_as_displayed = *flag == 0;
        return {};
      }
      case rec::kDate1904: {
        auto flag = c.u16();
        if (!flag) return fail(flag);
        // Only the exact value 1 selects the 1904 date system; 0 and any other value leave the
        // 1900 one.
        g_.date1904 = *flag == 1;
        return {};
      }
      case rec::kFilePass:
        return std::unexpected(invalid(
            "this .xls workbook is password-protected (encrypted). Quarn can't open encrypted .xls files; remove the "
            "password in the program that set it and try again."));
      case rec::kBoundSheet: return bound_sheet(c);
      case rec::kName: {
        // Names past the cap are dropped silently. links.names and labels grow together, so one
        // index means the same name in both, and skipped_names relies on that order too.
        if (g_.labels.size() >= globals::kMaxLabels) return {};
        auto lbl = globals::label(c);
        if (!lbl) return fail(lbl);
        g_.links.names.push_back(lbl->name);
        g_.labels.push_back(std::move(*lbl));
        return {};
      }
      case rec::kSupBook: {
        auto count = c.u16();
        if (!count) return fail(count);
        auto marker = c.u16();
        if (!marker) return fail(marker);
        formula::SupBook sb;
        sb.is_self = *marker == 0x0401;
        sb.is_addin = *marker == 0x3A01;
        // Pushed even when neither marker matches, so that later books keep their position; XTI
        // entries refer to books by index.
        g_.links.sup_books.push_back(std::move(sb));
        return {};
      }
      case rec::kExternName: {
        auto flags = c.u16();
        if (!flags) return fail(flags);
        if (auto s = c.skip(4); !s) return s;
        auto name = c.short_string();
        if (!name) return fail(name);
        auto& books = g_.links.sup_books;
        // The name belongs to the most recent SUPBOOK record, so record order matters here. With
        // no book yet, or with that book at its cap, the name is parsed but dropped.
        if (!books.empty() && books.back().names.size() < globals::kMaxExternNames)
          books.back().names.push_back(std::move(*name));
        return {};
      }
      case rec::kExternSheet: return extern_sheet(c);
      case rec::kSst: {
        auto sst = globals::shared_strings(c, budget_);
        if (!sst) return fail(sst);
        g_.sst = std::move(*sst);
        return {};
      }
      case rec::kFormat: return format(c);
      // The style cases return no error of their own; a short record shows up in
      // g_.styles.short_records, which read_xls turns into one warning after the globals are read.
      case rec::kFont: g_.styles.font(c); return {};
      case rec::kXf: g_.styles.xf(c, styles::kMaxXfs); return {};
      case rec::kStyle: g_.styles.style(c); return {};
      case rec::kPalette: g_.styles.palette(c); return {};
      default: return {};
    }
  }

  Step bound_sheet(Cursor& c) {
    // Unlike surplus names, surplus sheets fail the import.
    if (g_.sheets.size() >= globals::kMaxSheets) return std::unexpected(IoError::too_large("XLS: too many sheets"));
    auto offset = c.u32();
    if (!offset) return fail(offset);
    // insert reports false for an offset already seen, so each substream is read for one sheet at
    // most.
    if (!offsets_.insert(*offset).second) return std::unexpected(invalid("two sheets point at the same substream"));
    auto visibility = c.u8();
    if (!visibility) return fail(visibility);
    auto type = c.u8();
    if (!type) return fail(type);
    auto name = c.short_string();
    if (!name) return fail(name);
    // Only the low two bits hold the visibility. The value 3 is folded into 2, so a byte of 0x07
    // gives 3 and is stored as 2, while 0, 1 and 2 stay as they are.
    const std::uint8_t v = *visibility & 0x03;
    // Copied before the next statement moves the name away. links.sheets and sheets share their
    // indexes, which rename_sheets depends on.
    g_.links.sheets.push_back(*name);
    g_.sheets.push_back({std::move(*name), *offset, static_cast<std::uint8_t>(v == 3 ? 2 : v), *type});
    return {};
  }

  Step extern_sheet(Cursor& c) {
    auto count = c.u16();
    if (!count) return fail(count);
    // Each entry takes six bytes, so the declared count is capped by what is present: a count of
    // 10 with 30 bytes left reads 5 entries.
    const std::size_t n = std::min<std::size_t>(*count, c.remaining() / 6);
    for (std::size_t i = 0; i < n; ++i) {
      auto book = c.u16();
      if (!book) return fail(book);
      auto first = c.u16();
      if (!first) return fail(first);
      auto last = c.u16();
      if (!last) return fail(last);
      // The sheet indexes are signed, so a stored 0xFFFF becomes -1 and 0xFFFE becomes -2.
      g_.links.xtis.push_back({*book, static_cast<std::int16_t>(*first), static_cast<std::int16_t>(*last)});
    }
    return {};
  }

  Step format(Cursor& c) {
    auto id = c.u16();
    if (!id) return fail(id);
    auto count = c.u16();
    if (!count) return fail(count);
    auto flags = c.u8();
    if (!flags) return fail(flags);
    const bool wide = (*flags & 1) != 0;
    // Measured in characters, not bytes: a wide string with 14 bytes left has 7 available, so a
    // declared count of 10 is cut to 7 with a warning. An odd trailing byte is left unread.
    const std::size_t available = wide ? c.remaining() / 2 : c.remaining();
    std::size_t n = *count;
    if (available < n) {
      report_.warn(std::string_view(
          "Some number formats were shorter than their declared length; the characters present were kept."));
      n = available;
    }
    auto code = c.chars(static_cast<std::uint32_t>(n), wide);
    if (!code) return fail(code);
    if (auto charged = budget_.text(code->size()); !charged) return charged;
    // A later record with the same id replaces the earlier format code.
    g_.formats.insert_or_assign(*id, std::move(*code));
    return {};
  }

  Globals& g_;
  Budget& budget_;
  ReadReport& report_;
  // Substream offsets already claimed by a sheet, kept to detect duplicates.
  std::set<std::uint32_t> offsets_;
};

// Returns an owned copy of the stream, so the compound file can go away. A Workbook stream wins
// when both exist; a Book stream alone yields the BIFF5 message rather than the generic one.
std::expected<std::string, IoError> workbook_stream(std::string_view bytes) {
  auto file = cfb::Compound::open(bytes);
  if (!file) return std::unexpected(invalid(file.error()));
  auto stream = file->root_stream("Workbook");
  if (!stream) return std::unexpected(invalid(stream.error()));
  if (!*stream) {
    if (file->has_root_stream("Book")) return std::unexpected(invalid(kBiff5));
    return std::unexpected(invalid("the file has no Workbook stream, so it is not a spreadsheet workbook"));
  }
  return std::move(**stream);
}

// Per NAME: its formula is not empty and does not decode.
std::vector<bool> skipped_names(const Globals& g) {
  std::vector<bool> skipped;
  skipped.reserve(g.labels.size());
  for (const globals::Lbl& l : g.labels)
    skipped.push_back(!l.formula.empty() &&
                      !formula::decode(l.formula, l.extra, 0, 0, formula::DecodeMode::Name, g.links));
  return skipped;
}

using Slots = std::vector<std::optional<std::size_t>>;

// The returned slots have one element per entry of g.sheets, holding its index in wb.sheets or
// nothing if it was skipped. A worksheet, a chart and a worksheet give 0, nothing, 1.
std::expected<Slots, IoError> read_sheets(std::string_view stream, const Globals& g,
                                          const std::vector<quarn_model::style::StyleId>& xf_styles, Budget& budget,
                                          Workbook& wb, ReadReport& report) {
  Slots slots;
  slots.reserve(g.sheets.size());
  for (const globals::BoundSheet& entry : g.sheets) {
    // Added before the kind is examined, so every continue below leaves an empty slot and later
    // sheets stay aligned.
    slots.emplace_back();
    switch (entry.kind) {
      case 0: break;
      case 1: report.warn(std::string_view("Version 4.0 macro sheets were skipped.")); continue;
      case 2: report.warn(std::string_view("Chart sheets in .xls files are not imported yet and were skipped.")); continue;
      default: report.warn(std::string_view("VBA modules and other non-worksheet sheets were skipped.")); continue;
    }
    auto read = worksheet::worksheet(stream, entry, g, xf_styles, budget, report);
    // An error aborts the import, whereas a successful read without a sheet only skips this entry.
    if (!read) return fail(read);
    if (!*read) {
      report.warn(std::string_view("Dialog sheets and unreadable sheets were skipped."));
      continue;
    }
    quarn_model::sheet::Sheet& sheet = (*read)->sheet;
    sheet.visibility = binary::sheet_visibility(entry.visibility);
    // The first worksheet kept supplies the calculation settings for the whole workbook, so this
    // test must come before the push below.
    if (wb.sheets.empty()) wb.calc = (*read)->calc;
    wb.sheets.push_back(quarn_model::SheetRef::make(std::move(sheet)));
    slots.back() = wb.sheets.size() - 1;
  }
  return slots;
}

// Worksheet names a workbook cannot hold are renamed before any formula is
// decoded, so that references to those sheets follow them.
void rename_sheets(Globals& g, ReadReport& report) {
  quarn_model::sheet_name::Given given;
  for (std::size_t i = 0; i < g.sheets.size(); ++i) {
    globals::BoundSheet& entry = g.sheets[i];
    // Skipped kinds keep their names and are not entered in given, so they cannot force a
    // worksheet to be renamed.
    if (entry.kind != 0) continue;
    std::string name = given.unique(entry.name, i);
    if (name != entry.name) {
      report.warn(quarn_model::sheet_name::renamed_warning("XLS"));
      entry.name = name;
      // Formula decoding is handed g.links, so its copy must change along with the entry or the
      // two would name different sheets.
      g.links.sheets[i] = std::move(name);
    }
  }
}

void read_names(const Globals& g, const Slots& slots, Workbook& wb, ReadReport& report) {
  for (const globals::Lbl& l : g.labels) {
    std::optional<std::size_t> scope;
    if (l.sheet != 0) {
      // l.sheet counts from 1 over all sheets of the file, with 0 meaning workbook scope. With
      // slots 0, nothing, 1, a value of 3 gives slot 2 and so workbook sheet 1; a value of 2 hits
      // the skipped chart and the name is dropped.
      const std::size_t slot = l.sheet - 1u;
      if (slot >= slots.size() || !slots[slot]) continue;
      scope = slots[slot];
    }
    auto expr = formula::decode(l.formula, l.extra, 0, 0, formula::DecodeMode::Name, g.links);
    if (!expr) {
      // A name with an empty formula that fails to decode is dropped without a warning, matching
      // the test in skipped_names.
      if (!l.formula.empty()) report.warn(fmt::format("Some defined names use {} and were skipped.", expr.error()));
      continue;
    }
    std::string text = quarn_formula::printer::print(*expr);
    if (l.builtin) {
      // Of the built-in names only 6 (print areas) and 7 (print titles) are used, and only when
      // tied to a sheet. They become print settings of that sheet and never reach wb.names.
      if (!scope || (*l.builtin != 6 && *l.builtin != 7)) continue;
      auto& print = wb.sheet_mut(*scope)->print;
      if (*l.builtin == 6) {
        // Text that does not parse as print areas sets an empty list instead of failing.
        print.set_print_areas(read::parse_print_areas(text).value_or(std::vector<quarn_core::RangeRef>{}));
      } else {
        auto [rows, cols] = read::parse_print_titles(text);
        print.title_rows = rows;
        print.title_cols = cols;
      }
      continue;
    }
    if (l.is_macro) {
      report.warn(std::string_view("Macro names were skipped."));
      continue;
    }
    wb.names.push_back(DefinedName{l.name, scope, std::move(text), {}, l.hidden});
  }
}

}  // namespace

std::expected<Imported, IoError> read_xls(std::string_view bytes) {
  Budget budget;
  auto stream = workbook_stream(bytes);
  if (!stream) return fail(stream);

  records::Records rs(*stream, 0);
  // Read here rather than by GlobalsReader because the version decides whether the rest can be
  // understood; the reader then continues from the record after it.
  auto first = rs.next_record();
  if (!first) return fail(first);
  if (!*first) return std::unexpected(invalid("empty Workbook stream"));
  auto bof = globals::bof(**first);
  if (!bof) return fail(bof);
  if (bof->version == globals::kBiff5) return std::unexpected(invalid(kBiff5));
  if (bof->version != globals::kBiff8)
    return std::unexpected(invalid("unsupported BIFF version (only 97-2003 BIFF8 files are read)"));
  if (bof->type != kGlobalsType)
    return std::unexpected(invalid("the Workbook stream does not start with the workbook globals"));

  Imported out;
  Globals g;
  GlobalsReader reader(g, budget, out.report);
  if (auto s = reader.read(rs); !s) return fail(s);
  // Runs once the globals are complete, because decoding a name consults all of g.links. The
  // result is stored there for the sheet and name decoding that follows.
  g.links.name_skipped = skipped_names(g);
  rename_sheets(g, out.report);

  Workbook& wb = out.workbook;
  // read_sheets treats an empty list as "no worksheet kept yet" and numbers its slots from it, so
  // it must start empty.
  wb.sheets.clear();
  const std::vector<quarn_model::style::StyleId> xf_styles = styles::build(g.styles, g.formats, wb);
  if (g.styles.short_records)
    out.report.warn(
        std::string_view("Some cell formatting records were shorter than expected; the formatting present was kept."));

  auto slots = read_sheets(*stream, g, xf_styles, budget, wb, out.report);
  if (!slots) return fail(slots);
  if (wb.sheets.empty()) return std::unexpected(invalid("the workbook has no worksheets Quarn can read"));
  // Set after read_sheets, which overwrites wb.calc as a whole with the first sheet's settings.
  wb.calc.precision_as_displayed = g.precision_as_displayed;
  wb.date_system = g.date1904 ? quarn_core::date::DateSystem::D1904 : quarn_core::date::DateSystem::D1900;

  read_names(g, *slots, wb, out.report);

  wb.set_active_sheet(wb.first_visible_sheet());
  // Goes in front of the warnings gathered during the import, so the general summary is read
  // first.
  out.report.warn_front(std::string(kSummary));
  return out;
}

// Looks only at stream names. A file with just a Book stream also qualifies, so that read_xls can
// answer it with its specific BIFF5 message.
bool is_xls(std::string_view bytes) {
  auto file = cfb::Compound::open(bytes);
  if (!file) return false;
  return file->has_root_stream("Workbook") || file->has_root_stream("Book");
}

// Works on bare record streams, without a compound file around them. Gives 2, 3 or 4 when the
// first record fits, and nothing otherwise.
std::optional<int> old_biff_version(std::string_view bytes) {
  // The beginning-of-file record of each version: its record number and
  // the smallest body it has (version and stream type, then a build
  // number from BIFF3 on).
  struct Bof {
    std::uint16_t kind;
    std::size_t body;
    int version;
  };
  static constexpr Bof kBofs[] = {{0x0009, 4, 2}, {0x0209, 6, 3}, {0x0409, 6, 4}};
  records::Records rs(bytes, 0);
  auto first = rs.raw();
  if (!first || !*first) return std::nullopt;
  const records::Raw& bof = **first;
  for (const Bof& b : kBofs) {
    // The upper limit of 16 bytes, like the type check below, keeps unrelated files from matching
    // on the record number alone. A 0x0209 record with a 6-byte body passes as version 3; with 4
    // bytes it is refused.
    if (bof.kind != b.kind || bof.body.size() < b.body || bof.body.size() > 16) continue;
    const std::string_view parts[] = {bof.body};
    records::Cursor c(parts);
    // Steps over the version field; the answer comes from the record number instead.
    if (!c.skip(2)) return std::nullopt;
    const auto type = c.u16();
    // Worksheet, chart, macro sheet or (BIFF4) workbook.
    if (!type || (*type != 0x0010 && *type != 0x0020 && *type != 0x0040 && *type != 0x0100)) return std::nullopt;
    return b.version;
  }
  return std::nullopt;
}

}  // namespace quarn_xlsx::xls
