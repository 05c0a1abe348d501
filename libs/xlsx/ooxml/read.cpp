/*
 * Builds a workbook model from the bytes of an XLSX package. read_xlsx follows the package's
 * relationships to the workbook part, fills an ImportContext with what the sheets share (theme,
 * styles, strings, persons), then reads the sheets in file order through that context. Defined
 * names follow once the sheets they refer to are in the model, and the context's tables move into
 * the workbook last. Much damage costs a warning and the piece concerned, while a TooLarge error
 * from a sheet, its pivots, the persons, the properties or the macros ends the import.
 */
#include "xlsx/ooxml/read.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <memory>
#include <numeric>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "core/try.h"
#include "core/unicode.h"
#include "model/sheet_name.h"
#include "xlsx/drawing/chart.h"
#include "xlsx/drawing/drawing.h"
#include "xlsx/parts/feature_bags.h"
#include "xlsx/parts/fmla.h"
#include "xlsx/parts/print_names.h"
#include "xlsx/passthrough/doc_props.h"
#include "xlsx/passthrough/kinds.h"
#include "xlsx/passthrough/read.h"
#include "xlsx/xml/items.h"
#include "xlsx/pivot/read.h"
#include "xlsx/ooxml/richdata.h"
#include "xlsx/ooxml/sheet_read.h"
#include "xlsx/ooxml/sheet_read/slicers.h"
#include "xlsx/parts/theme.h"

namespace quarn_xlsx::read {

namespace uc = quarn_core::unicode;
using quarn_model::sheet::Visibility;
using quarn_model::workbook::DefinedName;
using quarn_model::workbook::Workbook;

// Each format of the file keeps its own position as its style id, so xf_map starts as the
// identity: three formats give 0, 1, 2. With no formats the map is empty and the table is a
// default one.
WorkbookStyles read_workbook_styles(std::vector<Style> cell_xfs) {
  WorkbookStyles out;
  if (cell_xfs.empty()) return out;
  // The map is sized before cell_xfs is moved from below.
  out.xf_map.resize(cell_xfs.size());
  std::iota(out.xf_map.begin(), out.xf_map.end(), StyleId{0});
  out.table = StyleTable::with_formats(std::move(cell_xfs));
  return out;
}

// The first relationship of the kind wins. The pointer refers into the caller's storage and is
// valid as long as that is.
const Rel* find_rel(std::span<const Rel> rels, std::string_view kind) {
  for (const Rel& r : rels)
    if (r.kind == kind) return &r;
  return nullptr;
}

// Returns the part's name along with its root, because read_xlsx needs the name to look up the
// workbook's own relationships. The name is the one that was really read, which after the fallback
// differs from the relationship's target.
std::expected<std::pair<std::string, xml::El>, IoError> workbook_xml(Package& package, std::span<const Rel> rels) {
  constexpr std::string_view kDefault = "xl/workbook.xml";
  const Rel* office = find_rel(rels, "officeDocument");
  std::string name = office ? office->target : std::string(kDefault);
  auto el = package.read_xml(name);
  QUARN_TRY(el);
  if (!*el) {
    // A relationship that points to a missing part is forgiven when the usual workbook part
    // exists. The name is compared first so that the same missing part is not tried twice.
    if (name != kDefault && package.has(kDefault)) {
      name = std::string(kDefault);
      el = package.read_xml(name);
      QUARN_TRY(el);
      if (!*el) return std::unexpected(IoError::invalid("no workbook part"));
    } else if (package.has("content.xml")) {
      // A "content.xml" at the top of the package is taken as the sign of an OpenDocument file,
      // which gives the user a clearer error than a missing part.
      return std::unexpected(IoError::invalid("this is an OpenDocument file, not XLSX"));
    } else {
      return std::unexpected(IoError::invalid("no workbook part"));
    }
  }
  if ((*el)->name != "workbook")
    return std::unexpected(IoError::invalid(fmt::format("unexpected root element <{}> in workbook part", (*el)->name)));
  return std::pair{std::move(name), std::move(**el)};
}

namespace {

// An absent child gives an empty string, the same as an empty one.
std::string child_text(const xml::El& root, std::string_view name) {
  const xml::El* c = root.child(name);
  return c ? c->text : std::string();
}

// A sheet filter the save wrote as the filter of the table holding it, as
// its hidden "_xlnm._FilterDatabase" name over `range` tells: the sheet's
// again, the table keeping its buttons and no criteria of its own.
void restore_sheet_filter(quarn_model::sheet::Sheet& sheet, const quarn_core::RangeRef& range) {
  // A filter the sheet already has is kept, and the tables are left alone.
  if (sheet.autofilter) return;
  // The search goes through a const view; mut() is called only for the table that is going to
  // change.
  const auto& tables = std::as_const(sheet.tables);
  for (std::size_t i = 0; i < tables.size(); ++i) {
    const auto& t = tables[i];
    const quarn_core::RangeRef& r = t.range;
    const bool holds = range.start.row >= r.start.row && range.start.col >= r.start.col &&
                       range.end.row <= r.end.row && range.end.col <= r.end.col;
    // A table without a header row or filter buttons cannot be the one that took the filter, so
    // the search goes on.
    if (!holds || !t.header_row || !t.filter_button) continue;
    // The table counted the columns from its own first one.
    const std::uint32_t shift = range.start.col - r.start.col;
    auto& table = sheet.tables.mut()[i];
    // With a table starting at column 1 and a filter at column 3, the shift is 2: the table's
    // column 2 becomes the filter's column 0. Columns 0 and 1 lie before the filter, and their
    // criteria are dropped, which also keeps the unsigned subtraction from wrapping.
    quarn_model::features::AutoFilter filter{range, {}};
    for (auto& [column, criterion] : table.filter)
      if (column >= shift) filter.criteria.emplace_back(column - shift, std::move(criterion));
    // The criteria were moved from above, so the table's list is emptied rather than left with
    // hollow entries.
    table.filter.clear();
    sheet.autofilter = std::move(filter);
    return;
  }
}

// Defined names, print areas and titles, chart names.
void read_defined_names(Workbook& wb, const xml::El& root,
                        const std::vector<std::optional<std::size_t>>& positions) {
  const xml::El* list = root.child("definedNames");
  if (!list) return;
  // Gathered during the loop and put into the charts after it, so they do not become names of the
  // workbook.
  std::vector<std::pair<std::string, std::string>> chart_names;
  for (const xml::El& dn : list->kids("definedName")) {
    auto name = dn.attr("name");
    if (!name) continue;
    std::optional<std::size_t> scope;
    if (dn.attr("localSheetId")) {
      if (auto local = dn.attr_u32("localSheetId")) {
        // The id counts the sheet entries of the file, so it goes through `positions`. A name of a
        // sheet that was skipped, or of an index past the end, is dropped. When the attribute is
        // there but gives no number, the name is kept with workbook scope.
        if (*local >= positions.size() || !positions[*local]) continue;
        scope = positions[*local];
      }
    }
    const std::string_view text = uc::trim(dn.text);
    const std::string lower = uc::ascii_lower(*name);
    // The names a sheet's filter and print settings stand for become those
    // settings. One that gives the sheet none stays a name, as read, which
    // the writer writes while the sheet has no setting of its own in its
    // place: the filter range of a sheet without a filter (the range its
    // last sort took), a print area or titles the sheet cannot hold (#REF!).
    auto* sheet = scope ? wb.sheet_mut(*scope) : nullptr;
    if (lower == "_xlnm._filterdatabase") {
      const auto range = parse_print_area(text);
      if (sheet && range) restore_sheet_filter(*sheet, *range);
      // A name that is still here belongs to a sheet without a filter and has a readable range; it
      // passes the tests below and is stored as an ordinary name.
      if (!sheet || !range || sheet->autofilter) continue;
    }
    if (lower.starts_with("_xlchart.")) {
      // The key is the lowercased name, while the formula is converted to the model's form now,
      // ready to replace a chart reference.
      chart_names.emplace_back(lower, fmla::from_file(chart::chart_ref_from_file(text)));
      continue;
    }
    if (lower == "_xlnm.print_area" || lower == "_xlnm.print_titles") {
      // Print settings belong to a sheet, so without a scope there is nothing to set and the name
      // is dropped.
      if (!sheet) continue;
      if (lower == "_xlnm.print_area") {
        // Areas that do not parse fall through to the ordinary name below.
        if (auto areas = parse_print_areas(text)) {
          sheet->print.set_print_areas(std::move(*areas));
          continue;
        }
      } else if (auto [rows, cols] = parse_print_titles(text); rows || cols) {
        // One of the two may be none: a text with only title rows clears the columns.
        sheet->print.title_rows = rows;
        sheet->print.title_cols = cols;
        continue;
      }
    }
    DefinedName out;
    // Taken from the name as written, not from the lowercased copy used for the comparisons.
    out.name = xml::decode_xstring(*name);
    out.scope = scope;
    out.formula = fmla::from_file(text);
    out.comment = std::string(dn.attr("comment").value_or(""));
    // The names the workbook data store keeps its items in (macros among
    // them) are hidden, also as a program that showed them wrote them back.
    out.hidden = dn.attr_bool("hidden").value_or(false) ||
                 (!scope && out.name.size() > 4 &&
                  quarn_core::unicode::eq_ignore_ascii_case(std::string_view(out.name).substr(0, 4), "_gc_"));
    wb.names.push_back(std::move(out));
  }
  if (chart_names.empty()) return;
  // Replaces a reference only when it is the chart name as a whole, ignoring case. The first
  // matching entry wins, and the result is not looked up again.
  auto substitute = [&](std::string& ref) {
    for (const auto& [n, formula] : chart_names)
      if (uc::eq_ignore_ascii_case(ref, n)) {
        ref = formula;
        return;
      }
  };
  for (std::size_t i = 0; i < wb.sheet_count(); ++i) {
    // The const sheet is inspected first, so that sheet_mut is asked only for sheets that have
    // charts.
    const auto* s = wb.sheet(i);
    if (!s || s->charts.empty()) continue;
    for (auto& chart : wb.sheet_mut(i)->charts)
      for (auto& series : chart.series) {
        substitute(series.values);
        if (series.categories) substitute(*series.categories);
        if (series.name) substitute(*series.name);
      }
  }
}

// A part whose loss costs nothing worth a warning (persons, document
// properties): absent or damaged gives none; only a size guard ends the
// import, as it does for every other part.
std::expected<std::optional<xml::El>, IoError> quiet_xml(ImportContext& ctx, const Rel* rel) {
  if (!rel) return std::optional<xml::El>();
  auto el = ctx.package.read_xml(rel->target);
  // Damage is turned into none here, while a TooLarge error is passed on as it came.
  if (!el && el.error().kind() != IoError::Kind::TooLarge) return std::optional<xml::El>();
  return el;
}

std::expected<void, IoError> read_persons(ImportContext& ctx, std::span<const Rel> rels) {
  auto el = quiet_xml(ctx, find_rel(rels, "person"));
  QUARN_TRY(el);
  if (*el)
    for (const xml::El& p : (*el)->kids("person")) {
      auto id = p.attr("id");
      auto name = p.attr("displayName");
      if (!id || !name) continue;
      // When an id occurs twice, the later name replaces the earlier one. In person_ids, which is
      // keyed by name, the first entry with a user or provider stays.
      ctx.persons.insert_or_assign(std::string(*id), std::string(*name));
      auto user = p.attr("userId");
      auto provider = p.attr("providerId");
      // One of the two is enough: a missing user id is filled with the display name, a missing
      // provider with "None". A person with neither gets no entry.
      if (user || provider)
        ctx.person_ids.try_emplace(std::string(*name), std::string(user.value_or(*name)),
                                   std::string(provider.value_or("None")));
    }
  return {};
}

// A properties part as bytes: none when it is absent or cannot be read,
// apart from a part too large to read at all.
std::expected<std::optional<std::string>, IoError> quiet_bytes(ImportContext& ctx, const Rel* rel) {
  // Returns raw bytes rather than a parsed root, because read_properties needs them twice: parsed
  // for the model's texts, and as they are for the kept properties.
  if (!rel) return std::optional<std::string>();
  auto bytes = ctx.package.read_limited(rel->target, package::kPartCap);
  if (!bytes && bytes.error().kind() != IoError::Kind::TooLarge) return std::optional<std::string>();
  return bytes;
}

// The model's six texts, and in `kept` the properties it does not hold.
std::expected<void, IoError> read_properties(ImportContext& ctx, Workbook& wb, std::span<const Rel> package_rels,
                                             std::vector<quarn_model::PreservedXml>& kept) {
  auto core = quiet_bytes(ctx, find_rel(package_rels, "core-properties"));
  QUARN_TRY(core);
  // If the XML does not parse, the texts stay as they were, but the bytes still go to
  // doc_props::kept below.
  if (*core)
    if (auto root = xml::parse(**core)) {
      wb.props.title = child_text(*root, "title");
      wb.props.subject = child_text(*root, "subject");
      wb.props.author = child_text(*root, "creator");
      wb.props.keywords = child_text(*root, "keywords");
      wb.props.description = child_text(*root, "description");
    }
  auto ext = quiet_bytes(ctx, find_rel(package_rels, "extended-properties"));
  QUARN_TRY(ext);
  if (*ext)
    if (auto root = xml::parse(**ext)) wb.props.company = child_text(*root, "Company");
  // An absent part is passed as empty text. The assignment replaces whatever `kept` held, so the
  // caller must add its own entries afterwards.
  kept = passthrough::doc_props::kept(core->value_or(""), ext->value_or(""));
  return {};
}

// The workbook-level record with the kept document properties added.
quarn_model::PreservedRef with_properties(quarn_model::PreservedRef record,
                                          std::vector<quarn_model::PreservedXml> props) {
  // With nothing to add, the record itself is returned, which may be null.
  if (props.empty()) return record;
  // The record is shared and const, so the properties are added to a copy and a new record is made
  // from it.
  quarn_model::Preserved out = record ? *record : quarn_model::Preserved{};
  std::ranges::move(props, std::back_inserter(out.elements));
  return std::make_shared<const quarn_model::Preserved>(std::move(out));
}

// The shared strings no cell showed, each as the writer writes an item,
// and the mark of a metadata part, which the writer makes again.
void unused_parts(const ImportContext& ctx, std::span<const Rel> rels, std::vector<quarn_model::PreservedXml>& out) {
  // The keys are views into ctx.phonetics, and ctx.rich_texts is searched too, so this must run
  // before read_xlsx moves either into the workbook. It must also come after the sheets, which
  // decide what counts as shown.
  std::unordered_map<std::string_view, const quarn_model::workbook::PhoneticString*> phonetic;
  bool looked = false;
  for (std::size_t i = 0; i < ctx.shared_strings.size(); ++i) {
    // An index past the end of strings_shown counts as not shown.
    if (i < ctx.strings_shown.size() && ctx.strings_shown[i]) continue;
    // The index of phonetic texts is built at the first unused string, so a file that shows all
    // its strings does not pay for it. Where texts repeat, the first one stays.
    if (!looked) {
      for (const auto& p : ctx.phonetics) phonetic.emplace(p.text, &p);
      looked = true;
    }
    const quarn_core::Value& v = ctx.shared_strings[i];
    const std::string_view text = v.as_text();
    const auto p = phonetic.find(text);
    // Rich text is looked up by a key made from the value, phonetic text by the plain text; either
    // may be missing, which gives the item no such part.
    const auto r = ctx.rich_texts.find(quarn_model::rich_text::rich_key(v));
    out.push_back({std::string(passthrough::kUnusedString),
                   xml::si_body(text, p == phonetic.end() ? nullptr : p->second,
                                r == ctx.rich_texts.end() ? std::string_view() : std::string_view(r->second.runs))});
  }
  // An entry with an empty body: that it is there is the whole message.
  if (find_rel(rels, "sheetMetadata")) out.push_back({std::string(passthrough::kHadMetadata), std::string()});
}

std::expected<void, IoError> read_vba(ImportContext& ctx, Workbook& wb, std::span<const Rel> rels) {
  const Rel* rel = find_rel(rels, "vbaProject");
  if (!rel) return {};
  auto bytes = ctx.package.read_limited(rel->target, package::kPartCap);
  if (!bytes) {
    // Other failures cost the macros and leave a warning, but not the workbook.
    if (bytes.error().kind() == IoError::Kind::TooLarge) return std::unexpected(std::move(bytes.error()));
    ctx.warn(fmt::format("macros (VBA project) could not be read and were dropped: {}", bytes.error().message()));
    return {};
  }
  // The read succeeded and found nothing: the relationship names a part the package does not have.
  if (!*bytes) {
    ctx.warn("macros (VBA project) reference a missing part and were dropped");
    return {};
  }
  const std::string& b = **bytes;
  // The project is copied byte for byte and not parsed here.
  wb.vba_project = quarn_model::cell::Shared<quarn_model::workbook::Bytes>::make(b.begin(), b.end());
  ctx.warn("macros (VBA project) were kept but not executed");
  return {};
}

}  // namespace

std::expected<Imported, IoError> read_xlsx(std::string_view bytes, IsKnownFunction is_known_function) {
  auto pkg = Package::open(bytes);
  QUARN_TRY(pkg);
  // From here on the context owns the package, and later reads go through ctx.package.
  ImportContext ctx(std::move(*pkg));
  ctx.is_known_function = std::move(is_known_function);

  auto package_rels = ctx.package.rels("");
  QUARN_TRY(package_rels);
  auto wb_part = workbook_xml(ctx.package, *package_rels);
  QUARN_TRY(wb_part);
  // These two refer into wb_part, which must live to the end of the function: the root is read
  // again for the names and for the kept record.
  const std::string& wb_name = wb_part->first;
  const xml::El& root = wb_part->second;
  auto rels_read = ctx.package.rels(wb_name);
  QUARN_TRY(rels_read);
  // Must stay unchanged while the sheets are read, as rel_of and the pointers from find_rel refer
  // to its elements.
  const std::vector<Rel> rels = std::move(*rels_read);
  KeptReader kept = KeptReader::create(ctx);

  // A failure of any kind, an oversized part included, is only a warning here.
  if (auto blocks = richdata::read(ctx, rels)) {
    ctx.cell_pictures = std::move(blocks->pictures);
    ctx.rich_values = std::move(blocks->values);
  } else {
    ctx.warn(fmt::format("cell-picture data could not be read ({}); scalar fallbacks were retained",
                         blocks.error().message()));
  }
  ctx.python = python_part::read(ctx.report, ctx.package, rels);

  Workbook wb;
  // Any sheet a new workbook starts with is removed, so that the check for an empty list further
  // down speaks of the file's sheets.
  wb.sheets.clear();

  // The theme comes before the styles because read_styles is given its minor font.
  if (const Rel* rel = find_rel(rels, "theme")) {
    auto el = ctx.optional_xml(rel->target);
    QUARN_TRY(el);
    if (*el) wb.theme = theme::read_theme(**el);
  }
  // Set even when there is no theme part; the context then holds the workbook's default theme.
  ctx.theme = wb.theme;
  // Read ahead of the styles, which take these flags as an input. Without the part the list stays
  // empty.
  std::vector<bool> complements;
  if (const Rel* rel = find_rel(rels, "FeaturePropertyBag")) {
    auto el = ctx.optional_xml(rel->target);
    QUARN_TRY(el);
    if (*el) complements = feature_bags::checkbox_complements(**el);
  }
  if (const Rel* rel = find_rel(rels, "styles")) {
    auto el = ctx.optional_xml(rel->target);
    QUARN_TRY(el);
    if (*el) {
      styles::StylesIn in = styles::read_styles(**el, complements, wb.theme.minor_font);
      // The part is read a second time for its raw text. This has to happen before the fields of
      // `in` are moved out below, since kept_styles is given `in` as well. If the second read
      // fails, no styles are kept and the import goes on.
      if (auto part = ctx.package.read(rel->target); part && *part)
        wb.kept_styles = styles::kept_styles(xml::to_utf8(**part).text(), **el, in);
      ctx.num_fmts = std::move(in.num_fmts);
      WorkbookStyles table = read_workbook_styles(std::move(in.cell_xfs));
      ctx.styles = std::move(table.table);
      ctx.xf_styles = std::move(table.xf_map);
      ctx.dxf_styles = std::move(in.dxfs);
      ctx.palette = std::move(in.palette);
      wb.cell_styles = std::move(in.cell_styles);
    }
  } else {
    ctx.warn("no styles part");
  }
  // Strings and persons go into the context ahead of the sheets, which are read with that context.
  if (auto r = read_shared_strings(ctx, rels); !r) return std::unexpected(std::move(r.error()));
  if (auto r = read_persons(ctx, rels); !r) return std::unexpected(std::move(r.error()));

  read_workbook_properties(ctx, wb, root.children);
  // An index among the file's sheet entries, not yet one of the model's sheets; it is translated
  // once the sheets are read.
  std::uint32_t active_tab = 0;
  if (const xml::El* view = selected_workbook_view(root.children)) {
    active_tab = view->attr_u32("activeTab").value_or(0);
    wb.view.show_sheet_tabs = view->attr_bool("showSheetTabs").value_or(true);
    wb.view.show_horizontal_scroll = view->attr_bool("showHorizontalScroll").value_or(true);
    wb.view.show_vertical_scroll = view->attr_bool("showVerticalScroll").value_or(true);
    auto ratio = view->attr_u32("tabRatio");
    // An absent ratio becomes 600 and a larger one is cut to 1000, so 1500 is stored as 1000.
    wb.view.tab_ratio = ratio ? std::min<std::uint32_t>(*ratio, 1000) : 600;
  }

  // One entry for each sheet element of the file, holding its index in wb.sheets, or none when it
  // was not read as a worksheet. A worksheet, a chart sheet and a worksheet give 0, none, 1. The
  // active tab and the local ids of names both count in the file's order and are translated
  // through this.
  std::vector<std::optional<std::size_t>> positions;
  pivot::CachesIn pivot_caches(root, rels);
  const xml::El* sheets = root.child("sheets");
  if (sheets) {
    // The first relationship of each id, and the names given so far: a
    // workbook of thousands of sheets is named in time linear in them.
    std::unordered_map<std::string_view, const Rel*> rel_of;
    for (const Rel& r : rels) rel_of.try_emplace(r.id, &r);
    quarn_model::sheet_name::Given given;
    std::size_t p = 0;
    for (const xml::El& entry : sheets->kids("sheet")) {
      const std::size_t position = p++;
      // Added as none before anything can skip the entry, so that the list stays in step with the
      // file's sheets.
      positions.emplace_back();
      const std::string_view name = entry.attr("name").value_or("");
      auto id = entry.attr("id");
      const Rel* rel = nullptr;
      if (id)
        if (auto found = rel_of.find(*id); found != rel_of.end()) rel = found->second;
      if (!rel) {
        ctx.warn(fmt::format("sheet \"{}\" has no part; skipped", name));
        continue;
      }
      // Chart and macro sheets are the keeper's (kept_sheet_entries).
      if (passthrough::kept_sheet_kind(rel->kind)) continue;
      if (rel->kind != "worksheet") {
        ctx.warn(fmt::format("sheet \"{}\" is a {} and was skipped", name, rel->kind));
        continue;
      }
      const std::string unique = given.unique(name, position);
      // Repairs to a name, for instance of a duplicate, are reported; from here on the sheet goes
      // by the unique name.
      if (unique != name) ctx.warn(quarn_model::sheet_name::renamed_warning("XLSX"));
      auto read = sheet_read::read_sheet(ctx, rel->target, unique);
      // A sheet that cannot be read remains as an empty one under its name. It keeps its place, so
      // later indexes and names scoped to it still find a sheet.
      quarn_model::sheet::Sheet sheet{unique};
      if (read) {
        sheet = std::move(*read);
      } else {
        if (read.error().kind() == IoError::Kind::TooLarge) return std::unexpected(std::move(read.error()));
        ctx.warn(fmt::format("sheet \"{}\" could not be read: {}", unique, read.error().message()));
      }
      // Comes after the sheet's own read, because read_pivots is given the sheet. If it fails, the
      // sheet stays without its PivotTables.
      if (auto pivots = pivot::read_pivots(ctx, pivot_caches, rel->target, unique, sheet)) {
        sheet.pivots = std::move(*pivots);
      } else {
        if (pivots.error().kind() == IoError::Kind::TooLarge) return std::unexpected(std::move(pivots.error()));
        ctx.warn(fmt::format("PivotTables on sheet \"{}\" could not be read: {}", unique, pivots.error().message()));
      }
      // A selection inside a PivotTable goes with the table it names.
      for (auto& selection : sheet.kept.pivot_selections) {
        for (const auto& table : sheet.pivots)
          if (const auto it = ctx.pivot_parts.find(table.id); it != ctx.pivot_parts.end() && it->second == selection.part)
            selection.pivot = table;
        // The part name has served to find the table. A selection that matched none has no pivot
        // and is erased below.
        selection.part.clear();
      }
      std::erase_if(sheet.kept.pivot_selections, [](const auto& selection) { return !selection.pivot; });
      sheet.preserved = kept.sheet(ctx, rel->target, unique, drawing::has_objects(sheet));
      // A drawing the model rebuilds takes its kept objects along; one it
      // does not is kept whole.
      if (!ctx.drawing_alternates.empty() && drawing::has_objects(sheet)) {
        // The record is shared and const, so it is copied before the drawing objects are added, or
        // a new one is made when there is none.
        auto record = sheet.preserved ? std::make_shared<quarn_model::Preserved>(*sheet.preserved)
                                      : std::make_shared<quarn_model::Preserved>();
        record->drawing_objects = std::move(ctx.drawing_alternates);
        sheet.preserved = std::move(record);
      }
      // Emptied for every sheet, also when nothing took the objects, so that they do not end up on
      // the next one.
      ctx.drawing_alternates.clear();
      // Tested first, so that mut() is not called on a sheet without tables.
      if (!sheet.tables.empty())
        for (auto& table : sheet.tables.mut())
          if (const auto part = ctx.table_parts.find(table.id); part != ctx.table_parts.end())
            table.preserved = kept.table(ctx, part->second, table);
      sheet.sheet_id = entry.attr_u32("sheetId").value_or(0);
      const std::string_view state = entry.attr("state").value_or("");
      // A missing or unknown state makes the sheet visible.
      sheet.visibility = state == "veryHidden" ? Visibility::VeryHidden
                         : state == "hidden"   ? Visibility::Hidden
                                               : Visibility::Visible;
      // The size before the push is the index the sheet is about to get. The sheet is moved from
      // on the next line and must not be used after it.
      positions.back() = wb.sheets.size();
      wb.sheets.push_back(quarn_model::workbook::SheetRef::make(std::move(sheet)));
    }
  }
  // Guarantees at least one sheet, so that index 0 is valid as the active sheet below. The added
  // sheet has no entry in `positions`, since the file does not list it.
  if (wb.sheets.empty()) {
    ctx.warn("the workbook has no worksheets; added an empty sheet");
    wb.sheets.push_back(quarn_model::workbook::SheetRef::make(std::string("Sheet1")));
  }
  // With positions 0, none, 1, an active tab of 2 selects the model's sheet 1. A tab of 1, or one
  // past the end, selects the first sheet.
  const bool shown = active_tab < positions.size() && positions[active_tab];
  wb.set_active_sheet(shown ? *positions[active_tab] : 0);
  // Sheets selected with the active one stay so beside it; beside a sheet
  // the model does not hold (a chart sheet), the group is not kept.
  for (auto& sheet : wb.sheets)
    if (sheet->kept.selected_with)
      sheet.make_mut().kept.selected_with = shown ? std::optional(wb.sheets[*positions[active_tab]]->id) : std::nullopt;

  // Needs every sheet in place: it writes filters and print settings into them and replaces chart
  // names in their charts.
  read_defined_names(wb, root, positions);
  // Runs after read_pivots has had its turn with pivot_caches on every sheet.
  if (auto r = pivot::keep_detached_caches(ctx, pivot_caches, wb); !r) return std::unexpected(std::move(r.error()));
  if (auto r = sheet_read::slicers::resolve(ctx, wb, rels); !r) return std::unexpected(std::move(r.error()));
  std::vector<quarn_model::PreservedXml> kept_props;
  // Must come before unused_parts, which appends to kept_props; the assignment in here would
  // discard entries added earlier.
  if (auto r = read_properties(ctx, wb, *package_rels, kept_props); !r) return std::unexpected(std::move(r.error()));
  if (auto r = read_vba(ctx, wb, rels); !r) return std::unexpected(std::move(r.error()));
  std::vector<bool> read_as_worksheet;
  // The record of the workbook is told, entry by entry, which sheets the model holds, so a none in
  // `positions` marks those it does not.
  for (const auto& p : positions) read_as_worksheet.push_back(p.has_value());
  unused_parts(ctx, rels, kept_props);
  wb.preserved = with_properties(kept.workbook(ctx, wb_name, root, read_as_worksheet), std::move(kept_props));
  // Asked before the report is moved into the result, or the warning would be lost.
  if (auto w = ctx.python.warning()) ctx.warn(std::move(*w));
  wb.apply_name_call_case();
  // The tables leave the context only now, after the last reader that is given it.
  wb.styles = std::move(ctx.styles);
  wb.phonetics = std::move(ctx.phonetics);
  wb.person_ids = std::move(ctx.person_ids);
  if (!ctx.rich_texts.empty())
    wb.rich_texts = std::make_shared<const quarn_model::rich_text::RichTextMap>(std::move(ctx.rich_texts));
  // Every Python cell of a package comes from a cell formula read above.
  return Imported{std::move(wb), std::move(ctx.report), ctx.python.cells > 0};
}

}  // namespace quarn_xlsx::read
