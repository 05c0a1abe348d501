// Every corpus workbook read and written again, and the two packages
// compared at the XML level: the workbook, styles, theme, worksheet,
// drawing and chart parts both hold, each taken as a multiset of element
// paths and of (attribute path, value) pairs, so neither the order of
// elements nor that of attributes counts. Left out is what a writer may
// change: ids, style indexes, counts and rule priorities (their values),
// namespace prefixes and declarations, part names and relationship
// targets, and number and boolean spellings that read the same, attributes
// of the worksheet, workbook and drawing parts written at the value an
// absent one has, and an xml:space on a text without white space at its
// ends. Worksheets are compared in one of the forms the format allows for
// the same content (canonical_sheet): texts inline, formulas without
// shared groups, the 2010 extension's validations in the sheet's own list.
// Element text is not compared.
//
// What the saved copy lacks is reported by path with its count. The losses
// accepted for now are listed in xml_losses.tsv beside this file, each
// with its reason; the test fails on a path that list does not hold or on
// more files or occurrences than it gives, so the list can only shrink.
// Under the sanitizers a sample of the corpus is compared (corpus_files.h),
// whose counts stay within the list's. Regenerate it (after a mend, to drop
// what no longer goes; writing it always reads every file) with
//   QUARN_WRITE_XML_LOSSES=1 build/ci/libs/xlsx/quarn_xlsx_corpus_tests --gtest_filter='XmlLosses.*'

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "xlsx/container/package.h"
#include "xlsx/formats.h"
#include "xlsx/ooxml/read.h"
#include "xlsx/ooxml/write.h"
#include "xml/reader.h"
#include "xlsx/xml/xml.h"
#include "corpus_files.h"

namespace quarn_xlsx {
namespace xml_losses_test {
namespace {

namespace fs = std::filesystem;

// Parts above this size are left out: their cell-by-cell signatures would
// cost more than the rest of the corpus.
constexpr std::uint64_t kPartLimit = 2u << 20;

// Attributes whose values a writer renumbers or renames: only their
// presence is compared.
bool value_free(std::string_view path, std::string_view attr) {
  // These names match on any element, whatever its path. The signature then ends at the
  // attribute's name, so dropping an s from a cell still counts as a loss while s="4" turning into
  // s="7" does not.
  static constexpr std::string_view kNames[] = {
      "id",     "sheetId", "numFmtId", "fontId", "fillId", "borderId", "xfId",     "dxfId",
      "s",      "embed",   "link",     "spid",   "count",  "uniqueCount", "tableId", "cacheId", "localSheetId",
      "priority"};
  if (std::ranges::find(kNames, attr) != std::end(kNames)) return true;
  // Only on a column is style an index. Elsewhere it is content, such as the line style thin on a
  // cell border's side, and its value has to be compared.
  if (attr == "style") return path.ends_with("/cols/col");
  // Most chart elements keep their setting in val, so it is set free only on the two elements that
  // hold axis ids. Freeing it everywhere would hide changed chart options.
  return attr == "val" && (path.ends_with("/axId") || path.ends_with("/crossAx"));
}

// Attributes at the value the schema gives an absent one (after
// canonical()): writing or leaving out such an attribute reads the same, so
// neither side counts it. By element path and attribute.
bool at_default(std::string_view path, std::string_view attr, std::string_view value) {
  // In kDefaults the element is the full path from the root; in kDrawing it is the last name of
  // the path alone.
  struct Default {
    std::string_view element, attr, value;
  };
  // Values here must be spelled as canonical() gives them, since that is what they are compared
  // with: 0 and 1 for booleans, numbers in their shortest form. An entry written as "false" or
  // "100.0" would never match.
  static constexpr Default kDefaults[] = {
      {"workbook/workbookPr", "date1904", "0"},
      {"workbook/workbookPr", "showObjects", "all"},
      {"workbook/workbookPr", "showInkAnnotation", "1"},
      {"workbook/workbookPr", "backupFile", "0"},
      {"workbook/workbookPr", "autoCompressPictures", "1"},
      {"workbook/workbookPr", "checkCompatibility", "0"},
      {"workbook/workbookPr", "filterPrivacy", "0"},
      {"workbook/workbookPr", "dateCompatibility", "1"},
      {"workbook/workbookPr", "updateLinks", "userSet"},
      {"workbook/workbookProtection", "lockStructure", "0"},
      {"workbook/workbookProtection", "lockWindows", "0"},
      {"workbook/workbookProtection", "lockRevision", "0"},
      {"workbook/bookViews/workbookView", "visibility", "visible"},
      {"workbook/bookViews/workbookView", "minimized", "0"},
      {"workbook/bookViews/workbookView", "showHorizontalScroll", "1"},
      {"workbook/bookViews/workbookView", "showVerticalScroll", "1"},
      {"workbook/bookViews/workbookView", "showSheetTabs", "1"},
      {"workbook/bookViews/workbookView", "tabRatio", "600"},
      {"workbook/bookViews/workbookView", "firstSheet", "0"},
      {"workbook/bookViews/workbookView", "activeTab", "0"},
      {"workbook/bookViews/workbookView", "autoFilterDateGrouping", "1"},
      {"workbook/sheets/sheet", "state", "visible"},
      {"workbook/definedNames/definedName", "hidden", "0"},
      {"workbook/fileSharing", "readOnlyRecommended", "0"},
      {"workbook/calcPr", "calcMode", "auto"},
      {"workbook/calcPr", "fullCalcOnLoad", "0"},
      {"workbook/calcPr", "refMode", "A1"},
      {"workbook/calcPr", "iterate", "0"},
      {"workbook/calcPr", "iterateCount", "100"},
      {"workbook/calcPr", "iterateDelta", "0.001"},
      {"workbook/calcPr", "fullPrecision", "1"},
      {"workbook/calcPr", "calcCompleted", "1"},
      {"workbook/calcPr", "calcOnSave", "1"},
      {"workbook/calcPr", "concurrentCalc", "1"},
      {"worksheet/sheetPr", "filterMode", "0"},
      {"worksheet/sheetPr", "published", "1"},
      {"worksheet/sheetPr", "enableFormatConditionsCalculation", "1"},
      {"worksheet/sheetPr/pageSetUpPr", "autoPageBreaks", "1"},
      {"worksheet/sheetPr/pageSetUpPr", "fitToPage", "0"},
      {"worksheet/sheetPr/outlinePr", "applyStyles", "0"},
      {"worksheet/sheetPr/outlinePr", "summaryBelow", "1"},
      {"worksheet/sheetPr/outlinePr", "summaryRight", "1"},
      {"worksheet/sheetPr/outlinePr", "showOutlineSymbols", "1"},
      {"worksheet/sheetViews/sheetView", "windowProtection", "0"},
      {"worksheet/sheetViews/sheetView", "showFormulas", "0"},
      {"worksheet/sheetViews/sheetView", "showGridLines", "1"},
      {"worksheet/sheetViews/sheetView", "showRowColHeaders", "1"},
      {"worksheet/sheetViews/sheetView", "showZeros", "1"},
      {"worksheet/sheetViews/sheetView", "rightToLeft", "0"},
      {"worksheet/sheetViews/sheetView", "tabSelected", "0"},
      {"worksheet/sheetViews/sheetView", "showRuler", "1"},
      {"worksheet/sheetViews/sheetView", "showOutlineSymbols", "1"},
      {"worksheet/sheetViews/sheetView", "defaultGridColor", "1"},
      {"worksheet/sheetViews/sheetView", "showWhiteSpace", "1"},
      {"worksheet/sheetViews/sheetView", "view", "normal"},
      {"worksheet/sheetViews/sheetView", "colorId", "64"},
      {"worksheet/sheetViews/sheetView", "zoomScale", "100"},
      {"worksheet/sheetViews/sheetView", "zoomScaleNormal", "0"},
      {"worksheet/sheetViews/sheetView", "zoomScaleSheetLayoutView", "0"},
      {"worksheet/sheetViews/sheetView", "zoomScalePageLayoutView", "0"},
      // A view's first cell when none is given.
      {"worksheet/sheetViews/sheetView", "topLeftCell", "A1"},
      {"worksheet/sheetViews/sheetView/pane", "state", "split"},
      {"worksheet/sheetViews/sheetView/selection", "pane", "topLeft"},
      {"worksheet/sheetViews/sheetView/selection", "activeCellId", "0"},
      {"worksheet/sheetViews/sheetView/selection", "sqref", "A1"},
      {"worksheet/sheetFormatPr", "baseColWidth", "8"},
      {"worksheet/sheetFormatPr", "customHeight", "0"},
      {"worksheet/sheetFormatPr", "zeroHeight", "0"},
      {"worksheet/sheetFormatPr", "thickTop", "0"},
      {"worksheet/sheetFormatPr", "thickBottom", "0"},
      {"worksheet/sheetFormatPr", "outlineLevelRow", "0"},
      {"worksheet/sheetFormatPr", "outlineLevelCol", "0"},
      {"worksheet/cols/col", "hidden", "0"},
      {"worksheet/cols/col", "bestFit", "0"},
      {"worksheet/cols/col", "customWidth", "0"},
      {"worksheet/cols/col", "phonetic", "0"},
      {"worksheet/cols/col", "outlineLevel", "0"},
      {"worksheet/cols/col", "collapsed", "0"},
      {"worksheet/sheetData/row", "customFormat", "0"},
      {"worksheet/sheetData/row", "hidden", "0"},
      {"worksheet/sheetData/row", "customHeight", "0"},
      {"worksheet/sheetData/row", "outlineLevel", "0"},
      {"worksheet/sheetData/row", "collapsed", "0"},
      {"worksheet/sheetData/row", "thickTop", "0"},
      {"worksheet/sheetData/row", "thickBot", "0"},
      {"worksheet/sheetData/row", "ph", "0"},
      {"worksheet/sheetData/row/c", "t", "n"},
      {"worksheet/sheetData/row/c", "cm", "0"},
      {"worksheet/sheetData/row/c", "vm", "0"},
      {"worksheet/sheetData/row/c", "ph", "0"},
      {"worksheet/sheetData/row/c/f", "t", "normal"},
      {"worksheet/sheetData/row/c/f", "aca", "0"},
      {"worksheet/sheetData/row/c/f", "ca", "0"},
      {"worksheet/sheetData/row/c/f", "dt2D", "0"},
      {"worksheet/sheetData/row/c/f", "dtr", "0"},
      {"worksheet/sheetData/row/c/f", "del1", "0"},
      {"worksheet/sheetData/row/c/f", "del2", "0"},
      {"worksheet/sheetData/row/c/f", "bx", "0"},
      {"worksheet/dataValidations/dataValidation", "errorStyle", "stop"},
      {"worksheet/dataValidations/dataValidation", "type", "none"},
      {"worksheet/dataValidations/dataValidation", "operator", "between"},
      {"worksheet/dataValidations/dataValidation", "allowBlank", "0"},
      {"worksheet/dataValidations/dataValidation", "showDropDown", "0"},
      {"worksheet/dataValidations/dataValidation", "showInputMessage", "0"},
      {"worksheet/dataValidations/dataValidation", "showErrorMessage", "0"},
      {"worksheet/printOptions", "horizontalCentered", "0"},
      {"worksheet/printOptions", "verticalCentered", "0"},
      {"worksheet/printOptions", "headings", "0"},
      {"worksheet/printOptions", "gridLines", "0"},
      {"worksheet/printOptions", "gridLinesSet", "1"},
      {"worksheet/pageSetup", "paperSize", "1"},
      {"worksheet/pageSetup", "scale", "100"},
      {"worksheet/pageSetup", "firstPageNumber", "1"},
      {"worksheet/pageSetup", "fitToWidth", "1"},
      {"worksheet/pageSetup", "fitToHeight", "1"},
      {"worksheet/pageSetup", "pageOrder", "downThenOver"},
      {"worksheet/pageSetup", "orientation", "default"},
      {"worksheet/pageSetup", "usePrinterDefaults", "1"},
      {"worksheet/pageSetup", "blackAndWhite", "0"},
      {"worksheet/pageSetup", "draft", "0"},
      {"worksheet/pageSetup", "cellComments", "none"},
      {"worksheet/pageSetup", "useFirstPageNumber", "0"},
      {"worksheet/pageSetup", "errors", "displayed"},
      {"worksheet/pageSetup", "horizontalDpi", "600"},
      {"worksheet/pageSetup", "verticalDpi", "600"},
      {"worksheet/pageSetup", "copies", "1"},
      {"worksheet/headerFooter", "differentOddEven", "0"},
      {"worksheet/headerFooter", "differentFirst", "0"},
      {"worksheet/headerFooter", "scaleWithDoc", "1"},
      {"worksheet/headerFooter", "alignWithMargins", "1"},
      {"worksheet/phoneticPr", "type", "fullwidthKatakana"},
      {"worksheet/phoneticPr", "alignment", "left"},
  };
  // Styles, theme and chart parts leave this branch with false, so their attributes are counted
  // even at a default value. So are the attributes of a root element itself, whose path (plain
  // "worksheet") has no slash after it.
  if (!path.starts_with("workbook/") && !path.starts_with("worksheet/")) {
    // Drawing objects' flags, at any depth of a drawing part.
    static constexpr Default kDrawing[] = {
        {"cNvPr", "hidden", "0"},        {"clientData", "fLocksWithSheet", "1"},
        {"clientData", "fPrintsWithSheet", "1"}, {"twoCellAnchor", "editAs", "twoCell"},
        {"blip", "cstate", "none"},
    };
    if (!path.starts_with("wsDr/")) return false;
    // Drawing objects nest in groups to varying depth, so the last name decides:
    // wsDr/twoCellAnchor/clientData is looked up as clientData. The slash is sure to be found, as
    // the path starts with wsDr/.
    const std::string_view element = path.substr(path.rfind('/') + 1);
    for (const Default& d : kDrawing)
      if (d.element == element && d.attr == attr && d.value == value) return true;
    // Locks are all off unless set.
    return element.ends_with("Locks") && value == "0";
  }
  // The path must match in full here, so a default given for worksheet/cols/col says nothing about
  // a col element elsewhere.
  for (const Default& d : kDefaults)
    if (d.element == path && d.attr == attr && d.value == value) return true;
  return false;
}

// A number in its shortest spelling, booleans as digits; other text as it is.
std::string canonical(std::string_view v) {
  // Both packages pass through the same rewriting, so it needs only to be consistent, not to know
  // which attributes are numbers. A colour made of digits alone, such as 00112233, turns into
  // 112233 on both sides.
  if (v == "true") return "1";
  if (v == "false") return "0";
  double d = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
  // The whole text must be a number: "1.50" becomes "1.5", "1e2" becomes "100" and "-0" becomes
  // "0", while "10pt", "+1" and a number too large for a double stay as written. Testing end
  // against the text's end is what keeps "10pt" from being taken as 10.
  if (ec == std::errc() && end == v.data() + v.size() && !v.empty()) return fmt::format("{}", d == 0 ? 0.0 : d);
  return std::string(v);
}

using Counts = std::unordered_map<std::string, std::int64_t>;

// Adds the signatures of an element and of everything below it to out, sign times each. A tree of
// a with x="1.0" holding an empty b gives "a", "a@x=1" and "a/b". The path is one buffer shared by
// the whole recursion: each call appends its own name and must leave the string as it found it.
void count(const xml::El& el, std::string& path, std::int64_t sign, Counts& out) {
  const std::size_t mark = path.size();
  if (!path.empty()) path += '/';
  path += el.name;
  // The element counts by itself, before its attributes, so one that is dropped whole shows up
  // even if its attributes are all at defaults or skipped below.
  out[path] += sign;
  for (const auto& [key, value] : el.attrs) {
    // The markup-compatibility list names namespace prefixes.
    if (key == "Ignorable") continue;
    // Keeping white space changes nothing for a text without any at its
    // ends.
    if (key == "space" && el.children.empty() &&
        (el.text.empty() || (!xml::is_space(el.text.front()) && !xml::is_space(el.text.back()))))
      continue;
    // The '@' parts the element path from the attribute and the '=' parts the value from both.
    // losses_of cuts signatures at these marks again, so the two places must agree on them.
    std::string sig = path + '@' + key;
    if (!value_free(path, key)) {
      const std::string v = canonical(value);
      // The default is tested on the canonical value, so hidden="false" and hidden="0" on a column
      // are both passed over. An attribute at its default thus counts on neither side.
      if (at_default(path, key, v)) continue;
      sig += '=' + v;
    }
    out[sig] += sign;
  }
  for (const xml::El& c : el.children) count(c, path, sign, out);
  // Cutting back to the length on entry gives the next sibling its parent's path. After the root
  // it also leaves the string empty, which bucket_counts relies on when it uses the same string
  // for the next part.
  path.resize(mark);
}

// One part's root, or none when it is absent, too large or damaged.
std::optional<xml::El> part_root(Package& pkg, std::string_view name) {
  auto bytes = pkg.read_limited(name, kPartLimit);
  // The result has two layers, the read itself and the bytes it may hold, and both are tested
  // before anything is taken out. Callers see one answer, none, for every cause.
  if (!bytes || !*bytes) return std::nullopt;
  auto root = xml::parse(xml::to_utf8(**bytes).text());
  if (!root) return std::nullopt;
  return std::move(*root);
}

// The targets of a part's relationships of one kind, in the order they are listed; an empty part
// name asks for the package's own relationships. External ones are left out because they name
// nothing inside the package. Relationships that cannot be read give an empty list, the same as
// having none of that kind.
std::vector<std::string> targets(Package& pkg, std::string_view part, std::string_view kind) {
  std::vector<std::string> out;
  if (auto rels = pkg.rels(part))
    for (const Rel& r : *rels)
      if (r.kind == kind && !r.external) out.push_back(r.target);
  return out;
}

// The comparable buckets of a package: its workbook and styles, and per
// sheet (by name) the worksheet, its drawing and the charts of that drawing.
std::map<std::string, std::vector<std::string>> buckets(Package& pkg) {
  std::map<std::string, std::vector<std::string>> out;
  // The usual name stands when the package names no main part; if it names several, the last one
  // wins.
  std::string workbook = "xl/workbook.xml";
  for (const std::string& t : targets(pkg, "", "officeDocument")) workbook = t;
  // This entry is made before any early return, since losses_of takes at("workbook").front()
  // without a test. Keep it first, and never empty.
  out["workbook"].push_back(workbook);
  out["styles"] = targets(pkg, workbook, "styles");
  out["theme"] = targets(pkg, workbook, "theme");
  auto root = part_root(pkg, workbook);
  auto rels = pkg.rels(workbook);
  // Without a readable workbook part the sheets cannot be named, so only the workbook, styles and
  // theme entries are given.
  if (!root || !rels) return out;
  const xml::El* sheets = root->child("sheets");
  if (!sheets) return out;
  for (const xml::El& s : sheets->kids("sheet")) {
    const auto name = s.attr("name");
    const auto id = s.attr("id");
    if (!name || !id) continue;
    for (const Rel& r : *rels) {
      // The sheet element points to its part through a relationship id. Asking for the worksheet
      // kind as well leaves out chart sheets, which stand in the same list of sheets.
      if (r.id != *id || r.kind != "worksheet") continue;
      const std::string key = std::string(*name);
      // Keyed by the sheet's name, as a saved package may number its parts otherwise: a sheet
      // called Data stored as sheet3.xml can be matched with the one stored as sheet1.xml. The
      // kind in front keeps a sheet's worksheet, drawing and chart entries apart.
      out["worksheet " + key].push_back(r.target);
      for (const std::string& d : targets(pkg, r.target, "drawing")) {
        out["drawing " + key].push_back(d);
        // All charts of a sheet go into one list. They are later counted together, so it does not
        // matter which chart part comes first in either package.
        for (const std::string& c : targets(pkg, d, "chart")) out["chart " + key].push_back(c);
      }
    }
  }
  return out;
}

// The items of the package's shared-string table, in order (a pre-release
// file names them sstItem).
std::vector<xml::El> shared_strings(Package& pkg, const std::string& workbook) {
  std::vector<xml::El> out;
  // The place in the returned list is the index the cells use, so the items must keep their order
  // and none of them may be skipped. A table that part_root refuses gives no items, and
  // canonical_sheet then leaves the cells that point to it as they are.
  for (const std::string& t : targets(pkg, workbook, "sharedStrings"))
    if (auto root = part_root(pkg, t))
      for (const xml::El& si : root->children)
        if (si.name == "si" || si.name == "sstItem") out.push_back(si);
  return out;
}

// A string item's text: its own text or its runs', without phonetic readings.
std::string item_text(const xml::El& si) {
  // Runs are joined in order: a run "ab" followed by a run "c" gives "abc". A phonetic reading is
  // an rPh child, neither t nor r, so its text stays out.
  std::string out;
  for (const xml::El& k : si.children) {
    if (k.name == "t") out += k.text;
    if (k.name == "r")
      if (const xml::El* t = k.child("t")) out += t->text;
  }
  return out;
}

// The worksheet in one of the forms the format allows for the same content,
// so that a writer's choice between them is no loss: a shared-string cell
// holds its text inline, as an inline-string cell (a formula's text result
// as its own string); a formula of a shared group holds no group (its text
// is not compared); a validation of the 2010 extension stands in the sheet's
// own list, its range and formulas as that list writes them.
void canonical_sheet(xml::El& root, const std::vector<xml::El>& sst) {
  // Erases every attribute of that name from the element, and does nothing where there is none.
  const auto drop = [](xml::El& el, std::string_view key) {
    std::erase_if(el.attrs, [&](const auto& a) { return a.first == key; });
  };
  for (xml::El& data : root.children) {
    if (data.name != "sheetData") continue;
    for (xml::El& row : data.children) {
      for (xml::El& c : row.children) {
        // Only the type attribute matters here, and a cell without one is left alone. The value is
        // a reference into the cell's attributes, so assigning to it retypes the cell; the
        // children can be replaced meanwhile because they are a separate list.
        for (auto& [key, value] : c.attrs) {
          if (key != "t") continue;
          // An empty formula element (a mark some writers put in the cells
          // of a spill) holds no formula.
          const bool formula = std::ranges::any_of(c.children, [](const xml::El& k) {
            // An f with a type counts even without text, because the later cells of a shared group
            // look like that: t="shared" si="0" and nothing inside. An empty f with only a flag
            // such as ca does not count.
            return k.name == "f" && (!k.text.empty() || k.attr("t"));
          });
          // A cell of type str with v "abc" and no formula becomes an inlineStr cell with is/t
          // "abc", the same shape a shared string "abc" is given below. A copy that stores the
          // text either way then compares equal.
          if (value == "str" && !formula) {
            // A text written as a formula's string without a formula.
            for (xml::El& v : c.children)
              if (v.name == "v") v = xml::El{"is", {}, {xml::El{"t", {}, {}, v.text}}, {}};
            value = "inlineStr";
            break;
          }
          if (value != "s") continue;
          const auto v = std::ranges::find(c.children, std::string("v"), &xml::El::name);
          std::uint32_t i = 0;
          // A missing value, one that is no number, or an index past the table's end leaves the
          // cell in its shared form. With 10 items, index 9 is the last one replaced. The order
          // matters: v must be known to exist before its text is read, and i is compared only
          // after it was parsed.
          if (v == c.children.end() || std::from_chars(v->text.data(), v->text.data() + v->text.size(), i).ec != std::errc() ||
              i >= sst.size())
            break;
          // A formula's cached text must not become an inline string, as its cell is normally
          // typed str. Only the type changes the counts here; the text is filled in to keep the
          // cell whole but is not compared.
          if (formula) {
            value = "str";
            v->text = item_text(sst[i]);
            break;
          }
          value = "inlineStr";
          // A copy, since many cells may point to the same item. It keeps its runs and their
          // properties under the name is, so lost rich text shows up under
          // worksheet/sheetData/row/c/is/r. Renaming also makes si and sstItem items alike.
          xml::El is = sst[i];
          is.name = "is";
          *v = std::move(is);
          break;
        }
        for (xml::El& f : c.children) {
          // This comes after the cell's type was settled: the formula test above relies on the t
          // of an empty shared formula, which is dropped here. Array formulas keep their t and
          // ref, and a loss of those still counts.
          if (f.name != "f" || f.attr("t") != std::optional<std::string_view>("shared")) continue;
          drop(f, "t");
          drop(f, "ref");
          drop(f, "si");
        }
      }
    }
  }
  // The validations are gathered first and added to the sheet's list after the loop, because
  // adding a child to the root while walking its children could move them in memory under the
  // loop.
  std::vector<xml::El> moved;
  for (xml::El& list : root.children) {
    if (list.name != "extLst") continue;
    for (xml::El& ext : list.children)
      for (xml::El& dvs : ext.children) {
        if (dvs.name != "dataValidations") continue;
        for (xml::El& dv : dvs.children) {
          if (dv.name != "dataValidation") continue;
          for (xml::El& c : dv.children) {
            // The extension gives the range as a child element, the sheet's own list as an
            // attribute. A validation with sqref B1 and a formula1 holding f A1:A3 ends up as
            // sqref="B1" with the text A1:A3 directly in formula1.
            if (c.name == "sqref") dv.attrs.emplace_back("sqref", c.text);
            if (const xml::El* f = c.child("f"); f && (c.name == "formula1" || c.name == "formula2")) {
              // The text is taken before the children are cleared, since f points into them.
              c.text = f->text;
              c.children.clear();
            }
          }
          // Done after the loop over the same children, which erasing inside it would upset.
          std::erase_if(dv.children, [](const xml::El& c) { return c.name == "sqref"; });
          moved.push_back(std::move(dv));
        }
        dvs.children.clear();
      }
    // The ext element goes along with its emptied list. Left in place, the wrapper would count as
    // lost whenever the saved copy writes the same validations in the ordinary list.
    std::erase_if(list.children, [](const xml::El& ext) {
      return std::ranges::any_of(ext.children, [](const xml::El& c) { return c.name == "dataValidations"; });
    });
  }
  // An extLst left empty by the step above is dropped for the same reason; one that still holds
  // other extensions stays and is compared.
  std::erase_if(root.children, [](const xml::El& el) { return el.name == "extLst" && el.children.empty(); });
  if (moved.empty()) return;
  auto list = std::ranges::find(root.children, std::string("dataValidations"), &xml::El::name);
  // A sheet whose validations all stood in the extension has no list of its own yet, so one is
  // made, and the dataValidations element then counts on both sides. The iterator is taken anew
  // because push_back may have moved the children.
  if (list == root.children.end()) {
    root.children.push_back(xml::El{"dataValidations", {}, {}, {}});
    list = root.children.end() - 1;
  }
  for (xml::El& dv : moved) list->children.push_back(std::move(dv));
}

// Adds up the signatures of all the parts of one bucket. The string table is given for worksheets
// only and asks for the canonical form first. The skipped flag is only ever set here, never
// cleared, so one variable can serve the calls for both packages.
Counts bucket_counts(Package& pkg, const std::vector<std::string>& parts, const std::vector<xml::El>* sst,
                     bool& skipped) {
  Counts out;
  std::string path;
  for (const std::string& p : parts) {
    if (auto root = part_root(pkg, p)) {
      if (sst) canonical_sheet(*root, *sst);
      count(*root, path, 1, out);
    } else {
      // The rest of the parts are still counted, but the caller drops the bucket: counts with a
      // part missing on one side would show losses that did not happen or hide ones that did.
      skipped = true;
    }
  }
  return out;
}

// The lost paths of one file with their counts; none when the file is not
// a workbook this reader opens and writes.
std::optional<std::map<std::string, std::int64_t>> losses_of(const fs::path& file) {
  const std::string bytes = corpus_files::slurp_file(file);
  // The content decides, not the extension: a file of another kind under an .xlsx name is none of
  // this test's business and gives no result.
  if (sniff(bytes) != SniffedKind::Xlsx) return std::nullopt;
  auto first = read::read_xlsx(bytes, nullptr);
  if (!first) return std::nullopt;
  auto saved = write_xlsx_named(first->workbook, XlsxKind::Xlsx, file.filename().string(), 1);
  if (!saved) return std::nullopt;
  auto a = Package::open(bytes);
  auto b = Package::open(*saved);
  if (!a || !b) return std::nullopt;
  const auto before = buckets(*a);
  const auto after = buckets(*b);
  // Each package needs its own string table, as the saved one may order its strings differently
  // and the same text can have another index there.
  const auto sst_a = shared_strings(*a, before.at("workbook").front());
  const auto sst_b = shared_strings(*b, after.at("workbook").front());
  std::map<std::string, std::int64_t> lost;
  for (const auto& [bucket, parts] : before) {
    const auto other = after.find(bucket);
    // Only what both packages hold is compared, so a drawing part that is gone whole adds nothing
    // from its own contents. The worksheet's drawing element, which pointed to it, is still
    // counted in the worksheet's bucket.
    if (other == after.end() || parts.empty() || other->second.empty()) continue;
    bool skipped = false;
    const bool sheet = bucket.starts_with("worksheet ");
    Counts c = bucket_counts(*a, parts, sheet ? &sst_a : nullptr, skipped);
    Counts d = bucket_counts(*b, other->second, sheet ? &sst_b : nullptr, skipped);
    // A part too large or damaged on either side leaves its whole bucket out, but not the file:
    // the other buckets still count.
    if (skipped) continue;
    // What remains is the original's count less the copy's. With 3 in the original and 1 in the
    // copy, 2 are lost; a signature only the copy has goes below zero and is passed over, as
    // additions are no losses.
    for (const auto& [sig, n] : d) c[sig] -= n;
    for (const auto& [sig, n] : c) {
      if (n <= 0) continue;
      // Cuts the value off, so worksheet/pageMargins@left=0.7 is reported as
      // worksheet/pageMargins@left, and all lost values of one attribute add up under one key. A
      // changed value counts once: the old one is missing, the new one is an addition. For an
      // element path there is no '@', the search starts at the end and finds nothing, and substr
      // keeps the whole.
      const std::size_t eq = sig.find('=', sig.find('@') == std::string::npos ? sig.size() : sig.find('@'));
      lost[sig.substr(0, eq)] += n;
    }
  }
  return lost;
}

// One row of the table: the most files and the most occurrences a lost path may have. The reason
// is for people reading the table; no check looks at it.
struct Known {
  std::int64_t files = 0;
  std::int64_t occurrences = 0;
  std::string reason;
};

// The causes of the losses accepted for now, by path prefix; the first
// match gives an entry's reason.
constexpr std::pair<std::string_view, std::string_view> kReasons[] = {
    {"chartSpace/printSettings", "a chart's own print settings are not part of the chart model"},
    {"chartSpace/AlternateContent", "chart styles chosen through markup compatibility are not part of the chart model"},
    {"chartSpace/chart/plotArea", "the chart model holds one group per chart kind with the options it draws; other group, axis and series options are written from defaults"},
    {"chartSpace/chart/title", "chart titles keep their text and main font, not every run and layout option"},
    {"chartSpace/chart/legend", "the legend keeps its position and overlay, not its entries and layout"},
    {"chartSpace", "the chart model holds the kinds, series, titles, axes and looks it draws, not every chart option"},
    {"styleSheet/numFmts", "an empty list of number formats is left out, as the format allows"},
    {"styleSheet/colors", "a pre-release styles part's theme colours have no place in the format's colors element, which holds the palette and the picker's colours: the theme part holds them"},
    {"styleSheet@space", "the format's styles root takes no white-space attribute (a pre-release part's did), and the part holds no text it would change"},
    {"theme", "a Strict package keeps no part the model does not hold, its theme among them: the theme is written from the model's colours and fonts, since the kept part's namespaces are Strict ones and the package is written as a transitional one"},
    {"workbook/bookViews/workbookView@uid", "an object's id in the revision history of shared editing goes with the pointer to that history, which a save by this program leaves out (workbook/revisionPtr)"},
    {"workbook/bookViews/workbookView@activeTab", "an active tab past the last sheet names no sheet: the workbook opens on its first worksheet"},
    {"workbook/bookViews/workbookView@firstSheet", "a first tab past the last sheet names no sheet: the tab bar starts at the first"},
    {"workbook/revisionPtr", "the pointer to the last revision a shared-editing service recorded: a save by this program is a revision that service did not record, so the pointer would present the changed file as that revision"},
    {"workbook/AlternateContent", "the folder the file was last saved in (absPath) names folders of the machine that saved it: left out, so a copy does not tell where its original lay"},
    {"workbook/calcPr@calcId", "the stamp of the calculation engine whose results the file caches: a save caches this program's results and writes its own stamp"},
    {"workbook/calcPr@hclCalcId", "another program's stamp, in its own namespace, of the calculation engine whose results the file caches: a save caches this program's results"},
    {"workbook@conformance", "a Strict file is written as a transitional one, whose markup the conformance class strict would misname"},
    {"workbook@space", "xml:space is no attribute of the workbook element in the main namespace (the file's pre-release namespace had it); the element holds no text, so it said nothing"},
    {"worksheet/sheetData/row@spans", "row spans are an optimization the format makes optional (not required); the writer gives none"},
    {"worksheet/sheetData/row@ht", "a row height not marked custom is the height the row's text takes, which the next program measures again"},
    {"worksheet/sheetData/row@customFormat", "a row format that looks like the default format is the default in the style model (look-alike cell formats are one), and a row of the default format is written without one"},
    {"worksheet/sheetData/row@s", "a row format that looks like the default format is the default in the style model (look-alike cell formats are one), and a row of the default format is written without one"},
    {"worksheet/sheetData/row/c/f@ca", "the flag asking for a formula to be calculated on every recalculation is derived by the next program from the functions it calls"},
    {"worksheet/sheetData/row/c/f@aca", "the flag asking for a formula to be calculated on every recalculation is derived by the next program from the functions it calls"},
    {"worksheet/sheetData/row/c/f@space", "formula texts are written in their canonical spelling, which has no blanks at the ends for xml:space to keep"},
    {"worksheet/sheetData/row/c/f@ref", "a dynamic array's range is the range its cached result covers, kept until a recalculation lays out one of its own"},
    {"worksheet/sheetData/row/c/f", "a cell inside a dynamic array's spill range holds the value the array gives it: an empty formula element some writers put there (a volatile mark) holds no formula and is not written"},
    {"worksheet/sheetData/row/c/is/rPh/r", "a phonetic reading given as runs, which the format does not allow there, is written as its one text, the form the format gives"},
    {"worksheet/sheetData/row/c/is/r", "an inline string whose text holds runs without properties is the plain text: it is written as one text, which reads the same"},
    {"worksheet/sheetData/row/c/is", "a cell inside a dynamic array's range holds the array's cached value until a recalculation lays out its own"},
    {"worksheet/sheetData/row/c/v@t", "an attribute the format does not have on a value element is not written"},
    {"worksheet/sheetData/row/c/v", "an empty value element holds no value and is not written; a value element beside an inline string's text, which the format reads from the inline string, is not written"},
    {"worksheet/sheetData/row/c@vm", "value metadata other than pictures (a rich error value: the #VALUE! written stands for #CALC! or #SPILL!) is not read, so the cell holds the #VALUE! it shows; errors the format's cell types do not name are written as #VALUE!"},
    {"worksheet/sheetData/row/c@t", "a type on a cell without a value, or with an empty one, types nothing and is not written; a date cell (an ISO 8601 text) is written as the serial number of the same instant, under its date format; a formula's text result typed as an inline string is written as a formula's string (str), the type the format gives it"},
    {"worksheet/sheetData/row/c", "not kept: an empty cell whose format looks like the default format outside any formatted row or column (look-alike cell formats are one in the style model), which says what its absence says"},
    {"worksheet/sheetData", "a row left with no cells and no setting of its own says what its absence says and is not written (its cells were empty cells the cell row names)"},
    {"worksheet@uid", "revision ids of shared editing are not kept: a save makes another revision"},
    {"worksheet/sheetFormatPr@outlineLevel", "the highest outline levels must agree with the levels the rows and columns hold, the format says, so they are written from those"},
    {"worksheet/cols/col@bestFit", "the fitted-width hint of a column read with a width its pixels cannot give again is dropped with that width"},
    {"worksheet/cols", "neighbouring columns with the same settings are one run, written as one col element over both; a column whose only setting was a format that looks like the default format (look-alike cell formats are one in the style model) is not written"},
    {"worksheet/dimension", "the used range is written from the cells written, as the format defines it: a range widened by cells not written shrinks"},
    {"worksheet/drawing", "a drawing part holding no objects is not written: it draws nothing"},
    {"worksheet/dataValidations/dataValidation@uid", "revision ids of shared editing name one object each, and the model's validations and links are copied by edits (pastes, copied sheets), so a kept id could name two objects: not kept"},
    {"worksheet/dataValidations", "a validation whose range is #REF! (its cells were deleted) applies to no cell and is not written"},
    {"worksheet/extLst", "worksheet extensions beyond solid data bars, extension-only rules, validations, sparklines, slicers and the page layout view are not part of the sheet model"},
    {"worksheet/conditionalFormatting", "a theme colour's tint is held in thousandths, so a tint of more digits is written rounded to them; a number threshold given by a name is a formula threshold, typed so; a percent threshold given by a formula is held as a formula threshold (the threshold model holds a percentage only as a number)"},
    {"worksheet/headerFooter", "a header and footer without text or settings are not written: the pages print the same"},
    {"worksheet/hyperlinks/hyperlink@ref", "the model holds a link per cell: a link over a range is written cell by cell, which links the same cells"},
    {"worksheet/hyperlinks/hyperlink@uid", "revision ids of shared editing name one object each, and the model's validations and links are copied by edits (pastes, copied sheets), so a kept id could name two objects: not kept"},
    {"worksheet/pageMargins", "margins pass through 32-bit floats"},
    {"worksheet/pageSetup@id", "a Strict package keeps no part the model does not hold (its printer settings among them): their relationship types and contents are Strict ones, and the package is written as a transitional one"},
    {"worksheet/pageSetup@scale", "a print scale outside 10 to 400 percent, which the format does not allow, is written as the nearest one allowed"},
    {"worksheet/pageSetup", "page setup keeps the fields the print model holds"},
    {"worksheet/printOptions", "print options holding only attributes at their defaults say what their absence says and are not written"},
    {"worksheet/rowBreaks", "a page break is written across the grid's 16,384 columns; a break read as reaching further (65535, as the 97-2003 format's programs write) covers the same columns"},
    {"worksheet/sheetViews/sheetView@tabSelected", "sheets selected together with an active chart sheet are not kept: the active sheet is one of the model's worksheets, and sheets selected beside another one would take the user's edits together"},
    {"worksheet/sheetViews", "one view per sheet with the settings the model holds"},
    {"worksheet/sheetPr", "sheet properties holding only attributes at their defaults say what their absence says and are not written"},
    {"worksheet@PreserveAttributes", "the markup-compatibility list of attributes to preserve names a namespace prefix; the saved part holds no attribute of that namespace and does not declare the prefix, which a name in the list must have"},
    {"worksheet@space", "xml:space on the worksheet element only says how texts below it are read; each text the writer writes says so itself where its white space counts"},
    {"worksheet", "the worksheet part is rebuilt from the model: settings it does not hold are not written"},
};

// Prefixes are matched as plain text in the list's order, so a narrower one must stand before a
// wider one: row@spans comes before row@s, which would otherwise claim it. This also lets one
// entry serve several attributes, as sheetFormatPr@outlineLevel does for outlineLevelRow and
// outlineLevelCol. A path without a match is still written to the table, with the fallback below
// as its reason.
std::string_view reason_for(std::string_view key) {
  for (const auto& [prefix, reason] : kReasons)
    if (key.starts_with(prefix)) return reason;
  return "not yet analysed";
}

// Looks for the table in the source tree by climbing from the starting folder towards the root,
// taking the first folder under which the relative path exists. This works for any build folder
// inside the source tree. The error code keeps an unreadable folder from throwing; it just does
// not match.
std::optional<fs::path> table_path() {
  std::error_code ec;
  for (auto folder = corpus_files::self_folder(); !folder.empty(); folder = folder.parent_path()) {
    const auto candidate = folder / "libs" / "xlsx" / "tests" / "corpus" / "xml_losses.tsv";
    if (fs::is_regular_file(candidate, ec)) return candidate;
    // A root folder is its own parent, so without this the loop would never end.
    if (folder == folder.parent_path()) break;
  }
  return std::nullopt;
}

// Reads the rows that the writing branch of the test produces: path, files, occurrences and
// reason, separated by tabs. Empty lines and those starting with '#' are skipped. A row without
// numbers in its second and third fields makes stoll throw, and of two rows with the same path the
// later one holds.
std::map<std::string, Known> read_table(const fs::path& p) {
  std::map<std::string, Known> out;
  std::ifstream in(p);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line.front() == '#') continue;
    std::istringstream fields(line);
    std::string key, files, occurrences, reason;
    std::getline(fields, key, '\t');
    std::getline(fields, files, '\t');
    std::getline(fields, occurrences, '\t');
    std::getline(fields, reason);
    out[key] = Known{std::stoll(files), std::stoll(occurrences), reason};
  }
  return out;
}

// The separator goes in front of every name but the first, so no names give an empty text and one
// name stands alone.
std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

TEST(XmlLosses, NoSaveLosesMoreThanTheKnownLosses) {
  QUARN_NEED_CORPUS(dir);
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file() && (e.path().extension() == ".xlsx" || e.path().extension() == ".xlsm"))
      files.push_back(e.path());
  // Directory iteration has no set order; sorting gives the same list in every run.
  std::sort(files.begin(), files.end());
  // The table is written from every file; a sample's counts stay within it.
  const char* write = std::getenv("QUARN_WRITE_XML_LOSSES");
  // A variable set to nothing counts as not set, so the table is not rewritten by accident.
  const bool writing = write != nullptr && *write != '\0';
  if (!writing) files = corpus_files::audited(std::move(files));

  // Per lost path: files, occurrences and a few of the files.
  struct Seen {
    // Goes up by one for a path in a file, however often the path is lost there, since losses_of
    // gives each path once per file. The occurrences add up those repeats.
    std::int64_t files = 0;
    std::int64_t occurrences = 0;
    std::vector<std::string> examples;
  };
  std::map<std::string, Seen> seen;
  std::size_t compared = 0;
  std::mutex lock;
  // The threads share this counter instead of splitting the list beforehand, so one that meets a
  // large workbook does not hold up files meant for it.
  std::atomic<std::size_t> next{0};
  // hardware_concurrency may return 0 when the number is not known; the lower bound then still
  // gives one worker.
  const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 6u);
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < workers; ++w)
    pool.emplace_back([&] {
      // The step that reads the counter also raises it, so no two workers get the same file. Each
      // worker stops at its first index past the end.
      for (std::size_t i = next++; i < files.size(); i = next++) {
        // The costly part runs outside the lock and touches only its own data; files is read but
        // not changed while the workers run.
        const auto lost = losses_of(files[i]);
        if (!lost) continue;
        const std::lock_guard<std::mutex> hold(lock);
        // Counts only files that were opened, saved and compared, which the floor after the join
        // depends on. Files that gave no result are not in it.
        ++compared;
        for (const auto& [key, n] : *lost) {
          Seen& s = seen[key];
          ++s.files;
          s.occurrences += n;
          // Three examples are enough for a message. Which files they are may differ between runs,
          // as it depends on the order in which the workers finish; the counts do not.
          if (s.examples.size() < 3) s.examples.push_back(fs::relative(files[i], dir).string());
        }
      }
    });
  // From here on seen and compared are read without the lock, which is right only because every
  // worker has ended.
  for (auto& t : pool) t.join();
  // With few files compared, few losses would be found and the test would pass for the wrong
  // reason. Writing reads every file, so there the full floor applies.
  EXPECT_GT(compared, writing ? 1400u : corpus_files::at_least(1400, 150));

  const auto path = table_path();
  // An ASSERT, as the path is dereferenced on both ways below.
  ASSERT_TRUE(path) << "xml_losses.tsv not found above the test executable";
  if (writing) {
    std::ofstream out(*path, std::ios::trunc);
    out << "# What a save loses at the XML level over the corpus: lost element or attribute path, files, occurrences,\n"
           "# reason. Written by xml_losses_test.cpp (QUARN_WRITE_XML_LOSSES=1); the test fails on anything more.\n";
    // The map is ordered by path, so a new table lists its rows in a steady order and shows only
    // real changes against the old one. The tabs here are what read_table splits at.
    for (const auto& [key, s] : seen) out << key << '\t' << s.files << '\t' << s.occurrences << '\t' << reason_for(key) << '\n';
    std::printf("xml losses: wrote %zu entries to %s\n", seen.size(), path->c_str());
    // Comparing with a table just written from the same counts would tell nothing.
    return;
  }

  const auto known = read_table(*path);
  std::size_t shrunk = 0;
  // Every path is checked and each excess is its own failure, so one run shows them all. Against a
  // row of 3 files and 10 occurrences, 2 files with 12 occurrences fail, since either number above
  // its limit is enough; 2 files with 10 count as shrunk, and 3 with 10 as unchanged.
  for (const auto& [key, s] : seen) {
    const auto it = known.find(key);
    if (it == known.end()) {
      // A path the table does not hold fails at a single occurrence; the examples say where to
      // look.
      ADD_FAILURE() << "a save now loses " << key << " (" << s.occurrences << " times in " << s.files
                    << " files, e.g. " << joined(s.examples) << ")";
    } else if (s.files > it->second.files || s.occurrences > it->second.occurrences) {
      ADD_FAILURE() << "a save loses " << key << " more often: " << s.occurrences << " times in " << s.files
                    << " files, known " << it->second.occurrences << " in " << it->second.files << " (e.g. "
                    << joined(s.examples) << ")";
    } else if (s.files < it->second.files || s.occurrences < it->second.occurrences) {
      ++shrunk;
    }
  }
  // Rows whose path was not lost at all this time count as shrunk too. That number is only printed
  // and never fails the test.
  for (const auto& [key, k] : known)
    if (!seen.contains(key)) ++shrunk;
  // Only the whole corpus tells an entry that shrank from one the sample
  // meets less often.
  if (!corpus_files::whole_corpus())
    std::printf("xml losses: %zu files of the sample compared, %zu lost paths\n", compared, seen.size());
  else
    std::printf("xml losses: %zu files compared, %zu lost paths; %zu known entries shrank or went%s\n", compared,
                seen.size(), shrunk, shrunk ? " (regenerate xml_losses.tsv)" : "");
}

}  // namespace
}  // namespace xml_losses_test
}  // namespace quarn_xlsx
