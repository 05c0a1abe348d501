/*
 * Finds the charts of chart sheets by following kept relationships: from the workbook's record to
 * the sheet part, on to its drawing, and from there to the chart part. Reading indexes the
 * record's parts once and then yields an entry for each chart sheet, even when a step of that path
 * fails. Rewriting collects what the chart sheets reach and edits the chart XML as text, so that
 * bytes outside the changed formulas stay as they were. Neither way alters the record it is given.
 */
#include "xlsx/passthrough/chart_sheets.h"

#include <memory>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <unordered_map>

#include "xlsx/container/package.h"
#include "xlsx/drawing/chart.h"
#include "xlsx/drawing/chart_look.h"
#include "xlsx/drawing/chartex.h"
#include "xlsx/parts/page_setup.h"
#include "xlsx/passthrough/kinds.h"
#include "xlsx/passthrough/write.h"
#include "xlsx/xml/xml.h"

namespace quarn_xlsx::passthrough {

namespace {

using quarn_model::PreservedPart;

// The first element of that name below `el` (depth first) with an "id"
// attribute: the chart reference of a drawing's frame.
const xml::El* first_with_id(const xml::El& el, std::string_view name, int depth = 0) {
  // The first call has depth 0, so elements up to 17 levels below the root are looked at; the cap
  // bounds the recursion on deeply nested XML.
  if (depth > 16) return nullptr;
  for (const xml::El& kid : el.children) {
    if (kid.name == name && kid.attr("id")) return &kid;
    if (const xml::El* found = first_with_id(kid, name, depth + 1)) return found;
  }
  return nullptr;
}

// An index of a record's parts by normalized name. It holds pointers into the record, which must
// therefore outlive it with its list of parts unchanged. When two names normalize alike, the first
// part wins.
class Parts {
 public:
  explicit Parts(const quarn_model::Preserved& record) {
    for (const PreservedPart& p : record.parts) by_name_.emplace(package::normalize(p.name), &p);
  }
  // Takes null so that a result of find_rel can be passed straight in. An external target names no
  // part of the package and gives null too.
  const PreservedPart* at(const PreservedRel* rel) const {
    if (!rel || rel->external) return nullptr;
    const auto it = by_name_.find(package::normalize(rel->target));
    return it == by_name_.end() ? nullptr : it->second;
  }

 private:
  std::unordered_map<std::string, const PreservedPart*> by_name_;
};

// The chart the drawing of a chart sheet's part shows.
std::optional<quarn_model::features::Chart> chart_of(const Parts& parts, const PreservedPart& sheet,
                                                     const xml::El& root) {
  const xml::El* drawing_ref = root.child("drawing");
  const auto drawing_id = drawing_ref ? drawing_ref->attr("id") : std::nullopt;
  const PreservedPart* drawing = drawing_id ? parts.at(find_rel(sheet.rels, *drawing_id)) : nullptr;
  if (!drawing) return std::nullopt;
  auto frames = xml::parse(drawing->bytes());
  if (!frames) return std::nullopt;
  const xml::El* ref = first_with_id(*frames, "chart");
  // The attribute can be dereferenced because first_with_id returns only elements that have an id.
  const PreservedRel* rel = ref ? find_rel(drawing->rels, *ref->attr("id")) : nullptr;
  const PreservedPart* part = parts.at(rel);
  if (!part) return std::nullopt;
  auto chart_root = xml::parse(part->bytes());
  if (!chart_root) return std::nullopt;
  // A null relationship would have given a null part above, so it can be dereferenced here.
  if (is_kind(*rel, {"chartEx"})) return chartex::read_chartex(*chart_root);
  auto chart = chart::read_chart(*chart_root);
  // Its look (fills, lines, fonts) as a worksheet's chart keeps it, so that
  // both draw in the file's colours.
  if (chart) chart_look::keep(*chart, *chart_root, xml::to_utf8(part->bytes()).text());
  return chart;
}

// The page setup of a chart sheet's part, by the worksheet's readers.
quarn_model::features::PrintSettings page_setup(const std::string& name, const xml::El& root) {
  using quarn_model::features::Orientation;
  // The worksheet readers fill a Sheet, so a temporary one carries the settings and only its print
  // part is returned.
  quarn_model::Sheet sheet(name);
  sheet.print = chart_page_defaults();
  if (const xml::El* m = root.child("pageMargins")) sheet_read::read_page_margins(*m, sheet);
  if (const xml::El* setup = root.child("pageSetup")) {
    sheet_read::read_page_setup(*setup, false, sheet);
    if (setup->attr("orientation") == "portrait") sheet.print.orientation = Orientation::Portrait;
  }
  if (const xml::El* hf = root.child("headerFooter")) sheet_read::read_header_footer(*hf, sheet);
  const quarn_model::features::PrintSettings defaults = chart_page_defaults();
  // Each margin is judged alone: with 0.7 and 3.0 the first stays as read and the second takes its
  // default.
  for (std::size_t k = 0; k < 4; ++k)
    if (sheet.print.margins[k] >= 3.0) sheet.print.margins[k] = defaults.margins[k];
  return std::move(sheet.print);
}

// The chart XML with the text of each "f" element (of any prefix) through
// `rewrite`; none when no text changed. An element holding markup is left
// alone, and so is the rest after what the tokenizer cannot read.
std::optional<std::string> rewritten_chart_xml(std::string_view bytes, ChartFormulaRewrite rewrite) {
  const auto is_f = [](std::string_view qname) {
    const std::size_t colon = qname.rfind(':');
    // Both "c:f" and a bare "f" match.
    return (colon == std::string_view::npos ? qname : qname.substr(colon + 1)) == "f";
  };
  std::string out;
  // How far the input has been carried into `out`. Each change appends the untouched stretch
  // before the formula, then the new text, and moves this to the closing tag. It is still 0 at the
  // end only if nothing changed, since a closing tag cannot stand at offset 0.
  std::size_t copied = 0;
  xml::Reader r(bytes);
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t inner = kNone;  // where the open "f" element's text starts
  for (xml::Event ev = r.next(); ev != xml::Event::Eof && ev != xml::Event::Error; ev = r.next()) {
    if (ev == xml::Event::Start && is_f(r.name())) {
      inner = r.end();
    } else if (ev == xml::Event::End && inner != kNone && is_f(r.name())) {
      const std::string_view raw = bytes.substr(inner, r.offset() - inner);
      const std::string text(xml::trimmed(quarn_xml::decoded(raw)));
      std::string now = rewrite(text);
      // The comparison uses the decoded and trimmed text, so a formula the rewrite returns alike
      // keeps its original escapes and blanks.
      if (now != text) {
        out.append(bytes.substr(copied, inner - copied));
        xml::push_esc(out, now);
        copied = r.offset();
      }
      inner = kNone;
    } else if (ev == xml::Event::Start || ev == xml::Event::Empty || ev == xml::Event::CData) {
      // A child element or CDATA section inside the formula clears the mark, so the closing tag
      // that follows is passed over.
      inner = kNone;
    }
  }
  if (copied == 0) return std::nullopt;
  out.append(bytes.substr(copied));
  return out;
}

}  // namespace

std::optional<quarn_model::Preserved> rewrite_chart_sheet_formulas(const quarn_model::Preserved& record,
                                                                   ChartFormulaRewrite rewrite) {
  // Normalized names of the parts the chart sheets reach. A chart that only a macro sheet reaches
  // is not among them and is not rewritten.
  std::unordered_set<std::string> charts;
  for (const quarn_model::PreservedSheet& entry : record.sheets)
    if (const PreservedRel* rel = find_rel(record.rels, entry.rel_id);
        rel && entry.kind == quarn_model::SheetKind::Chart)
      charts.merge(write::reachable(record, *rel));
  std::optional<quarn_model::Preserved> out;
  for (std::size_t k = 0; k < record.parts.size(); ++k) {
    const PreservedPart& p = record.parts[k];
    if (p.content_type.find("chart") == std::string::npos || !charts.contains(package::normalize(p.name))) continue;
    auto xml = rewritten_chart_xml(p.bytes(), rewrite);
    if (!xml) continue;
    // The copy is made at the first change and keeps the order of parts, so `k` means the same
    // part in both. Giving the part a new pointer leaves the original's bytes alone.
    if (!out) out = record;
    out->parts[k].data = std::make_shared<const std::string>(std::move(*xml));
  }
  return out;
}

std::vector<ChartSheet> chart_sheets(const quarn_model::workbook::Workbook& workbook) {
  std::vector<ChartSheet> out;
  if (!workbook.preserved || workbook.preserved->sheets.empty()) return out;
  const quarn_model::Preserved& record = *workbook.preserved;
  const Parts parts(record);
  for (const quarn_model::PreservedSheet& entry : record.sheets) {
    if (entry.kind != quarn_model::SheetKind::Chart) continue;
    ChartSheet cs;
    cs.name = entry.name;
    cs.position = entry.position;
    cs.state = entry.state;
    // A sheet whose part is missing or does not parse still gets its entry, with its name,
    // position and state, the default page setup and no chart.
    if (const PreservedPart* part = parts.at(find_rel(record.rels, entry.rel_id))) {
      if (auto root = xml::parse(part->bytes())) {
        cs.print = page_setup(cs.name, *root);
        cs.chart = chart_of(parts, *part, *root);
      }
    }
    out.push_back(std::move(cs));
  }
  return out;
}

}  // namespace quarn_xlsx::passthrough
