// The workbook writer: the whole package of one save, from the checks that
// refuse what the format cannot carry to the zip in its fixed entry order.

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/addr.h"
#include "core/unicode.h"
#include "model/sheet_name.h"
#include "xlsx/parts/feature_bags.h"
#include "xlsx/parts/fmla.h"
#include "xlsx/container/package.h"
#include "xlsx/passthrough/doc_props.h"
#include "xlsx/passthrough/kinds.h"
#include "xlsx/passthrough/write.h"
#include "xlsx/pivot/write.h"
#include "xlsx/parts/python_part.h"
#include "xlsx/ooxml/richdata.h"
#include "xlsx/ooxml/sheet_write.h"
#include "xlsx/ooxml/sheet_write/parts.h"
#include "xlsx/parts/styles.h"
#include "xlsx/parts/tables.h"
#include "core/workers.h"
#include "xlsx/parts/theme.h"
#include "xlsx/ooxml/write.h"
#include "xlsx/xml/xml.h"
#include "xlsx/xml/items.h"

namespace quarn_xlsx::write {
namespace {

using quarn_model::PhoneticString;
using quarn_model::sheet::Visibility;
using quarn_model::workbook::Workbook;

constexpr std::string_view kWorksheetType = "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";
constexpr std::string_view kStylesType = "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml";
constexpr std::string_view kThemeType = "application/vnd.openxmlformats-officedocument.theme+xml";
constexpr std::string_view kSstType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml";
constexpr std::string_view kMetadataType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheetMetadata+xml";
constexpr std::string_view kPersonType = "application/vnd.ms-excel.person+xml";
constexpr std::string_view kVbaType = "application/vnd.ms-office.vbaProject";
constexpr std::string_view kCoreType = "application/vnd.openxmlformats-package.core-properties+xml";
constexpr std::string_view kAppType = "application/vnd.openxmlformats-officedocument.extended-properties+xml";
constexpr std::string_view kPersonRel = "http://schemas.microsoft.com/office/2017/10/relationships/person";
constexpr std::string_view kThreadsNs = "http://schemas.microsoft.com/office/spreadsheetml/2018/threadedcomments";
constexpr std::string_view kSlicerCacheRel = "http://schemas.microsoft.com/office/2007/relationships/slicerCache";
constexpr std::string_view kDynamicArrayNs = "http://schemas.microsoft.com/office/spreadsheetml/2017/dynamicarray";

// The main part's content type is what marks the package as a macro workbook or a template. It has
// to agree with the test further down that writes the VBA project for the two macro kinds only.
std::string_view workbook_type(XlsxKind kind) {
  switch (kind) {
    case XlsxKind::Xlsm: return "application/vnd.ms-excel.sheet.macroEnabled.main+xml";
    case XlsxKind::Xltx: return "application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml";
    case XlsxKind::Xltm: return "application/vnd.ms-excel.template.macroEnabled.main+xml";
    default: return "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";
  }
}

// Runs before anything is built, so a refused workbook costs no work. The first problem found is
// returned, with cell pictures looked at before sheet names.
std::optional<IoError> check(const Workbook& wb) {
  if (wb.sheets.empty()) return IoError::invalid("a workbook needs at least one sheet");
  for (const auto& s : wb.sheets)
    for (const auto& [cell, pic] : s->cell_pictures)
      if (const auto* c = s->cells.get(cell.row, cell.col); c && c->formula)
        return IoError::invalid("a static cell picture cannot also contain a formula");
  // Holds names in ASCII lower case, so "Data" and "DATA" clash while names differing only in the
  // case of other letters do not. A name is added only once it has passed the other tests, since
  // the insert is the last of them.
  std::unordered_set<std::string> seen;
  for (const auto& s : wb.sheets) {
    const std::string& name = s->name;
    std::string_view reason;
    if (name.empty())
      reason = "is blank";
    else if (quarn_core::unicode::length(name) > quarn_model::sheet_name::kMaxChars)
      reason = "is longer than 31 characters";
    else if (quarn_model::sheet_name::has_forbidden(name))
      reason = "contains one of : \\ / ? * [ ]";
    else if (!seen.insert(quarn_core::unicode::ascii_lower(name)).second)
      reason = "is used by another sheet";
    if (!reason.empty())
      return IoError::invalid(fmt::format("sheet name \"{}\" {}; rename the sheet before saving as XLSX", name, reason));
  }
  return std::nullopt;
}

// Whether the writer writes a sheet's own name of this kind itself, from
// the sheet's print settings or filter: a name read from a file in that
// place stands only while the sheet has none of its own.
bool written_from_sheet(const Workbook& wb, const quarn_model::workbook::DefinedName& n) {
  // Only a name scoped to a sheet can be one the writer makes itself, so a "_xlnm." name of the
  // whole workbook is kept as read.
  if (!n.scope || n.name.size() < 6 || !quarn_core::unicode::eq_ignore_ascii_case(n.name.substr(0, 6), "_xlnm."))
    return false;
  // The scope is used as an index without a test. defined_names drops scopes past the last sheet
  // before calling this, and that order has to stay.
  const auto& s = *wb.sheets[*n.scope];
  const std::string lower = quarn_core::unicode::ascii_lower(n.name);
  if (lower == "_xlnm.print_area") return s.print.print_area.has_value();
  if (lower == "_xlnm.print_titles") return s.print.title_rows.has_value() || s.print.title_cols.has_value();
  if (lower == "_xlnm._filterdatabase") return sheet_write::autofilter_place(s) != sheet_write::FilterPlace::None;
  // Other built-in names have no counterpart in the sheet loop of defined_names, so they must pass
  // through or be lost.
  return false;
}

// Builds the content of the definedNames element: the model's names, the hidden names for chart
// formulas, the names made from each sheet's print settings and filter, and last the kept local
// ones. Sheet positions go through file_index, because kept chart and macro sheets take places in
// the written list too.
std::string defined_names(const Workbook& wb, const passthrough::write::WorkbookKept& kept, const Out& out) {
  std::string x;
  std::unordered_set<std::string> seen;
  for (const auto& n : wb.names) {
    // A scope past the last sheet belongs to no sheet that is written, so the name is dropped.
    if (n.scope && *n.scope >= wb.sheets.size()) continue;
    if (written_from_sheet(wb, n)) continue;
    // The key joins scope and lower-cased name, so "Rate" for the workbook ("-") and "Rate" on
    // sheet 2 ("2") can stand together. Of two names with the same key the first is written.
    const std::string key = fmt::format("{}\x1f{}", n.scope ? std::to_string(*n.scope) : std::string("-"),
                                        quarn_core::unicode::ascii_lower(n.name));
    if (!seen.insert(key).second) continue;
    // Control characters of a name (files of the binary format hold them)
    // travel as "_xHHHH_" escapes, which XML carries.
    x += fmt::format(R"(<definedName name="{}")", xml::esc_attr(xml::encode_xstring(n.name)));
    if (n.scope) x += fmt::format(R"( localSheetId="{}")", kept.file_index(*n.scope));
    if (n.hidden) x += R"( hidden="1")";
    if (!n.comment.empty()) x += fmt::format(R"( comment="{}")", xml::esc_attr(n.comment));
    // The name's formula sees the names of its own sheet (none: the
    // workbook's only) before the workbook's.
    const auto is_name = [&](std::string_view other) {
      return wb.name(other, n.scope.value_or(wb.sheets.size())) != nullptr;
    };
    x += ">" + xml::esc(fmla::text_to_file(n.formula, {}, is_name)) + "</definedName>";
  }
  // The number in the name is the formula's place in `out.chart_formulas`, so the first becomes
  // _xlchart.v1.0. Reordering that list would change which name stands for which formula.
  for (std::size_t i = 0; i < out.chart_formulas.size(); ++i)
    x += fmt::format(R"(<definedName name="_xlchart.v1.{}" hidden="1">{}</definedName>)", i,
                     xml::esc(fmla::text_to_file(out.chart_formulas[i])));
  for (std::size_t i = 0; i < wb.sheets.size(); ++i) {
    const auto& s = *wb.sheets[i];
    // The sheet name is quoted for use in a reference first, and the finished reference is escaped
    // for XML afterwards; a name may need both, as with "R&D 2".
    const std::string quoted = quarn_core::addr::quote_sheet(s.name);
    const std::size_t local = kept.file_index(i);
    if (s.print.print_area) {
      std::string areas;
      // Each area carries the sheet name again, since a print area of several ranges is a
      // comma-joined list of full references.
      for (const quarn_core::RangeRef& area : s.print.print_areas())
        areas += (areas.empty() ? "" : ",") + quoted + "!" + abs_range(area);
      x += fmt::format(R"(<definedName name="_xlnm.Print_Area" localSheetId="{}">{}</definedName>)", local,
                       xml::esc(areas));
    }
    // Title columns come before title rows, joined by a comma when both are set. The min and max
    // put a pair given in reverse into order.
    std::vector<std::string> items;
    if (const auto& c = s.print.title_cols)
      items.push_back(quoted + "!" + abs_range(quarn_core::RangeRef::cols(std::min(c->first, c->second),
                                                                           std::max(c->first, c->second))));
    if (const auto& r = s.print.title_rows)
      items.push_back(quoted + "!" + abs_range(quarn_core::RangeRef::rows(std::min(r->first, r->second),
                                                                           std::max(r->first, r->second))));
    if (!items.empty())
      x += fmt::format(R"(<definedName name="_xlnm.Print_Titles" localSheetId="{}">{}</definedName>)", local,
                       xml::esc(fmt::format("{}", fmt::join(items, ","))));
    // Readers that know a sheet's filter by this hidden name find it here.
    if (sheet_write::autofilter_place(s) != sheet_write::FilterPlace::None)
      x += fmt::format(R"(<definedName name="_xlnm._FilterDatabase" localSheetId="{}" hidden="1">{}</definedName>)",
                       local, xml::esc(quoted + "!" + abs_range(s.autofilter->range)));
  }
  return x + kept.local_names();
}

// The written index of the tab the file's tab bar started at, found by
// its sheetId among the model's sheets and the kept entries; none when that
// sheet is gone.
std::optional<std::size_t> first_tab(const Workbook& wb, const passthrough::write::WorkbookKept& kept) {
  // The sheetId is what ties the tab to its sheet: positions shift when sheets are added, moved or
  // deleted. Text that is missing or not a number gives no first tab.
  const std::string id = passthrough::write::workbook_elements(wb, "firstSheet");
  if (id.empty()) return std::nullopt;
  const auto wanted = xml::parse_i64(id);
  if (!wanted) return std::nullopt;
  // Both searches answer with a place in the written list, not in the model: file_index converts a
  // model position and kept_index that of a kept entry.
  for (std::size_t i = 0; i < wb.sheets.size(); ++i)
    if (wb.sheets[i]->sheet_id == *wanted) return kept.file_index(i);
  for (std::size_t k = 0; k < kept.sheets.size(); ++k)
    if (kept.sheets[k].sheet_id == *wanted) return kept.kept_index(k);
  return std::nullopt;
}

// Attributes are written where they depart from the defaults of the format: automatic calculation,
// 100 iterations, a change of 0.001. With iteration on, count and delta are written even at those
// values.
std::string calc_pr(const Workbook& wb, const Out& out) {
  const auto& c = wb.calc;
  std::string x = R"(<calcPr calcId="191029")";
  if (c.mode == quarn_model::CalcMode::AutomaticExceptTables) x += R"( calcMode="autoNoTable")";
  if (c.mode == quarn_model::CalcMode::Manual) x += R"( calcMode="manual")";
  if (c.iterative) x += R"( iterate="1")";
  if (c.iterative || c.max_iterations != 100) x += fmt::format(R"( iterateCount="{}")", c.max_iterations);
  if (c.iterative || !(c.max_change == 0.001)) x += fmt::format(R"( iterateDelta="{}")", xml::num(c.max_change));
  // The sense is turned round: calculating with the precision shown means full precision is off.
  if (c.precision_as_displayed) x += R"( fullPrecision="0")";
  if (out.full_calc_on_load || passthrough::write::has_workbook_element(wb, "fullCalcOnLoad")) x += R"( fullCalcOnLoad="1")";
  // The kept text consists of further attributes, so it has to come before the tag closes.
  return x + passthrough::write::workbook_elements(wb, "calcPr") + "/>";
}

// Has to run after the sheets are written, as the table is collected in `out.sst`. Cells refer to
// a string by its index, so the items must come out in the order of that table.
std::string shared_strings(const Workbook& wb, const Out& out) {
  std::unordered_map<std::string_view, const PhoneticString*> phonetic;
  // The map looks strings up by text and points into the workbook. When two entries have the same
  // text the later one wins.
  for (const auto& p : wb.phonetics) phonetic.insert_or_assign(p.text, &p);
  // The strings of the file read that no cell showed follow the cells' own.
  std::vector<std::string_view> unused;
  if (wb.preserved)
    for (const auto& e : wb.preserved->elements)
      if (e.name == passthrough::kUnusedString) unused.push_back(e.xml);
  // uniqueCount has to equal the number of si elements below: 3 strings from the table and 2
  // unused ones give 5. The unused ones go last so that they shift no index a cell already uses.
  std::string x(kXmlDecl);
  x += fmt::format(R"(<sst xmlns="{}" count="{}" uniqueCount="{}">)", kMainNs, out.sst.count(),
                   out.sst.strings().size() + unused.size());
  for (std::size_t i = 0; i < out.sst.strings().size(); ++i) {
    const std::string& text = out.sst.strings()[i];
    const auto it = phonetic.find(text);
    const quarn_model::RichText* rich = out.sst.runs(i);
    x += "<si>" + xml::si_body(text, it == phonetic.end() ? nullptr : it->second, rich ? rich->runs : "") + "</si>";
  }
  // These items are kept as XML, so they go in as they are; escaping them would turn their tags
  // into text.
  for (std::string_view item : unused) {
    x += "<si>";
    x += item;
    x += "</si>";
  }
  return x + "</sst>";
}

// A fixed part holding a single record, the one that marks a cell's formula as a dynamic array. In
// the rc element t="1" names the first metadata type, counted from 1, and v="0" the first
// futureMetadata entry, counted from 0.
std::string metadata_xml() {
  std::string x(kXmlDecl);
  x += fmt::format(R"(<metadata xmlns="{}" xmlns:xda="{}">)", kMainNs, kDynamicArrayNs);
  x += R"(<metadataTypes count="1"><metadataType name="XLDAPR" minSupportedVersion="120000" copy="1" pasteAll="1" pasteValues="1" merge="1" splitFirst="1" rowColShift="1" clearFormats="1" clearComments="1" assign="1" coerce="1" cellMeta="1"/></metadataTypes><futureMetadata name="XLDAPR" count="1"><bk><extLst><ext uri="{bdbb8cdc-fa1e-496e-a857-3c3f30c029c3}"><xda:dynamicArrayProperties fDynamic="1" fCollapsed="0"/></ext></extLst></bk></futureMetadata><cellMetadata count="1"><bk><rc t="1" v="0"/></bk></cellMetadata></metadata>)";
  return x;
}

// An author read from a package keeps the identity it had there.
std::string persons_xml(const Workbook& wb, const Out& out) {
  std::string x(kXmlDecl);
  x += fmt::format(R"(<personList xmlns="{}" xmlns:x="{}">)", kThreadsNs, kMainNs);
  // A person's id is made from the place in `out.persons`, so the list must not be reordered once
  // an id has been given out. An author without a known identity gets the display name as user id
  // and "None" as provider.
  for (std::size_t k = 0; k < out.persons.size(); ++k) {
    const std::string& author = out.persons[k];
    const auto known = wb.person_ids.find(author);
    const std::string name = xml::esc_attr(author);
    x += fmt::format(R"(<person displayName="{}" id="{}" userId="{}" providerId="{}"/>)", name, person_guid(k),
                     known == wb.person_ids.end() ? name : xml::esc_attr(known->second.first),
                     known == wb.person_ids.end() ? std::string("None") : xml::esc_attr(known->second.second));
  }
  return x + "</personList>";
}

// The model's texts, then the properties kept from the source.
std::string core_xml(const Workbook& wb) {
  const quarn_model::DocProps& p = wb.props;
  std::string x(kXmlDecl);
  x += R"(<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/" xmlns:dcmitype="http://purl.org/dc/dcmitype/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">)";
  const std::pair<std::string_view, const std::string*> items[] = {{"dc:title", &p.title},
                                                                   {"dc:subject", &p.subject},
                                                                   {"dc:creator", &p.author},
                                                                   {"cp:keywords", &p.keywords},
                                                                   {"dc:description", &p.description}};
  // An empty property is left out instead of being written as an empty element. The format string
  // uses the tag twice, to open and to close.
  for (const auto& [tag, text] : items)
    if (!text->empty()) x += fmt::format("<{0}>{1}</{0}>", tag, xml::esc(*text));
  return x + passthrough::write::workbook_elements(wb, passthrough::doc_props::kCore) + "</cp:coreProperties>";
}

std::string app_xml(const Workbook& wb) {
  const quarn_model::DocProps& p = wb.props;
  std::string x(kXmlDecl);
  x += R"(<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties" xmlns:vt="http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes"><Application>Quarn</Application>)";
  if (!p.company.empty()) x += "<Company>" + xml::esc(p.company) + "</Company>";
  // Kept properties follow the model's own; they are finished XML and are not escaped here.
  return x + passthrough::write::workbook_elements(wb, passthrough::doc_props::kApp) + "</Properties>";
}

// The slicer caches of the save: related from the workbook, listed in its
// extension and each standing as a defined name, as the desktop program
// expects; the extension element, empty without caches.
std::string list_slicer_caches(const Out& out, Rels& wrels, std::string& names) {
  // Adds to two things the caller still has open: relationships to `wrels` and defined names to
  // `names`. It must therefore be called after the sheets have filled `out.slicer_caches` and
  // before either of the two is written out.
  if (out.slicer_caches.empty()) return {};
  std::string refs;
  for (const auto& [number, name] : out.slicer_caches) {
    const std::string id = wrels.add_uri(kSlicerCacheRel, fmt::format("slicerCaches/slicerCache{}.xml", number));
    refs += fmt::format(R"(<x14:slicerCache r:id="{}"/>)", id);
    // The name only has to exist, so its value is the error #N/A.
    names += fmt::format(R"(<definedName name="{}">#N/A</definedName>)", xml::esc_attr(name));
  }
  return fmt::format(
      R"(<ext uri="{{46BE6895-7355-4a93-B00E-2C351335B9C9}}" xmlns:x15="{}"><x15:slicerCaches xmlns:x14="{}">{}</x15:slicerCaches></ext>)",
      kX15Ns, kX14Ns, refs);
}

// 536870912 as "512 MiB"; bytes when not a whole number of them.
std::string mebibytes(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  // 1000000 is not a multiple of 1048576 and is given as "1000000 bytes".
  return bytes % kMiB == 0 ? fmt::format("{} MiB", bytes / kMiB) : fmt::format("{} bytes", bytes);
}

}  // namespace

// Returns the bytes of the package, or the reason it cannot be written. The sheets come first,
// since writing them fills `out` with what later parts are made of: strings, differential formats,
// persons, slicer caches, pictures. The workbook part, styles and shared strings follow, then the
// relationships, and last the limits are checked and the zip is put together.
std::expected<std::string, IoError> write_xlsx_named(const Workbook& wb, XlsxKind kind,
                                                     std::optional<std::string_view> file_name, std::size_t threads,
                                                     std::uint64_t part_cap) {
  if (auto refused = check(wb)) return std::unexpected(std::move(*refused));

  Out out;
  out.threads = threads;
  out.part_cap = part_cap;
  // Square brackets enclose the workbook name in a reference such as [Book.xlsx]Sheet1, so a file
  // name containing one is replaced by the default, as are a missing and an empty one.
  out.file_name = file_name && !file_name->empty() && file_name->find_first_of("[]") == std::string_view::npos
                      ? std::string(*file_name)
                      : std::string("Workbook.xlsx");
  passthrough::write::reserve_vml_blocks(out.kept, wb);
  // The file's differential formats keep their ids: custom table styles
  // point at them, and a rule whose format is unchanged finds its own.
  if (wb.kept_styles)
    for (const auto& d : wb.kept_styles->dxfs) out.dxfs.push_back(d.value);
  // These two defaults cover the parts added below with no content type of their own, namely the
  // relationship parts.
  out.default_type("rels", "application/vnd.openxmlformats-package.relationships+xml");
  out.default_type("xml", "application/xml");
  richdata::number_values(wb, out);

  const std::size_t n_sheets = wb.sheets.size();
  const auto visible = [&](std::size_t i) { return wb.sheets[i]->visibility == Visibility::Visible; };
  // Tells the loop below that the active sheet has to be written as visible, whatever its own
  // setting.
  bool all_hidden = true;
  for (std::size_t i = 0; i < n_sheets; ++i)
    if (visible(i)) {
      all_hidden = false;
      break;
    }
  // A hidden sheet cannot be the one shown, so when the model's active sheet is hidden or out of
  // range the first visible one takes its place.
  const std::size_t active = wb.active_sheet() < n_sheets && visible(static_cast<std::size_t>(wb.active_sheet()))
                                 ? static_cast<std::size_t>(wb.active_sheet())
                                 : wb.first_visible_sheet();

  Rels wrels;
  // Needed before the sheets are written: it knows the chart and macro sheets kept from the file,
  // and so where each model sheet lands in the written list.
  const auto kept = passthrough::write::write_workbook(wb, wrels, out);
  // One pool of sheetIds serves the model's sheets and the kept entries, as the format requires
  // each to be unique in the workbook.
  passthrough::write::SheetIds ids(wb, kept);
  // A file that opened on a kept chart or macro sheet opens there again
  // while the model still shows the worksheet put in its place.
  const std::optional<std::size_t> active_kept = kept.active_index(wb.active_sheet());

  std::string sheets;
  // Used in steps whose order matters: prepare before the loop, add_sheet for each sheet,
  // workbook_xml once the sheets are known, number_formats for the styles, and finish when the
  // style ids exist.
  pivot::PivotWriter pivots;
  // Each PivotTable's cache is built from its source on a thread of its own.
  pivots.prepare(wb, quarn_core::workers::count(out.threads));
  std::uint64_t sheet_bytes = 0;
  for (std::size_t i = 0; i < n_sheets; ++i) {
    // The kept entries due at this place go in ahead of the sheet's own, because the order of the
    // sheet elements is the order of the tabs. The call after the loop asks for the ones at the
    // end.
    sheets += kept.sheet_entries(i, false, ids);
    // Sheets selected together with the active one, while it still is; a
    // kept chart or macro sheet that is active leaves every worksheet unselected.
    const bool selected = !active_kept && (i == active || (active < n_sheets && wb.sheets[i]->kept.selected_with == wb.sheets[active]->id));
    auto sheet = sheet_write::write_sheet(wb, i, selected, out);
    // The part number is the model position counted from 1, so a part's number can differ from the
    // place of its tab when kept sheets stand between.
    const std::size_t n = i + 1;
    std::string part_name = fmt::format("xl/worksheets/sheet{}.xml", n);
    // A part or a package this system could not open again is refused as
    // soon as that is known, before the rest is built.
    if (sheet.over_cap)
      return std::unexpected(IoError::too_large(fmt::format(
          "sheet `{}` would take more than {} in the file being written ({}), more than a file opens with in one "
          "worksheet: every cell is written out in full, its text and its formula's cached value included, however "
          "little the workbook holds in memory",
          wb.sheets[i]->name, mebibytes(out.part_cap), part_name)));
    // Taken before the XML is moved into `out`. The sum covers worksheets only, which is enough to
    // stop early on a workbook of many large sheets; over_limits looks at the package as a whole
    // at the end.
    sheet_bytes += pieces::size(sheet.xml);
    if (sheet_bytes > package::kPackageBudget)
      return std::unexpected(IoError::too_large("package expands to more than 1 GB"));
    // add_sheet is evaluated first and is handed the sheet's relationships; then the selections
    // are written into the sheet. Both have to happen before the XML is moved away and before the
    // test whether a relationship part is needed.
    sheet_write::write_pivot_selections(*wb.sheets[i], pivots.add_sheet(wb, i, out, sheet.rels), sheet);
    out.part(std::move(part_name), kWorksheetType, std::move(sheet.xml));
    if (!sheet.rels.empty()) out.part(fmt::format("xl/worksheets/_rels/sheet{}.xml.rels", n), std::nullopt, sheet.rels.xml());
    const std::string rid = wrels.add("worksheet", fmt::format("worksheets/sheet{}.xml", n));
    const auto& s = *wb.sheets[i];
    std::string_view state;
    // A workbook must show at least one sheet. When each one is hidden, the active one is written
    // without a state and so appears: of two hidden sheets with the first active, only the second
    // keeps state="hidden".
    if (!(all_hidden && i == active)) {
      if (s.visibility == Visibility::Hidden) state = "hidden";
      if (s.visibility == Visibility::VeryHidden) state = "veryHidden";
    }
    sheets += fmt::format(R"(<sheet name="{}" sheetId="{}")", xml::esc_attr(quarn_model::sheet_name::first_chars(s.name)),
                          ids.take(s.sheet_id));
    if (!state.empty()) sheets += fmt::format(R"( state="{}")", state);
    sheets += fmt::format(R"( r:id="{}"/>)", rid);
  }
  // Entries that come after the last model sheet.
  sheets += kept.sheet_entries(n_sheets, true, ids);

  // Called only now because it reads `out.chart_formulas`, which has to be complete. The slicer
  // caches then append their names to the same string.
  std::string names = defined_names(wb, kept, out);
  const std::string slicer_caches = list_slicer_caches(out, wrels, names);
  // The children of the workbook element have a fixed order in the schema, and programs may refuse
  // a file that departs from it. A new element has to go in at its place in that sequence, not
  // simply at the end.
  std::string book(kXmlDecl);
  book += fmt::format(R"(<workbook xmlns="{}" xmlns:r="{}">)", kMainNs, kOfficeRelNs);
  const std::string file_version = passthrough::write::workbook_elements(wb, "fileVersion");
  book += file_version.empty() ? std::string(R"(<fileVersion appName="quarn"/>)") : file_version;
  book += passthrough::write::workbook_elements(wb, "fileSharing");
  book += "<workbookPr";
  if (wb.show_objects == quarn_model::ShowObjects::Placeholders) book += R"( showObjects="placeholders")";
  if (wb.show_objects == quarn_model::ShowObjects::None) book += R"( showObjects="none")";
  if (wb.date_system == quarn_core::date::DateSystem::D1904) book += R"( date1904="1")";
  if (!wb.code_name.empty()) book += " codeName=\"" + xml::esc_attr(wb.code_name) + '"';
  book += passthrough::write::workbook_elements(wb, "workbookPr");
  book += "/>";
  // A protected structure is always written with lockStructure="1", and with the password
  // attributes only if there is a password. Without protection, the element kept from the file
  // under "unlockedProtection" goes back, if there is one.
  if (wb.protected_structure) {
    book += "<workbookProtection";
    if (wb.structure_password) book += sheet_write::parts::password_attrs(*wb.structure_password, "workbook");
    book += passthrough::write::workbook_elements(wb, "workbookProtection");
    book += R"( lockStructure="1"/>)";
  } else {
    book += passthrough::write::workbook_elements(wb, "unlockedProtection");
  }
  book += "<bookViews><workbookView" + passthrough::write::workbook_elements(wb, "workbookView");
  // A first tab of 0 is the default and is not written.
  if (const auto first = first_tab(wb, kept); first && *first > 0) book += fmt::format(R"( firstSheet="{}")", *first);
  // The index counts tabs as written, kept sheets included, so it can be higher than the position
  // in the model. An active kept sheet takes precedence over the worksheet.
  book += fmt::format(R"( activeTab="{}")", active_kept ? *active_kept : kept.file_index(active));
  if (!wb.view.show_sheet_tabs) book += R"( showSheetTabs="0")";
  if (!wb.view.show_horizontal_scroll) book += R"( showHorizontalScroll="0")";
  if (!wb.view.show_vertical_scroll) book += R"( showVerticalScroll="0")";
  // 600 is the default width share of the tab bar, in thousandths, and 1000 the whole; a larger
  // value is cut to that.
  if (wb.view.tab_ratio != 600) book += fmt::format(R"( tabRatio="{}")", std::min<std::uint32_t>(wb.view.tab_ratio, 1000));
  book += "/></bookViews>";
  book += "<sheets>" + sheets + "</sheets>";
  book += passthrough::write::workbook_elements(wb, "functionGroups");
  book += kept.external_refs;
  // An empty definedNames element is written only if the file read had the element.
  if (!names.empty())
    book += "<definedNames>" + names + "</definedNames>";
  else if (passthrough::write::has_workbook_element(wb, "definedNames"))
    book += "<definedNames/>";
  book += calc_pr(wb, out);
  book += passthrough::write::workbook_elements(wb, "oleSize");
  // Also takes `wrels`, so it has to run before the workbook's relationships are written.
  book += pivots.workbook_xml(wrels);
  book += passthrough::write::workbook_elements(wb, "webPublishing");
  book += passthrough::write::workbook_elements(wb, "fileRecoveryPr");
  // Kept extensions and the slicer list share one extLst, since the schema allows the workbook a
  // single one.
  if (const auto ext = kept.extensions + slicer_caches; !ext.empty()) book += "<extLst>" + ext + "</extLst>";
  book += "</workbook>";

  // The value fields' number formats get ids of their own in the styles.
  auto styles_out = styles::write_styles(wb, out.dxfs, pivots.number_formats(wb));
  // Runs after the styles because it needs the id each number format received there. A code is
  // looked up among the workbook's own first, then among the built-in ids from 0 to 199; a code
  // found in neither gives no id.
  pivots.finish(wb, out, [&](std::string_view code) -> std::optional<std::uint32_t> {
    if (const auto it = styles_out.code_ids.find(std::string(code)); it != styles_out.code_ids.end()) return it->second;
    for (std::uint32_t id = 0; id < 200; ++id) {
      if (tables::builtin_format(id) == code) return id;
    }
    return std::nullopt;
  });
  // Moves only the XML out; `code_ids` was needed by the step above, so the two cannot change
  // places.
  out.part("xl/styles.xml", kStylesType, std::move(styles_out.xml));
  wrels.add("styles", "styles.xml");

  // Like the other optional parts below, this one is added together with its relationship or not
  // at all; a reader finds a part through its relationship.
  if (!out.python_scripts.empty()) {
    out.part(std::string(python_part::kPartName), python_part::kContentType, python_part::write(out.python_scripts));
    wrels.add_uri(python_part::kRelType, "python.xml");
  }
  const auto& formats = wb.styles.styles();
  // One style with the checkbox format is enough to need the part, and it is written once however
  // many there are.
  if (std::any_of(formats.begin(), formats.end(),
                  [](const auto& s) { return s.num_fmt.code() == feature_bags::kCheckboxCode; })) {
    out.part(std::string(feature_bags::kPartName), feature_bags::kContentType, feature_bags::checkbox_part());
    wrels.add_uri(feature_bags::kRelType, "featurePropertyBag/featurePropertyBag.xml");
  }
  // The model's theme is written only when none was kept from the file, so the workbook is never
  // related to two.
  if (!kept.theme) {
    out.part("xl/theme/theme1.xml", kThemeType, theme::write_theme(wb.theme));
    wrels.add("theme", "theme/theme1.xml");
  }
  // Written after the sheets, whose cells supply the strings and are already numbered against
  // them.
  out.part("xl/sharedStrings.xml", kSstType, shared_strings(wb, out));
  wrels.add("sharedStrings", "sharedStrings.xml");

  // Cell pictures and rich values go through richdata::write, which can fail, and its error ends
  // the save. The fixed metadata part is only for a workbook without them, so the two branches
  // never both run.
  if (!out.pictures.empty() || !out.rich_values.empty()) {
    if (auto written = richdata::write(out, wrels); !written) return std::unexpected(std::move(written.error()));
  } else if (out.dynamic_arrays || passthrough::write::has_workbook_element(wb, passthrough::kHadMetadata)) {
    // A metadata part the file held goes back though no cell names it.
    out.part("xl/metadata.xml", kMetadataType, metadata_xml());
    wrels.add("sheetMetadata", "metadata.xml");
  }
  if (!out.persons.empty()) {
    out.part("xl/persons/person.xml", kPersonType, persons_xml(wb, out));
    wrels.add_uri(kPersonRel, "persons/person.xml");
  }
  // `book` is complete from here on and is moved away; nothing may be added to it afterwards.
  out.part("xl/workbook.xml", workbook_type(kind), std::move(book));
  // Saving as xlsx or xltx leaves the macros out even if the workbook has them, in keeping with
  // the content type chosen by workbook_type.
  if ((kind == XlsxKind::Xlsm || kind == XlsxKind::Xltm) && wb.vba_project) {
    wrels.add("vbaProject", "vbaProject.bin");
    const auto& vba = *wb.vba_project;
    out.part("xl/vbaProject.bin", kVbaType, std::string(vba.begin(), vba.end()));
  }
  // Must follow the last addition to `wrels`, since its XML is produced at this point; a
  // relationship added later would be missing from the file.
  out.part("xl/_rels/workbook.xml.rels", std::nullopt, wrels.xml());
  out.part("docProps/core.xml", kCoreType, core_xml(wb));
  out.part("docProps/app.xml", kAppType, app_xml(wb));

  // The relationships of the package itself, from which a reader finds the workbook part and the
  // two property parts. Their targets start at the package root, unlike those in `wrels`, which
  // are relative to xl/.
  Rels prels;
  prels.add("officeDocument", "xl/workbook.xml");
  prels.add("core-properties", "docProps/core.xml");
  prels.add("extended-properties", "docProps/app.xml");
  passthrough::write::write_package_rels(prels, out);
  out.part("_rels/.rels", std::nullopt, prels.xml());
  // A package this system could not open again is not written.
  if (auto big = over_limits(out, {package::kMaxEntries, package::kPartCap, package::kPackageBudget}))
    return std::unexpected(std::move(*big));
  // Reached only when the count of entries, the size of each part and the total are within the
  // limits checked above.
  return assemble(out);
}

}  // namespace quarn_xlsx::write
