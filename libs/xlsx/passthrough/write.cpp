/*
 * Carries the parts, relationships and XML fragments kept from a source package into a new one.
 * Each step feeds the next: parts get names in the new package, relationships get ids that point
 * at those names, and kept XML is rewritten to those ids. Before that chain runs, write_workbook
 * decides which chart sheets and which theme still fit the model and prunes what only the rejected
 * ones reach. The record it returns then places the surviving sheets among the model's own, and
 * one SheetIds numbers both kinds during a save.
 */
#include "xlsx/passthrough/write.h"

#include <algorithm>
#include <array>
#include <deque>
#include <limits>

#include <fmt/format.h>

#include "core/unicode.h"
#include "model/sheet_name.h"
#include "xlsx/container/package.h"
#include "xlsx/parts/fragments.h"
#include "xlsx/parts/kept_out.h"
#include "xlsx/passthrough/kinds.h"
#include "xlsx/passthrough/vml.h"
#include "xlsx/parts/theme.h"
#include "xlsx/xml/xml.h"

namespace quarn_xlsx::passthrough {

namespace {

namespace uc = quarn_core::unicode;
using quarn_model::sheet_name::first_chars;

// The ceiling for the VML block count, and the value at which the search for a free sheet id
// stops.
constexpr std::uint32_t kMax32 = std::numeric_limits<std::uint32_t>::max();

// Sheet names compare on the characters a file keeps, ASCII case ignored.
bool same_sheet_name(std::string_view a, std::string_view b) {
  // Both names are cut by first_chars before they are compared, so names that differ only past the
  // cut count as the same sheet.
  return uc::eq_ignore_ascii_case(first_chars(a), first_chars(b));
}

bool has_sheet(const write::Workbook& wb, std::string_view name) {
  return std::any_of(wb.sheets.begin(), wb.sheets.end(), [&](const auto& s) { return same_sheet_name(s->name, name); });
}

}  // namespace

namespace write {

// The highest block over all sheets' kept drawings wins; without such a drawing the result is 0.
void reserve_vml_blocks(KeptOut& kept, const Workbook& workbook) {
  std::uint64_t top = 0;
  for (const auto& s : workbook.sheets) {
    if (!s->preserved) continue;
    for (const quarn_model::PreservedPart& p : s->preserved->parts)
      if (uc::eq_ignore_ascii_case(p.content_type, kVmlType))
        top = std::max(top, read::vml_block_max(uc::to_valid_utf8(p.bytes())));
  }
  // Clamped rather than cast, since a plain cast would turn 4,294,967,296 into 0.
  kept.vml_blocks = static_cast<std::uint32_t>(std::min<std::uint64_t>(top, kMax32));
}

// Works in two passes because a part's relationships may point at a part later in the list: every
// name has to be settled before the first relationships part is written.
Names write_parts(quarn_xlsx::write::Out& out, std::span<const PreservedPart> parts) {
  Names names;
  for (const PreservedPart& p : parts) {
    std::string key = package::normalize(p.name);
    // The first part of a lookup form claims the name; a later one with the same form claims
    // nothing.
    if (!names.contains(key)) names.emplace(std::move(key), out.kept.claim(p.name));
  }
  std::unordered_set<std::string> written;
  for (const PreservedPart& p : parts) {
    const std::string& name = names.at(package::normalize(p.name));
    // A repeated part is skipped whole, its bytes and its relationships.
    if (!written.insert(name).second) continue;
    out.part(name, p.content_type, std::string(p.bytes()));
    if (!p.rels.empty()) out.part(package::rels_name(name), std::nullopt, part_rels_xml(p.rels, names));
  }
  return names;
}

std::optional<std::string> rel_target(const PreservedRel& rel, const Names& names) {
  if (rel.external) return rel.target;
  // Targets and map keys both go through package::normalize, so different spellings of one part
  // name meet here.
  const auto it = names.find(package::normalize(rel.target));
  if (it == names.end()) return std::nullopt;
  return package::uri(it->second);
}

std::string part_rels_xml(std::span<const PreservedRel> rels, const Names& names) {
  std::string x(quarn_xlsx::write::kXmlDecl);
  x += fmt::format("<Relationships xmlns=\"{}\">", quarn_xlsx::write::kPackageRelNs);
  for (const PreservedRel& r : rels) {
    const auto target = rel_target(r, names);
    // Leaving the relationship out keeps the written part from pointing at a part that is not in
    // the package.
    if (!target) continue;
    x += fmt::format("<Relationship Id=\"{}\" Type=\"{}\" Target=\"{}\"{}/>", xml::esc_attr(r.id),
                     xml::esc_attr(r.rel_type), xml::esc_attr(*target), r.external ? " TargetMode=\"External\"" : "");
  }
  x += "</Relationships>";
  return x;
}

// A relationship without a written target gets no entry in the map, and that gap is what makes
// remap refuse XML naming its id. When a source id occurs twice, both relationships are added and
// the later one's new id stays in the map.
Ids attach(quarn_xlsx::write::Rels& rels, std::span<const PreservedRel> kept, const Names& names) {
  Ids ids;
  for (const PreservedRel& r : kept)
    if (const auto target = rel_target(r, names)) ids.insert_or_assign(r.id, rels.add_raw(r.rel_type, *target, r.external));
  return ids;
}

std::optional<std::string> remap(std::string_view xml, const Ids& ids) {
  return read::map_rel_ids(xml, [&](std::string_view id) -> std::optional<std::string> {
    const auto it = ids.find(std::string(id));
    if (it == ids.end()) return std::nullopt;
    return it->second;
  });
}

// A breadth-first walk over the parts' internal relationships. A name with no kept part behind it
// still joins the result but leads no further.
std::unordered_set<std::string> reachable(const Preserved& record, const PreservedRel& rel) {
  std::unordered_map<std::string, const PreservedPart*> index;
  // try_emplace keeps the first part of each lookup form, the same one write_parts writes.
  for (const PreservedPart& p : record.parts) index.try_emplace(package::normalize(p.name), &p);
  std::unordered_set<std::string> visited;
  std::deque<std::string> queue{package::normalize(rel.target)};
  while (!queue.empty()) {
    std::string name = std::move(queue.front());
    queue.pop_front();
    // Parts may refer to each other in a circle; skipping visited names is what ends the walk.
    if (visited.contains(name)) continue;
    const auto it = index.find(name);
    // The name is moved from here, so the index lookup has to come before this line.
    visited.insert(std::move(name));
    if (it == index.end()) continue;
    for (const PreservedRel& r : it->second->rels)
      if (!r.external) queue.push_back(package::normalize(r.target));
  }
  return visited;
}

std::optional<TableQuery> table_query(const quarn_model::Table& table) {
  if (!table.preserved) return std::nullopt;
  const auto& elements = table.preserved->elements;
  // The kept list holds the table element first and then one element per column, so a table of
  // three columns needs four elements and a range three wide. The empty test comes first because
  // front() and size() - 1 rely on it.
  if (elements.empty() || elements.front().name != "table" || elements.size() - 1 != table.columns.size() ||
      table.columns.size() != table.range.width())
    return std::nullopt;
  TableQuery q{elements.front().xml, {}};
  for (std::size_t i = 1; i < elements.size(); ++i) {
    auto column = xml::parse(elements[i].xml);
    // Names are compared exactly and in order, with element i standing for column i - 1, so a
    // renamed or moved column gives none.
    if (!column || column->attr("name") != std::optional<std::string_view>(table.columns[i - 1].name))
      return std::nullopt;
    const auto field = column->attr("queryTableFieldId");
    q.columns.push_back({std::string(column->attr("id").value_or("")),
                         field ? std::optional<std::string>(*field) : std::nullopt});
  }
  return q;
}

void write_package_rels(quarn_xlsx::write::Rels& rels, quarn_xlsx::write::Out& out) {
  auto kept = std::move(out.kept.package_rels);
  // The list is emptied before its entries are added, so a second call adds nothing.
  out.kept.package_rels.clear();
  for (const KeptOut::PackageRel& r : kept) rels.add_raw(r.type, r.target, r.external);
}

// Scans for runs of text, quoted or bare, and keeps a run only when "!" follows it. In "SUM('My
// Sheet'!A1,Data!B2)" the run "SUM" ends at "(" and is passed over, "My Sheet" and "Data" are
// kept, and "A1" and "B2" end at a delimiter and are passed over too.
std::vector<std::string> sheet_names_in(std::string_view f) {
  std::vector<std::string> out;
  const std::size_t n = f.size();
  std::size_t i = 0;
  while (i < n) {
    std::string name;
    std::size_t end = 0;
    const bool quoted = f[i] == '\'';
    if (quoted) {
      // A quote as the last character opens nothing, so the scan ends.
      if (i + 1 >= n) break;
      std::size_t j = i + 1;
      while (j < n) {
        if (f[j] == '\'') {
          // A doubled quote stands for one quote inside the name: 'It''s'!A1 gives It's.
          if (j + 1 < n && f[j + 1] == '\'') {
            name += '\'';
            j += 2;
            continue;
          }
          ++j;
          break;
        }
        name += f[j++];
      }
      end = j;
    } else {
      std::size_t j = i;
      while (j < n && std::string_view(" !'(),").find(f[j]) == std::string_view::npos) ++j;
      name = std::string(f.substr(i, j - i));
      end = j;
      // An empty run means the character at i is itself a delimiter, so end equals i and is in
      // bounds. Stepping over it keeps the loop moving.
      if (name.empty() && f[end] != '!') {
        i = end + 1;
        continue;
      }
    }
    // Text that reaches the end of the formula has no "!" behind it and so is no sheet name.
    if (end >= n) break;
    if (f[end] == '!') {
      // "#REF!" after a sheet's "!" is the error a lost range became, no
      // sheet (a sheet name starting with "#" is always quoted).
      const bool error = !quoted && name.starts_with('#');
      if (!name.empty() && name.front() != '[' && !error) out.push_back(std::move(name));
      i = end + 1;
    } else {
      // The character at end is left for the next round, as it may be the quote that opens a sheet
      // name.
      i = end;
    }
  }
  return out;
}

void chart_formulas(const xml::El& el, std::vector<std::string>& out) {
  if (el.name == "f") {
    const std::string_view t = uc::trim(el.text);
    if (!t.empty()) out.emplace_back(t);
  }
  for (const xml::El& c : el.children) chart_formulas(c, out);
}

// Takes the parts reached from the sheet's relationship whose content type contains "chart",
// collects their formulas and looks up every sheet they name. A sheet whose charts hold no
// formulas passes.
bool chart_sheet_usable(const Workbook& workbook, const Preserved& record, const PreservedSheet& sheet) {
  if (has_sheet(workbook, sheet.name)) return false;
  const PreservedRel* rel = find_rel(record.rels, sheet.rel_id);
  if (!rel) return false;
  const auto reached = reachable(record, *rel);
  std::vector<std::string> formulas;
  for (const PreservedPart& p : record.parts) {
    if (p.content_type.find("chart") == std::string::npos || !reached.contains(package::normalize(p.name))) continue;
    const auto el = xml::parse(p.bytes());
    // A part that does not parse adds no formulas, so it does not rule the sheet out.
    if (el) chart_formulas(*el, formulas);
  }
  // Only the model's sheets count here: a formula naming another kept sheet makes this one
  // unusable.
  for (const std::string& f : formulas)
    for (const std::string& name : sheet_names_in(f))
      if (!has_sheet(workbook, name)) return false;
  return true;
}

// Applies the same test as write_workbook, but names only sheets of the Chart kind; others that
// fail it are not listed.
std::vector<std::string> chart_sheets_dropped(const Workbook& workbook) {
  std::vector<std::string> out;
  if (!workbook.preserved) return out;
  for (const PreservedSheet& s : workbook.preserved->sheets)
    if (s.kind == quarn_model::SheetKind::Chart && !chart_sheet_usable(workbook, *workbook.preserved, s))
      out.push_back(s.name);
  return out;
}

namespace {
// The first part matching the relationship's target decides. A missing part or one that does not
// parse counts as not current.
bool kept_theme_current(const Workbook& workbook, const Preserved& record, const PreservedRel& rel) {
  const std::string key = package::normalize(rel.target);
  for (const PreservedPart& p : record.parts) {
    if (package::normalize(p.name) != key) continue;
    auto root = xml::parse(p.bytes());
    return root && theme::read_theme(*root) == workbook.theme;
  }
  return false;
}
}  // namespace

// Collects everything the dropped relationships reach, then takes back what a remaining
// relationship reaches as well. If a dropped sheet and a remaining one share a drawing, the sheet
// part goes and the drawing stays. Parts no relationship reaches are never doomed and stay too.
Remaining without(const Preserved& record, const std::unordered_set<std::string>& dropped) {
  std::unordered_set<std::string> doomed;
  for (const PreservedRel& r : record.rels)
    if (dropped.contains(r.id)) doomed.merge(reachable(record, r));
  if (!doomed.empty())
    for (const PreservedRel& r : record.rels)
      if (!dropped.contains(r.id))
        for (const std::string& name : reachable(record, r)) doomed.erase(name);
  Remaining out;
  for (const PreservedPart& p : record.parts)
    if (!doomed.contains(package::normalize(p.name))) out.parts.push_back(p);
  for (const PreservedRel& r : record.rels)
    if (!dropped.contains(r.id)) out.rels.push_back(r);
  return out;
}

WorkbookKept write_workbook(const Workbook& workbook, quarn_xlsx::write::Rels& rels, quarn_xlsx::write::Out& out) {
  WorkbookKept result;
  result.model_sheets = workbook.sheets.size();
  if (!workbook.preserved) return result;
  const Preserved& record = *workbook.preserved;

  std::vector<const PreservedSheet*> usable;
  std::unordered_set<std::string> dropped_ids;
  for (const PreservedSheet& s : record.sheets) {
    if (chart_sheet_usable(workbook, record, s))
      usable.push_back(&s);
    else
      dropped_ids.insert(s.rel_id);
  }
  // A kept theme serves only while the workbook's theme is the one it holds.
  for (const auto& e : record.elements) {
    if (e.name != "theme") continue;
    // For a theme entry the xml field holds a relationship id, not markup.
    const PreservedRel* rel = find_rel(record.rels, e.xml);
    if (!rel) continue;
    if (kept_theme_current(workbook, record, *rel))
      result.theme = true;
    else
      dropped_ids.insert(rel->id);
  }
  // Pruning comes before write_parts, so dropped parts neither claim a name nor get written.
  const Remaining kept = without(record, dropped_ids);
  const Names names = write_parts(out, kept.parts);
  const Ids ids = attach(rels, kept.rels, names);
  // These wait in out.kept until write_package_rels moves them into the root's relationships.
  for (const PreservedRel& r : record.package_rels)
    if (auto target = rel_target(r, names))
      out.kept.package_rels.push_back(KeptOut::PackageRel{r.rel_type, std::move(*target), r.external});

  for (const auto& e : record.elements) {
    if (e.name == "externalReferences")
      if (auto x = remap(e.xml, ids)) result.external_refs += *x;
    // An extension goes with the relationships it names.
    if (e.name == "ext") {
      // An extension that names no relationships is copied unchanged; one whose ids cannot all be
      // renewed is left out.
      const auto named = read::rel_ids_in(e.xml);
      if (named && named->empty())
        result.extensions += e.xml;
      else if (auto x = remap(e.xml, ids))
        result.extensions += *x;
    }
  }

  // Each entry's names are a view into the workbook's kept record, so the result must not outlive
  // that record.
  for (const PreservedSheet* s : usable)
    if (const auto it = ids.find(s->rel_id); it != ids.end())
      result.sheets.push_back(
          KeptSheet{s->name, it->second, s->position, s->sheet_id, s->state, s->active, s->names});
  return result;
}

// The XML is returned as kept, with its relationship ids not renewed.
std::string workbook_elements(const Workbook& workbook, std::string_view name) {
  std::string out;
  if (!workbook.preserved) return out;
  for (const auto& e : workbook.preserved->elements)
    if (e.name == name) out += e.xml;
  return out;
}

bool has_workbook_element(const Workbook& workbook, std::string_view name) {
  return workbook.preserved && std::ranges::any_of(workbook.preserved->elements,
                                                   [&](const quarn_model::PreservedXml& e) { return e.name == name; });
}

std::string WorkbookKept::sheet_entries(std::size_t position, bool last, SheetIds& ids) const {
  std::string out;
  for (const KeptSheet& e : sheets) {
    // With three model sheets, an entry at position 5 matches no single position; the call with
    // last set and position 3 picks it up.
    if (last ? e.position < position : e.position != position) continue;
    out += fmt::format("<sheet name=\"{}\" sheetId=\"{}\"", xml::esc_attr(first_chars(e.name)), ids.take(e.sheet_id));
    if (e.state == Visibility::Hidden) out += " state=\"hidden\"";
    if (e.state == Visibility::VeryHidden) out += " state=\"veryHidden\"";
    out += fmt::format(" r:id=\"{}\"/>", xml::esc_attr(e.rel_id));
  }
  return out;
}

// A kept entry at position p stands in front of model sheet p. With kept entries at 0 and 2, model
// sheets 0, 1 and 2 are written at 1, 2 and 4.
std::size_t WorkbookKept::file_index(std::size_t index) const {
  std::size_t before = 0;
  for (const KeptSheet& e : sheets)
    if (e.position <= index) ++before;
  return index + before;
}

// The model sheets in front of the entry plus the k kept entries before it, which holds while the
// entries are in ascending position. The position is capped: position 7 with three model sheets
// and k = 1 gives 4.
std::size_t WorkbookKept::kept_index(std::size_t k) const { return std::min(sheets[k].position, model_sheets) + k; }

std::optional<std::size_t> WorkbookKept::active_index(std::uint64_t active) const {
  if (active != 0) return std::nullopt;
  for (std::size_t k = 0; k < sheets.size(); ++k)
    if (sheets[k].active && sheets[k].state == Visibility::Visible) return kept_index(k);
  return std::nullopt;
}

std::string WorkbookKept::local_names() const {
  constexpr std::string_view kOpen = "<definedName";
  std::string out;
  for (std::size_t k = 0; k < sheets.size(); ++k)
    for (const std::string& n : sheets[k].names)
      out += fmt::format("{} localSheetId=\"{}\"{}", kOpen, kept_index(k), std::string_view(n).substr(kOpen.size()));
  return out;
}

SheetIds::SheetIds(const Workbook& workbook, const WorkbookKept& kept) {
  // Every source id is gathered before any is handed out, so a new sheet cannot take an id that a
  // later sheet still wants. 0 means a sheet has none.
  for (const auto& s : workbook.sheets)
    if (s->sheet_id != 0) stored_.insert(s->sheet_id);
  for (const KeptSheet& e : kept.sheets)
    if (e.sheet_id != 0) stored_.insert(e.sheet_id);
}

// With source ids 1 and 3, take(3) gives 3, take(0) gives 2, and a second take(3) gives 4, because
// 3 is used by then.
std::uint32_t SheetIds::take(std::uint32_t preferred) {
  if (preferred != 0 && used_.insert(preferred).second) return preferred;
  while (next_ != kMax32 && (stored_.contains(next_) || used_.contains(next_))) ++next_;
  used_.insert(next_);
  return next_;
}

}  // namespace write
}  // namespace quarn_xlsx::passthrough
