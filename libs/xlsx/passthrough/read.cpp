/*
 * Gathers, during import, the package content that the model does not hold. create reads the
 * content types and decides whether parts can be kept at all; workbook, sheet and table then each
 * build a record out of relationships, settings and XML fragments. Parts mostly enter a record
 * through keep_through, which follows relationships and takes a whole group or nothing, while byte
 * and part budgets held by the reader limit the total over all calls. A group that cannot be kept
 * is dropped, usually with a warning, and the import goes on.
 */
#include "xlsx/passthrough/read.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <deque>
#include <memory>
#include <span>
#include <system_error>

#include <fmt/format.h>

#include "core/unicode.h"
#include "model/sheet.h"
#include "xlsx/container/package.h"
#include "xlsx/parts/fragments.h"
#include "xlsx/passthrough/kinds.h"
#include "xlsx/passthrough/vml.h"
#include "xlsx/passthrough/write.h"
#include "xlsx/parts/read_context.h"
#include "xlsx/parts/theme.h"
#include "xlsx/parts/write_context.h"
#include "xml/reader.h"

namespace quarn_xlsx::passthrough {

namespace {

namespace uc = quarn_core::unicode;
using quarn_model::PreservedSheet;
using quarn_model::PreservedXml;
using quarn_model::SheetKind;
using quarn_model::sheet::Visibility;

// Byte limits for a single read, by what is read. A worksheet may have 512 MiB because it is only
// scanned, while a part that is kept whole may have 64 MiB.
constexpr std::uint64_t kRelsLimit = 16'777'216;
constexpr std::uint64_t kContentTypesLimit = 16'777'216;
constexpr std::uint64_t kPartLimit = 67'108'864;
constexpr std::uint64_t kSheetLimit = 536'870'912;
constexpr std::uint64_t kVmlLimit = 16'777'216;
// For one element kept as text, a worksheet's or a workbook extension; a larger one is left out.
constexpr std::size_t kFragmentLimit = 4'194'304;
constexpr std::size_t kMaxRels = 10'000;
constexpr std::size_t kMaxDepth = 16;
// The start shared by the namespace URIs of Strict packages.
constexpr std::string_view kStrictPrefix = "http://purl.oclc.org/";
constexpr std::string_view kCalcFeaturesExt = "{B58B0392-4F1F-4190-BB64-5DF3571DCE5F}";
constexpr std::string_view kCalcFeaturesNs = "http://schemas.microsoft.com/office/spreadsheetml/2018/calcfeatures";

// Workbook extensions kept by other means or not at all: the slicer
// caches (written with the slicers), the calculation features (kept
// apart), and the data model, which stands only with the model part it
// describes.
constexpr std::array<std::string_view, 4> kUnkeptWorkbookExts = {
    "{BBE1A952-AA13-448e-AADC-164F8A28A991}", "{46BE6895-7355-4a93-B00E-2C351335B9C9}", kCalcFeaturesExt,
    "{FCE2AD5D-F65C-4FA6-A056-5C36A1767C68}"};

// The namespace a Strict package's URI stands for in a transitional one
// ("http://purl.oclc.org/ooxml/spreadsheetml/main" is
// "http://schemas.openxmlformats.org/spreadsheetml/2006/main"); other
// URIs as they are.
std::string transitional_uri(std::string_view uri) {
  constexpr std::string_view kStrict = "http://purl.oclc.org/ooxml/";
  if (!uri.starts_with(kStrict)) return std::string(uri);
  const std::string_view rest = uri.substr(kStrict.size());
  // The segment before the first slash moves ahead of "2006": "officeDocument/relationships" is
  // split into "officeDocument" and "relationships". A URI without a second segment has no such
  // form and is returned unchanged.
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::string(uri);
  return fmt::format("http://schemas.openxmlformats.org/{}/2006/{}", rest.substr(0, slash), rest.substr(slash + 1));
}

// A kept workbook extension: self-contained, with the relationship ids it
// names.
struct KeptExt {
  std::string xml;
  // Empty when the extension names no relationship; such a one can be kept without any part.
  std::vector<std::string> ids;
};

// The extensions of the workbook part's extLst but those of
// `kUnkeptWorkbookExts`, each made self-contained, in file order. A Strict
// package's namespaces are declared as their transitional ones.
std::vector<KeptExt> kept_workbook_exts(std::string_view text, bool strict) {
  std::vector<KeptExt> found;
  read::NsDecls decls;
  // Only the first extLst of the root counts.
  bool listed = false;
  read::each_root_child(text, decls, false, [&](std::string_view local, std::string_view, std::string_view source, bool) {
    if (local != "extLst" || listed) return;
    listed = true;
    // The inner scan starts from the root's declarations, since an extension may use prefixes that
    // are bound on the workbook element.
    read::NsDecls inner = decls;
    read::each_root_child(source, inner, false, [&](std::string_view name, std::string_view attrs, std::string_view ext,
                                                    bool) {
      if (name != "ext" || ext.size() > kFragmentLimit) return;
      std::string uri;
      xml::AttrCursor cursor(attrs);
      for (xml::RawAttr a; cursor.next(a);)
        if (a.name == "uri") uri = a.value;
      // An extension without a uri cannot be told from the unkept ones, so it is dropped with
      // them.
      if (uri.empty() || std::ranges::any_of(kUnkeptWorkbookExts, [&](std::string_view u) {
            return uc::eq_ignore_ascii_case(u, uri);
          }))
        return;
      // A copy for each extension, so that mapping the namespaces does not touch the declarations
      // the next one starts from. Only declarations are mapped; a Strict URI anywhere else in the
      // text is caught by the search below.
      read::NsDecls own = inner;
      if (strict)
        for (auto& d : own) d.second = transitional_uri(d.second);
      std::string x = read::self_contained(ext, own);
      // What still names a Strict namespace has no transitional reading.
      if (strict && x.find(kStrictPrefix) != std::string::npos) return;
      auto ids = read::rel_ids_in(x);
      // The element must parse on its own, because the writer will place it in a document made
      // anew.
      if (ids && xml::parse(x)) found.push_back(KeptExt{std::move(x), std::move(*ids)});
    });
  });
  return found;
}

// A workbook setting's attribute the model does not hold, written back in
// a form the writer checks (a flag as 0 or 1, a whole number, or one of the
// words the format gives it) unless it is the value an absent one has.
struct Setting {
  // The kind decides how setting_attrs reads and respells the value.
  enum class Kind : std::uint8_t { Flag, Number, Word };
  std::string_view name;
  std::string_view absent;  // as written; empty: none
  Kind kind = Kind::Flag;
  std::string_view words = {};  // for Word: its values, separated by blanks
};
using SK = Setting::Kind;

// The tables give each attribute with the value that stands for its absence. A number with an
// empty `absent` is written whenever the file gives it, because no written value is empty.
constexpr Setting kWorkbookPr[] = {{"allowRefreshQuery", "0"},
                                   {"autoCompressPictures", "1"},
                                   {"backupFile", "0"},
                                   {"checkCompatibility", "0"},
                                   {"dateCompatibility", "1"},
                                   {"defaultThemeVersion", "", SK::Number},
                                   {"filterPrivacy", "0"},
                                   {"hidePivotFieldList", "0"},
                                   {"promptedSolutions", "0"},
                                   {"publishItems", "0"},
                                   {"refreshAllConnections", "0"},
                                   {"saveExternalLinkValues", "1"},
                                   {"showBorderUnselectedTables", "1"},
                                   {"showInkAnnotation", "1"},
                                   {"showPivotChartFilter", "0"},
                                   {"updateLinks", "userSet", SK::Word, "userSet never always"}};
constexpr Setting kWorkbookView[] = {{"visibility", "visible", SK::Word, "visible hidden veryHidden"},
                                     {"minimized", "0"},
                                     {"autoFilterDateGrouping", "1"}};
constexpr Setting kCalcPr[] = {{"calcCompleted", "1"},
                               {"calcOnSave", "1"},
                               {"concurrentCalc", "1"},
                               {"concurrentManualCount", "", SK::Number},
                               {"forceFullCalc", "0"}};
constexpr Setting kFileRecoveryPr[] = {
    {"autoRecover", "1"}, {"crashSave", "0"}, {"dataExtractLoad", "0"}, {"repairLoad", "0"}};
constexpr Setting kFunctionGroups[] = {{"builtInGroupCount", "16", SK::Number}};

bool one_of(std::string_view words, std::string_view value) {
  while (!words.empty()) {
    const std::size_t blank = words.find(' ');
    // Whole words are compared, so "user" does not match "userSet". For the last word `blank` is
    // npos, and the slice then takes all that is left.
    if (words.substr(0, blank) == value) return true;
    if (blank == std::string_view::npos) break;
    words.remove_prefix(blank + 1);
  }
  return false;
}

// ` name="value"` for each setting the element gives in a form it allows.
std::string setting_attrs(const xml::El& el, std::span<const Setting> settings) {
  // With calcOnSave given as 0 the result is ` calcOnSave="0"`; given as 1 it equals the absent
  // value and adds nothing. A value that does not have the setting's form leaves `value` empty and
  // is left out as well.
  std::string out;
  for (const Setting& s : settings) {
    std::string value;
    if (s.kind == SK::Flag) {
      if (const auto v = el.attr_bool(s.name)) value = *v ? "1" : "0";
    } else if (s.kind == SK::Number) {
      if (const auto v = el.attr_u32(s.name)) value = std::to_string(*v);
    } else if (const auto v = el.attr(s.name); v && one_of(s.words, *v)) {
      value = std::string(*v);
    }
    // No escaping is needed here: flags and numbers are respelled as digits, and a word is one of
    // a fixed list.
    if (!value.empty() && value != s.absent) out += fmt::format(" {}=\"{}\"", s.name, value);
  }
  return out;
}

// The password hashes of a workbook protection: for its shared-editing
// revisions, and for its structure.
std::string revision_hashes(const xml::El& prot) {
  return xml::named_attrs(prot, {"revisionsPassword", "revisionsPasswordCharacterSet", "revisionsAlgorithmName",
                                 "revisionsHashValue", "revisionsSaltValue", "revisionsSpinCount"});
}
std::string structure_hashes(const xml::El& prot) {
  return xml::named_attrs(prot, {"workbookPassword", "workbookPasswordCharacterSet", "workbookAlgorithmName",
                                 "workbookHashValue", "workbookSaltValue", "workbookSpinCount"});
}

// The defined names local to the sheet entry at `index`, each a
// definedName element without its localSheetId.
std::vector<std::string> local_names(const xml::El& root, std::size_t index) {
  std::vector<std::string> out;
  const xml::El* list = root.child("definedNames");
  if (!list) return out;
  for (const xml::El& dn : list->kids("definedName")) {
    // localSheetId counts the entries of the sheets element, kept sheets included, so `index` has
    // to be the place in the file and not the place among the model's worksheets. A name without
    // the attribute belongs to the whole workbook and matches no index. The id is left out of the
    // result because that place may change before the save.
    if (dn.attr_u32("localSheetId") != std::optional<std::uint32_t>(index) || !dn.attr("name")) continue;
    out.push_back("<definedName" +
                  xml::named_attrs(dn, {"name", "comment", "customMenu", "description", "help", "statusBar", "hidden",
                                        "function", "vbProcedure", "xlm", "functionGroupId", "shortcutKey",
                                        "publishToServer", "workbookParameter"}) +
                  ">" + xml::esc(dn.text) + "</definedName>");
  }
  return out;
}

// The settings of the workbook part the model does not hold, each under the
// name of the place the writer puts it, and its extensions (those naming
// relationships into `rel_exts`, for the caller to keep their parts).
void keep_settings(ImportContext& ctx, std::string_view part, const xml::El& root, bool strict, Preserved& record,
                   std::vector<KeptExt>& rel_exts) {
  // What the text holds depends on the name: a whole element for some, such as "fileVersion", only
  // attributes for others, such as "calcPr", and nothing where the name alone is the message, as
  // with "fullCalcOnLoad".
  const auto keep = [&](std::string_view name, std::string xml) {
    record.elements.push_back(PreservedXml{std::string(name), std::move(xml)});
  };
  if (const xml::El* version = root.child("fileVersion"))
    keep("fileVersion", "<fileVersion" +
                            xml::named_attrs(*version, {"appName", "lastEdited", "lowestEdited", "rupBuild", "codeName"}) +
                            "/>");
  // Write reservation and the read-only recommendation, the reservation's
  // password hash as read: it goes back into the file and nowhere else.
  if (const xml::El* sharing = root.child("fileSharing"))
    keep("fileSharing", "<fileSharing" +
                            xml::named_attrs(*sharing, {"readOnlyRecommended", "userName", "reservationPassword",
                                                        "algorithmName", "hashValue", "saltValue", "spinCount"}) +
                            "/>");
  if (const xml::El* web = root.child("webPublishing"))
    keep("webPublishing", "<webPublishing" +
                              xml::named_attrs(*web, {"css", "thicket", "longFileNames", "vml", "allowPng",
                                                      "targetScreenSize", "dpi", "codePage", "characterSet"}) +
                              "/>");
  if (const xml::El* recovery = root.child("fileRecoveryPr"))
    keep("fileRecoveryPr", "<fileRecoveryPr" + setting_attrs(*recovery, kFileRecoveryPr) + "/>");
  // The categories of custom functions, and the area a document embedding
  // the workbook shows.
  if (const xml::El* groups = root.child("functionGroups")) {
    std::string names;
    // The groups are gathered first, since their presence decides whether the element is closed at
    // once or holds content.
    for (const xml::El& g : groups->kids("functionGroup")) names += "<functionGroup" + xml::named_attrs(g, {"name"}) + "/>";
    keep("functionGroups", "<functionGroups" + setting_attrs(*groups, kFunctionGroups) +
                               (names.empty() ? "/>" : ">" + names + "</functionGroups>"));
  }
  if (const xml::El* ole = root.child("oleSize"); ole && ole->attr("ref"))
    keep("oleSize", "<oleSize" + xml::named_attrs(*ole, {"ref"}) + "/>");
  // A definedNames element without names would leave no trace in a list of names, so its presence
  // alone is recorded.
  if (const xml::El* names = root.child("definedNames"); names && !names->child("definedName"))
    keep("definedNames", "");
  if (const xml::El* calc = root.child("calcPr")) {
    std::string x = setting_attrs(*calc, kCalcPr);
    // The R1C1 reference style, which only changes how formulas are shown.
    if (calc->attr("refMode") == "R1C1") x += R"( refMode="R1C1")";
    // Empty when each setting has the value of an absent one; then no entry is made.
    if (!x.empty()) keep("calcPr", std::move(x));
    // A request for a full calculation on opening stays: the next program
    // computes what it would have.
    if (calc->attr_bool("fullCalcOnLoad").value_or(false)) keep("fullCalcOnLoad", "");
  }
  // Locks set beside the locked structure go with it: the writer adds them
  // while the workbook stays protected. A protection that leaves the
  // structure unlocked comes back as read (its password hashes too) while
  // the structure stays unlocked.
  if (const xml::El* prot = root.child("workbookProtection")) {
    std::string locks;
    if (prot->attr_bool("lockWindows").value_or(false)) locks += R"( lockWindows="1")";
    if (prot->attr_bool("lockRevision").value_or(false)) locks += R"( lockRevision="1")";
    // At most one of the two entries is made. With the structure unlocked the whole element is
    // kept. With it locked, only the revision hashes and the other locks are, and nothing at all
    // when neither of those locks is set.
    if (!prot->attr_bool("lockStructure").value_or(false))
      keep("unlockedProtection",
           "<workbookProtection" + structure_hashes(*prot) + revision_hashes(*prot) + locks + "/>");
    else if (!locks.empty())
      keep("workbookProtection", revision_hashes(*prot) + locks);
  }
  if (const xml::El* pr = root.child("workbookPr"))
    if (std::string x = setting_attrs(*pr, kWorkbookPr); !x.empty()) keep("workbookPr", std::move(x));
  if (const xml::El* view = ::quarn_xlsx::read::selected_workbook_view(root.children)) {
    // The window the workbook was last shown in.
    std::string window;
    // Positions may be negative, as for a window left of the main screen, so they are parsed as
    // signed numbers; the sizes below may not.
    for (std::string_view a : {"xWindow", "yWindow"})
      if (const auto v = view->attr(a); v && xml::parse_i64(*v) && std::abs(*xml::parse_i64(*v)) <= INT32_MAX)
        window += fmt::format(" {}=\"{}\"", a, *xml::parse_i64(*v));
    for (std::string_view a : {"windowWidth", "windowHeight"})
      if (const auto v = view->attr_u32(a)) window += fmt::format(" {}=\"{}\"", a, *v);
    window += setting_attrs(*view, kWorkbookView);
    if (!window.empty()) keep("workbookView", std::move(window));
    // The tab the tab bar starts at, by the sheetId of its entry: the
    // writer finds that sheet wherever edits put it.
    const xml::El* sheets = root.child("sheets");
    // firstSheet is an index into the entries: for 2 the loop passes entries 0 and 1 and keeps the
    // sheetId of the third. Nothing is kept for 0, the first tab, or for an index past the last
    // entry.
    if (const auto first = view->attr_u32("firstSheet"); first && *first > 0 && sheets) {
      std::uint32_t i = 0;
      for (const xml::El& entry : sheets->kids("sheet")) {
        if (i++ != *first) continue;
        if (const auto id = entry.attr_u32("sheetId"); id && *id > 0) keep("firstSheet", std::to_string(*id));
        break;
      }
    }
  }

  if (const xml::El* ext_list = root.child("extLst")) {
    for (const xml::El& ext : ext_list->kids("ext")) {
      if (!uc::eq_ignore_ascii_case(ext.attr("uri").value_or(""), kCalcFeaturesExt)) continue;
      if (const xml::El* features = ext.child("calcFeatures")) {
        // Built anew from the feature names alone, with its prefix declared on the element itself,
        // so it does not depend on the declarations of the source file.
        std::string x = fmt::format("<ext uri=\"{}\" xmlns:xcalcf=\"{}\"><xcalcf:calcFeatures>", kCalcFeaturesExt,
                                    kCalcFeaturesNs);
        for (const xml::El& f : features->kids("feature"))
          if (const auto n = f.attr("name")) x += fmt::format("<xcalcf:feature name=\"{}\"/>", xml::esc_attr(*n));
        x += "</xcalcf:calcFeatures></ext>";
        keep("ext", std::move(x));
      }
      break;
    }
    // The part is read a second time as text, because extensions are kept as slices of their
    // source and the parsed tree does not give those. If this read fails the extensions are left
    // out, without a warning, and the settings above stay.
    if (auto data = ctx.package.read_limited(part, kSheetLimit); data && *data) {
      const xml::Utf8Text text = xml::to_utf8(**data);
      if (uc::valid_utf8(text.text()))
        for (KeptExt& e : kept_workbook_exts(text.text(), strict)) {
          if (e.ids.empty())
            keep("ext", std::move(e.xml));
          else
            rel_exts.push_back(std::move(e));
        }
    }
  }
}

// Stops at the largest value instead of wrapping round to a small sum that would pass the budget
// test.
constexpr std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

std::unexpected<std::string> fail(std::string reason) { return std::unexpected(std::move(reason)); }

// The first relationship with an id wins, so adding the same ones twice changes nothing. Both
// lists must come from the same owner: ids are unique only within one relationships part.
void append_rels(std::vector<PreservedRel>& into, std::span<const PreservedRel> rels) {
  for (const PreservedRel& r : rels)
    if (!find_rel(into, r.id)) into.push_back(r);
}

// What the worksheet scan found among the root's children.
struct SheetScan {
  read::NsDecls decls;
  read::Fragments fragments;
  // These four are relationship ids, not targets. They stay empty when the sheet has no such
  // element.
  std::optional<std::string> drawing;
  std::optional<std::string> legacy_drawing;
  std::optional<std::string> legacy_drawing_hf;
  std::optional<std::string> page_setup;
  // Whether the sheet names any controls or objects, kept or not.
  bool objects = false;
};

// Whether a kept worksheet element names controls or objects, which need
// the sheet's legacy drawing: a background picture and the custom
// properties of add-ins stand alone.
bool needs_vml(std::string_view local) { return local != "picture" && local != "customProperties"; }

// Looks only at the root's children, each skipped to its end, so a large
// sheetData costs one pass of the tokenizer. False on an XML fault.
bool scan_sheet(std::string_view text, SheetScan& out) {
  // The callback notes ids for elements that point at a part, and copies the source for those kept
  // as fragments. The rest of the sheet's children, sheetData among them, fall through without
  // being stored.
  return read::each_root_child(text, out.decls, false, [&](std::string_view local, std::string_view attrs,
                                                   std::string_view source, bool with_content) {
    if (local == "drawing") {
      out.drawing = read::rel_id_attr(attrs);
    } else if (local == "legacyDrawing") {
      out.legacy_drawing = read::rel_id_attr(attrs);
    } else if (local == "legacyDrawingHF") {
      out.legacy_drawing_hf = read::rel_id_attr(attrs);
    } else if (local == "pageSetup") {
      out.page_setup = read::rel_id_attr(attrs);
    } else if (with_content && (local == "picture" || local == "controls" || local == "oleObjects" ||
                                local == "AlternateContent" || local == "customProperties")) {
      // Set before the size is tested, so a controls element over the limit still tells the caller
      // that the sheet names objects, although no fragment of it exists.
      out.objects = out.objects || needs_vml(local);
      if (source.size() <= kFragmentLimit) read::push_fragment(out.fragments, source, local, out.decls);
    } else if (!with_content && local == "picture") {
      // A background picture usually has only an id attribute and no content, so it is taken in
      // its empty form too. The other kinds would have nothing to keep when empty.
      read::push_fragment(out.fragments, source, local, out.decls);
    }
  });
}

// Leaves out the parts none of the record's relationships reach.
void drop_unreached(Preserved& record) {
  // The walk starts from the record's relationships alone. Those of the VML drawing are stored
  // with that drawing and are no starting point, so parts that only it reached are removed.
  Seen reached;
  for (const PreservedRel& r : record.rels) reached.merge(write::reachable(record, r));
  std::erase_if(record.parts,
                [&](const PreservedPart& p) { return !reached.contains(package::normalize(p.name)); });
}


// Whether a theme part is the one our writer makes of the theme it holds:
// that one needs no keeping, the model writes it again.
bool written_from_model(ImportContext& ctx, std::string_view part) {
  // Reads the theme into the model, writes it out again and compares the bytes, so even a
  // difference in white space counts as another writer's theme. A part that cannot be read or
  // parsed answers false, which leads the caller on to try keeping it.
  auto data = ctx.package.read_limited(part, kPartLimit);
  if (!data || !*data) return false;
  auto root = xml::parse(**data);
  return root && theme::write_theme(theme::read_theme(*root)) == **data;
}

}  // namespace

namespace read {

// Turns cells that point into the shared strings into cells that hold their text. A cell of type
// "s" with value 3 becomes an "inlineStr" cell with the text of strings[3]. The work is done on
// the source text, so all else is copied byte for byte. A cell whose value is not a plain number,
// or is past the end of `strings`, stays as it was.
std::string inline_shared_strings(std::string_view x, std::span<const quarn_core::Value> strings) {
  // The local name of a qualified one ("c" for "x:c").
  const auto local = [](std::string_view name) {
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
  };
  std::string out;
  out.reserve(x.size());
  // How far the input has been copied to `out`. It moves only when a cell is replaced, so an
  // untouched cell is carried over with the next stretch copied.
  std::size_t done = 0;
  // Inside a cell of shared-string type: its type attribute as written
  // (from the name to past the closing quote), then where its value starts
  // and the value's text.
  std::size_t type_at = 0, type_end = 0, v_at = 0;
  bool in_cell = false, in_v = false, number_only = true;
  std::string_view digits;
  xml::Reader r(x);
  for (auto ev = r.next(); ev != xml::Event::Eof && ev != xml::Event::Error; ev = r.next()) {
    if (ev == xml::Event::Start && local(r.name()) == "c") {
      // Each new cell clears the state, so a value left unfinished in the last one cannot affect
      // it.
      in_cell = in_v = false;
      xml::AttrCursor cur(r.content());
      xml::RawAttr a;
      while (cur.next(a)) {
        if (a.name != "t") continue;
        if (a.value == "s") {
          in_cell = true;
          // The offsets come from pointer differences, which holds only because the reader's views
          // are slices of `x`. The 1 added below steps past the closing quote.
          type_at = static_cast<std::size_t>(a.name.data() - x.data());
          type_end = static_cast<std::size_t>(a.value.data() + a.value.size() - x.data()) + 1;
        }
        break;
      }
    } else if (ev == xml::Event::Start && in_cell && !in_v && local(r.name()) == "v") {
      in_v = true;
      number_only = true;
      digits = {};
      v_at = r.offset();
    } else if (in_v && ev == xml::Event::Text) {
      // A second run of text means that something split the value, so the digits would be
      // incomplete.
      number_only = number_only && digits.empty();
      digits = r.content();
    } else if (in_v && ev == xml::Event::End && local(r.name()) == "v") {
      in_cell = in_v = false;
      std::uint32_t n = 0;
      const std::string_view t = uc::trim(digits);
      const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
      // An empty value fails here too, since from_chars finds no digits in it. The index must use
      // up the whole trimmed text, so "3x" is refused.
      if (!number_only || ec != std::errc() || ptr != t.data() + t.size() || n >= strings.size()) continue;
      const quarn_core::Value& item = strings[n];
      // The pieces go out in order: everything up to the type attribute, the new type, the rest of
      // the cell's tag up to its value, and then the inline text. Moving `done` past the closing
      // tag of the value leaves the old index out.
      out += x.substr(done, type_at - done);
      out += "t=\"inlineStr\"";
      out += x.substr(type_end, v_at - type_end);
      out += "<is><t xml:space=\"preserve\">";
      // An item that is not text gives an empty string.
      out += xml::esc(xml::encode_xstring(item.is_text() ? item.as_text() : std::string_view()));
      out += "</t></is>";
      done = r.end();
    } else if (in_v && ev != xml::Event::Text) {
      number_only = false;  // a reference, comment or child inside the value
    } else if (ev == xml::Event::End && local(r.name()) == "c") {
      in_cell = in_v = false;
    }
  }
  // Copies the rest, also what follows a place where the tokenizer stopped with an error.
  out += x.substr(done);
  return out;
}

// Gives an error when the relationships part is unreadable, damaged or too long. An empty `part`
// stands for the package itself.
std::expected<std::vector<PreservedRel>, std::string> raw_rels(ImportContext& ctx, std::string_view part) {
  const std::string name = package::rels_name(part);
  auto bytes = ctx.package.read_limited(name, kRelsLimit);
  if (!bytes) return fail(bytes.error().message());
  std::vector<PreservedRel> out;
  // A part without a relationships part refers to nothing, which is no error.
  if (!*bytes) return out;
  auto root = xml::parse(**bytes);
  if (!root) return fail(fmt::format("{}: {}", name, root.error().message()));
  const std::string_view folder = package::split_dir(part).first;
  for (const xml::El& el : root->children) {
    if (el.name != "Relationship") continue;
    // Tested before the entry is added: 10,000 relationships are accepted, and one more element
    // fails the whole list instead of cutting it short.
    if (out.size() == kMaxRels) return fail(fmt::format("{}: too many relationships", name));
    const auto id = el.attr("Id");
    const auto target = el.attr("Target");
    // An entry without an id cannot be referred to, and one without a target leads nowhere; both
    // are passed over.
    if (!id || !target) continue;
    PreservedRel rel;
    rel.id = std::string(*id);
    rel.rel_type = std::string(el.attr("Type").value_or(""));
    const auto mode = el.attr("TargetMode");
    rel.external = mode && uc::eq_ignore_ascii_case(*mode, "External");
    // An external target is not a part name and stays as written. An internal one is resolved
    // against its owner's folder here, so later steps can use it without knowing the owner.
    rel.target = rel.external ? std::string(*target) : package::resolve(folder, *target);
    out.push_back(std::move(rel));
  }
  return out;
}

// Walks the entries with two counts: the place in the file, and the worksheets the model has read
// so far. For worksheet, chart, worksheet, chart the results have position 1 with index 1, and
// position 2 with index 3. Entries beyond the end of `read_as_worksheet` count as not read. Each
// result points into `root_children`, which must outlive it.
std::vector<KeptEntry> kept_sheet_entries(const std::vector<xml::El>& root_children,
                                          std::span<const PreservedRel> workbook_rels,
                                          const std::vector<bool>& read_as_worksheet) {
  std::vector<KeptEntry> out;
  const auto sheets = std::find_if(root_children.begin(), root_children.end(),
                                   [](const xml::El& e) { return e.name == "sheets"; });
  if (sheets == root_children.end()) return out;
  std::size_t index = 0;
  std::size_t models = 0;
  for (const xml::El& entry : sheets->kids("sheet")) {
    const std::size_t i = index++;
    if (i < read_as_worksheet.size() && read_as_worksheet[i]) {
      ++models;
      continue;
    }
    const auto id = entry.attr("id");
    if (!id) continue;
    const PreservedRel* rel = find_rel(workbook_rels, *id);
    // A worksheet that failed to read is not of a kept kind; it gives no entry and does not count
    // towards the position of later ones.
    if (!rel || !kept_sheet_kind(rel->rel_type)) continue;
    out.push_back(KeptEntry{models, i, &entry});
  }
  return out;
}

}  // namespace read

// Does not fail: a package whose parts cannot be kept still gives a reader, but a disabled one.
// Its workbook call then keeps settings only, and its sheet and table calls return null.
KeptReader KeptReader::create(ImportContext& ctx) {
  KeptReader k;
  if (auto root_rels = read::raw_rels(ctx, "")) {
    for (const PreservedRel& r : *root_rels)
      if (r.rel_type.size() > 20 && r.rel_type.starts_with(kStrictPrefix)) {
        // One Strict relationship at the package's root is enough to treat the whole package as
        // Strict.
        k.strict_ = true;
        k.enabled_ = false;
      }
  }
  auto bytes = ctx.package.read_limited("[Content_Types].xml", kContentTypesLimit);
  // keep_through needs a content type for each part it takes, so without this list none could be
  // kept.
  if (!bytes || !*bytes) {
    k.enabled_ = false;
    return k;
  }
  auto root = xml::parse(**bytes);
  if (!root) {
    k.enabled_ = false;
    return k;
  }
  for (const xml::El& el : root->children) {
    const auto type = el.attr("ContentType");
    if (!type) continue;
    if (el.name == "Default") {
      // Lower-cased because content_type takes the extension from a normalized name. A repeated
      // extension or part name takes the later type.
      if (const auto ext = el.attr("Extension")) k.defaults_.insert_or_assign(uc::ascii_lower(*ext), std::string(*type));
    } else if (el.name == "Override") {
      if (const auto name = el.attr("PartName"))
        k.overrides_.insert_or_assign(package::stored_key(*name), std::string(*type));
    }
  }
  return k;
}

// An override for the part itself goes before the default of its extension, as the package format
// orders it: "image1.png" without an override takes the type given for "png". Null when neither
// exists. The pointer reaches into the reader's maps.
const std::string* KeptReader::content_type(std::string_view name) const {
  const std::string key = package::normalize(name);
  if (const auto it = overrides_.find(key); it != overrides_.end()) return &it->second;
  const std::string_view file = package::split_dir(key).second;
  const std::size_t dot = file.rfind('.');
  if (dot == std::string_view::npos) return nullptr;
  if (const auto it = defaults_.find(std::string(file.substr(dot + 1))); it != defaults_.end()) return &it->second;
  return nullptr;
}

// Follows the internal relationships in `rels` breadth first and gathers the parts they reach. It
// is all or nothing: `record` and `seen` change only at the end, so after an error both are as
// before. `seen` holds the normalized names of parts kept earlier, so a part reached twice is
// stored once. `allowed` lists kinds that may pass although the writer normally makes them; any
// other such kind, met at any depth, refuses the whole group.
std::expected<void, std::string> KeptReader::keep_through(ImportContext& ctx, Preserved& record,
                                                          std::span<const PreservedRel> rels, Seen& seen,
                                                          std::initializer_list<std::string_view> allowed) {
  Seen kept = seen;
  std::vector<PreservedPart> gathered;
  const auto refused = [&](const PreservedRel& r) { return rewritten(r) && !is_kind(r, allowed); };
  for (const PreservedRel& rel : rels) {
    // There is no part to read, but the relationship itself is still added to the record at the
    // end.
    if (rel.external) continue;
    if (refused(rel)) return fail(fmt::format("it refers to {}", kind(rel.rel_type)));
    std::deque<std::pair<std::string, std::size_t>> queue;
    queue.emplace_back(rel.target, 0);
    Seen visited;
    std::uint64_t bytes = 0;
    std::vector<PreservedPart> parts;
    while (!queue.empty()) {
      auto [name, depth] = std::move(queue.front());
      queue.pop_front();
      std::string key = package::normalize(name);
      // `kept` skips parts stored before, and `visited` ends cycles, such as two parts that refer
      // to each other.
      if (kept.contains(key) || !visited.insert(std::move(key)).second) continue;
      // The target itself has depth 0, so a part 16 steps further on is still taken.
      if (depth > kMaxDepth) return fail("its relationships are nested too deeply");
      if (parts.size() >= part_budget_) return fail("it has too many parts");
      const std::string* type = content_type(name);
      // The writer has to declare a type for each part in the new package, so a part without one
      // cannot be kept.
      if (!type) return fail(fmt::format("{} has no content type", name));
      auto data = ctx.package.read_limited(name, kPartLimit);
      if (!data) return fail(data.error().message());
      if (!*data) return fail(fmt::format("{} is missing", name));
      bytes = sat_add(bytes, (*data)->size());
      if (bytes > byte_budget_) return fail("it is too large");
      auto own = read::raw_rels(ctx, name);
      if (!own) return fail(std::move(own.error()));
      for (const PreservedRel& r : *own) {
        if (r.external) continue;
        // Tested before the target is queued, so a refused kind ends the walk without its part
        // being read.
        if (refused(r)) return fail(fmt::format("it refers to {}", kind(r.rel_type)));
        queue.emplace_back(r.target, depth + 1);
      }
      parts.push_back(PreservedPart{std::move(name), *type, std::move(*own),
                                    std::make_shared<const std::string>(std::move(**data))});
    }
    // The budgets belong to the reader and shrink after each relationship is finished, so later
    // sheets and tables have what earlier ones left. Parts read for a relationship that fails are
    // not charged.
    byte_budget_ -= std::min(bytes, byte_budget_);
    part_budget_ -= std::min<std::uint64_t>(parts.size(), part_budget_);
    for (PreservedPart& p : parts) {
      kept.insert(package::normalize(p.name));
      gathered.push_back(std::move(p));
    }
  }
  // Nothing can fail from here on, so the results are handed over together.
  seen = std::move(kept);
  for (PreservedPart& p : gathered) record.parts.push_back(std::move(p));
  append_rels(record.rels, rels);
  return {};
}

// Works through package-level parts, workbook parts, chart and macro sheets, external links, the
// theme, and last the settings and extensions. All share one `seen`, so a part that several of
// them reach is stored with the first. Each group succeeds or fails alone and the rest go on. Null
// when nothing was kept.
PreservedRef KeptReader::workbook(ImportContext& ctx, std::string_view part, const xml::El& root,
                                  const std::vector<bool>& read_as_worksheet) {
  auto wb_rels = read::raw_rels(ctx, part);
  // Relationships that cannot be read count as none: sheets and links are then not found, but the
  // settings of the workbook part are still kept.
  const std::vector<PreservedRel> rels = wb_rels ? std::move(*wb_rels) : std::vector<PreservedRel>();
  const auto entries = read::kept_sheet_entries(root.children, rels, read_as_worksheet);
  const auto is_macro = [&](const xml::El& entry) {
    const PreservedRel* rel = find_rel(rels, entry.attr("id").value_or(""));
    return rel && macro_sheet_kind(rel->rel_type);
  };

  if (!enabled_) {
    for (const auto& e : entries)
      ctx.warn(fmt::format("{} sheet \"{}\" was skipped and is not kept on save", is_macro(*e.entry) ? "macro" : "chart",
                           e.entry->attr("name").value_or("")));
    if (strict_)
      ctx.warn("unmodelled content of a Strict Open XML workbook (custom XML, links, controls…) is not kept on save");
    // Settings are attributes and extensions of the workbook part, which
    // need none of its parts.
    Preserved settings;
    // Extensions that name relationships are collected here but not used, as this branch keeps no
    // parts.
    std::vector<KeptExt> rel_exts;
    keep_settings(ctx, part, root, strict_, settings, rel_exts);
    if (settings.empty()) return nullptr;
    return std::make_shared<const Preserved>(std::move(settings));
  }

  Preserved record;
  Seen seen;

  auto root_rels = read::raw_rels(ctx, "");
  for (const PreservedRel& r : root_rels ? *root_rels : std::vector<PreservedRel>()) {
    if (!is_kind(r, {"custom-properties", "extensibility", "webextensiontaskpanes", "thumbnail", "classificationlabels"}))
      continue;
    // A record of its own keeps the root's relationships apart from the workbook's. Both lists may
    // well have an "rId1", and append_rels would drop the second as a repeat.
    Preserved scratch;
    if (auto k = keep_through(ctx, scratch, std::span(&r, 1), seen); !k) {
      ctx.warn(fmt::format("{} was dropped: {}", kind(r.rel_type), k.error()));
      continue;
    }
    append_rels(record.package_rels, scratch.rels);
    for (PreservedPart& p : scratch.parts) record.parts.push_back(std::move(p));
  }

  for (const PreservedRel& r : rels) {
    if (!is_kind(r, {"customXml", "connections", "xmlMaps", "revisionHeaders", "usernames", "workbookmetadata"}))
      continue;
    // One call for each relationship, so that a part that cannot be kept does not take the others
    // with it.
    if (auto k = keep_through(ctx, record, std::span(&r, 1), seen); !k)
      ctx.warn(fmt::format("{} part {} was dropped: {}", kind(r.rel_type), r.target, k.error()));
  }

  const xml::El* view = ::quarn_xlsx::read::selected_workbook_view(root.children);
  // Like `index` below, this counts all sheet entries of the file, not only the model's
  // worksheets.
  const std::uint32_t active_tab = view ? view->attr_u32("activeTab").value_or(0) : 0;
  for (const auto& [position, index, entry] : entries) {
    const std::string name(entry->attr("name").value_or(""));
    const std::string_view id = entry->attr("id").value_or("");
    const PreservedRel* rel = find_rel(rels, id);
    if (!rel) continue;
    const bool macro = macro_sheet_kind(rel->rel_type);
    // A macro sheet keeps its own notes and drawings with it; the model
    // never sees them.
    auto k = macro ? keep_through(ctx, record, std::span(rel, 1), seen,
                                  {"xlMacrosheet", "xlIntlMacrosheet", "drawing", "chart", "chartstyle",
                                   "chartcolorstyle", "vmlDrawing", "comments"})
                   : keep_through(ctx, record, std::span(rel, 1), seen,
                                  {"chartsheet", "drawing", "chart", "chartex", "chartstyle", "chartcolorstyle",
                                   "chartusershapes", "vmlDrawing"});
    if (!k) {
      ctx.warn(fmt::format("{} sheet \"{}\" was dropped: {}", macro ? "macro" : "chart", name, k.error()));
      continue;
    }
    if (macro) {
      // Its text cells point into the shared strings, which the writer
      // numbers anew: they take their texts with them.
      const std::string key = package::normalize(rel->target);
      // The shared strings must have been read by now: with an empty list the cells would keep
      // their old numbers.
      for (PreservedPart& p : record.parts)
        if (package::normalize(p.name) == key)
          p.data = std::make_shared<const std::string>(read::inline_shared_strings(p.bytes(), ctx.shared_strings));
      ctx.warn(fmt::format("macro sheet \"{}\" is not shown or run; it is kept for saving", name));
    }
    const std::string_view state = entry->attr("state").value_or("");
    // `position` counts the model's worksheets before this sheet, while the active tab and the
    // local names are matched by its place in the file.
    record.sheets.push_back(PreservedSheet{name, std::string(id), position, entry->attr_u32("sheetId").value_or(0),
                                           state == "veryHidden" ? Visibility::VeryHidden
                                           : state == "hidden"   ? Visibility::Hidden
                                                                 : Visibility::Visible,
                                           macro ? SheetKind::Macro : SheetKind::Chart, active_tab == index,
                                           local_names(root, index)});
  }

  // Kept as a whole or not at all: formulas name a linked workbook by its place in this list, as
  // in [2], so leaving one out would make the later numbers point at other workbooks.
  if (const xml::El* refs = root.child("externalReferences")) {
    std::vector<std::string> ids;
    for (const xml::El& e : refs->kids("externalReference"))
      if (const auto id = e.attr("id")) ids.emplace_back(*id);
    std::vector<PreservedRel> links;
    for (const std::string& id : ids) {
      const PreservedRel* rel = find_rel(rels, id);
      // Stopping here leaves `links` shorter than `ids`, which the test below takes as a missing
      // part.
      if (!rel || !is_kind(*rel, {"externalLink"})) break;
      links.push_back(*rel);
    }
    if (!ids.empty() && links.size() < ids.size()) {
      ctx.warn("links to external workbooks were dropped: a link has no part");
    } else if (!ids.empty()) {
      if (auto k = keep_through(ctx, record, links, seen); !k) {
        ctx.warn(fmt::format("links to external workbooks were dropped: {}", k.error()));
      } else {
        std::string x = fmt::format("<externalReferences xmlns:r=\"{}\">", quarn_xlsx::write::kOfficeRelNs);
        // The ids are written as they were read, and keep_through has added the relationships
        // under the same ids.
        for (const std::string& id : ids) x += fmt::format("<externalReference r:id=\"{}\"/>", xml::esc_attr(id));
        x += "</externalReferences>";
        record.elements.push_back(PreservedXml{"externalReferences", std::move(x)});
        ctx.warn("links to external workbooks were kept; they are not followed or refreshed");
      }
    }
  }

  // The theme is kept whole: the written one holds only its colours and
  // fonts, not the fills, lines and effects that charts and shapes draw
  // with, its other settings or its pictures (background fills). The writer
  // uses it while the workbook's theme is still the one it says.
  if (const auto theme = std::find_if(rels.begin(), rels.end(), [](const PreservedRel& r) {
        return !r.external && is_kind(r, {"theme"});
      });
      theme != rels.end()) {
    auto own = read::raw_rels(ctx, theme->target);
    // Any internal relationship of the theme counts. Such a theme is kept even if its XML equals
    // the writer's, which would come without those parts.
    const bool pictures =
        own && std::any_of(own->begin(), own->end(), [](const PreservedRel& r) { return !r.external; });
    if (pictures || !written_from_model(ctx, theme->target)) {
      // The entry holds the relationship's id and not XML. If a theme without pictures cannot be
      // kept there is no warning.
      if (auto k = keep_through(ctx, record, std::span(&*theme, 1), seen, {"theme"}); k)
        record.elements.push_back(PreservedXml{"theme", theme->id});
      else if (pictures)
        ctx.warn(fmt::format("pictures of the theme were dropped: {}", k.error()));
    }
  }

  std::vector<KeptExt> rel_exts;
  keep_settings(ctx, part, root, false, record, rel_exts);
  // An extension naming relationships keeps them, with the parts they
  // reach; the writer gives it their new ids.
  for (KeptExt& e : rel_exts) {
    // Once this has passed, each id is known to have a relationship, which the dereference below
    // relies on.
    if (std::ranges::any_of(e.ids, [&](const std::string& id) { return !find_rel(rels, id); })) {
      ctx.warn("a workbook extension was dropped: it names a relationship the workbook does not have");
      continue;
    }
    std::vector<PreservedRel> named;
    // Relationships the record already holds are not followed again: keep_through would refuse one
    // of a kind the writer makes, even though its part was kept earlier with a chart sheet.
    for (const std::string& id : e.ids)
      if (!find_rel(record.rels, id)) named.push_back(*find_rel(rels, id));
    if (auto k = keep_through(ctx, record, named, seen); !k) {
      ctx.warn(fmt::format("a workbook extension was dropped: {}", k.error()));
      continue;
    }
    record.elements.push_back(PreservedXml{"ext", std::move(e.xml)});
  }

  if (record.empty()) return nullptr;
  return std::make_shared<const Preserved>(std::move(record));
}

// Goes by the sheet's relationships first and reads its XML again only when they hint at content
// that needs it, since a sheet can be very large. Null when the reader is disabled, the
// relationships are unreadable or nothing was kept.
PreservedRef KeptReader::sheet(ImportContext& ctx, std::string_view part, std::string_view sheet_name, bool drawing_read) {
  if (!enabled_) return nullptr;
  auto rels = read::raw_rels(ctx, part);
  if (!rels) {
    ctx.warn(fmt::format("sheet \"{}\": relationships could not be read ({}); unmodelled content was dropped",
                         sheet_name, rels.error()));
    return nullptr;
  }
  Preserved record;
  // A new set for each sheet, so a part that two sheets use is stored in the record of each.
  Seen seen;
  for (const PreservedRel& r : *rels) {
    if (!is_kind(r, {"queryTable", "tableSingleCells"})) continue;
    if (auto k = keep_through(ctx, record, std::span(&r, 1), seen); !k)
      ctx.warn(fmt::format("sheet \"{}\": {} was dropped: {}", sheet_name, kind(r.rel_type), k.error()));
  }
  std::size_t drawings = 0;
  std::size_t comments = 0;
  bool objects = false;
  for (const PreservedRel& r : *rels) {
    // A sheet's notes usually come as one comments part with one VML drawing. Two drawings beside
    // one comments part therefore mean that one of them serves something else, such as controls or
    // header pictures.
    if (is_kind(r, {"vmlDrawing"})) ++drawings;
    if (is_kind(r, {"comments"})) ++comments;
    if (is_kind(r, {"oleObject", "ctrlProp", "control", "image", "package", "printerSettings", "customProperty"}))
      objects = true;
  }
  // A notes drawing may also hold form controls drawn only in VML (buttons
  // with their macros): the sheet is scanned for them too.
  const auto lone_shapes = [&] {
    for (const PreservedRel& r : *rels) {
      if (!is_kind(r, {"vmlDrawing"}) || r.external) continue;
      auto data = ctx.package.read_limited(r.target, kVmlLimit);
      if (data && *data && read::has_shapes(read::strip_notes(xml::to_utf8(**data).text()))) return true;
    }
    return false;
  };
  // lone_shapes stands last because it reads and strips whole drawings; the cheaper tests often
  // decide without it.
  if (drawings > comments || objects || (drawings > 0 && lone_shapes()))
    sheet_elements(ctx, part, sheet_name, *rels, record, seen, drawing_read);
  if (record.empty()) return nullptr;
  return std::make_shared<const Preserved>(std::move(record));
}

// Keeps the query table behind a table, with the attributes of the table part that go with it. A
// table without one gives null and no warning.
PreservedRef KeptReader::table(ImportContext& ctx, std::string_view part, const quarn_model::Table& table) {
  if (!enabled_) return nullptr;
  auto rels = read::raw_rels(ctx, part);
  if (!rels) return nullptr;
  std::vector<PreservedRel> queries;
  for (const PreservedRel& r : *rels)
    if (!r.external && is_kind(r, {"queryTable"})) queries.push_back(r);
  if (queries.empty()) return nullptr;
  std::optional<xml::El> root;
  // Read again as a tree, because the query's column ids and the table's own attributes are taken
  // from the XML and not from `table`.
  if (auto data = ctx.package.read_limited(part, kPartLimit); data && *data)
    if (auto parsed = xml::parse(**data)) root = std::move(*parsed);
  const xml::El* cols = root ? root->child("tableColumns") : nullptr;
  Preserved record;
  Seen seen;
  // Starts as the failure for a part without readable columns and is replaced once the columns
  // have been found.
  std::expected<void, std::string> k = fail("the table part could not be read again");
  if (cols) k = keep_through(ctx, record, queries, seen);
  if (!k) {
    ctx.warn(fmt::format("table \"{}\": its query table was dropped: {}", table.name, k.error()));
    return nullptr;
  }
  std::string attrs;
  // `root` has a value here: without it there would be no columns, and the failure above would
  // have returned.
  for (std::string_view a : {"tableType", "connectionId"})
    if (const auto v = root->attr(a)) attrs += fmt::format(" {}=\"{}\"", a, xml::esc_attr(*v));
  record.elements.push_back(PreservedXml{"table", std::move(attrs)});
  std::size_t i = 0;
  for (const xml::El& c : cols->kids("tableColumn")) {
    // Columns are paired by position: the name comes from the model, the ids from the file. Beyond
    // the model's last column the name is empty.
    const std::string_view name = i < table.columns.size() ? std::string_view(table.columns[i].name) : "";
    ++i;
    std::string x = fmt::format("<tableColumn name=\"{}\" id=\"{}\"", xml::esc_attr(name),
                                xml::esc_attr(c.attr("id").value_or("")));
    if (const auto field = c.attr("queryTableFieldId"))
      x += fmt::format(" queryTableFieldId=\"{}\"", xml::esc_attr(*field));
    record.elements.push_back(PreservedXml{"tableColumn", x + "/>"});
  }
  return std::make_shared<const Preserved>(std::move(record));
}

// Keeps the sheet's VML drawing without its notes, together with the parts it refers to. Returns
// the reason when that fails and none on success. The drawing goes into `record.vml` and not among
// the parts, because its text is no longer the one in the package.
std::optional<std::string> KeptReader::keep_vml(ImportContext& ctx, const PreservedRel& rel, Preserved& record, Seen& seen) {
  if (byte_budget_ == 0) return "it is too large";
  // The smaller of the two limits applies, so a drawing cannot take more than the budget has left.
  auto data = ctx.package.read_limited(rel.target, std::min(byte_budget_, kVmlLimit));
  if (!data) return data.error().kind() == IoError::Kind::TooLarge ? "it is too large" : data.error().message();
  if (!*data) return fmt::format("{} is missing", rel.target);
  // Charged by the size read, before the notes are taken out, and also when a later step fails.
  byte_budget_ -= std::min<std::uint64_t>((*data)->size(), byte_budget_);
  const xml::Utf8Text text = xml::to_utf8(**data);
  if (!uc::valid_utf8(text.text())) return "the VML drawing is not UTF-8";
  std::string stripped = read::strip_notes(text.text());
  auto own = read::raw_rels(ctx, rel.target);
  if (!own) return own.error();
  std::vector<PreservedRel> internal;
  for (const PreservedRel& r : *own)
    if (!r.external) internal.push_back(r);
  // Only the parts are taken over from this scratch record. The drawing's relationship ids belong
  // to the drawing and could clash with the sheet's in `record.rels`, so they are stored with the
  // drawing below.
  Preserved scratch;
  if (auto k = keep_through(ctx, scratch, internal, seen); !k) return k.error();
  for (PreservedPart& p : scratch.parts) record.parts.push_back(std::move(p));
  record.vml = PreservedPart{rel.target, std::string(kVmlType), std::move(*own),
                             std::make_shared<const std::string>(std::move(stripped))};
  return std::nullopt;
}

// The order of the steps matters. Printer settings and header pictures stand alone. The VML
// drawing comes before the fragments, because losing it removes the ones that need it. The sheet's
// own drawing comes last, since it is kept only if controls or objects were.
void KeptReader::sheet_elements(ImportContext& ctx, std::string_view part, std::string_view sheet_name,
                                std::span<const PreservedRel> sheet_rels, Preserved& record, Seen& seen,
                                bool drawing_read) {
  SheetScan scan;
  {
    // The inner scope lets go of the sheet's bytes before any kept parts are read.
    auto data = ctx.package.read_limited(part, kSheetLimit);
    bool read = data && *data;
    if (read) {
      const xml::Utf8Text text = xml::to_utf8(**data);
      read = uc::valid_utf8(text.text()) && scan_sheet(text.text(), scan);
    }
    if (!read) {
      ctx.warn(fmt::format("sheet \"{}\": controls and embedded objects could not be read and were dropped", sheet_name));
      return;
    }
  }

  if (scan.page_setup) {
    const PreservedRel* rel = find_rel(sheet_rels, *scan.page_setup);
    if (rel && is_kind(*rel, {"printerSettings"})) {
      // The entry holds only the id; the rest of the page setup is not stored here.
      if (auto k = keep_through(ctx, record, std::span(rel, 1), seen); k)
        record.elements.push_back(PreservedXml{"pageSetup", *scan.page_setup});
      else
        ctx.warn(fmt::format("sheet \"{}\": printer settings were dropped: {}", sheet_name, k.error()));
    }
  }

  // When both elements name the same id, the drawing is left to the handling of controls below.
  if (scan.legacy_drawing_hf && scan.legacy_drawing_hf != scan.legacy_drawing) {
    const PreservedRel* rel = find_rel(sheet_rels, *scan.legacy_drawing_hf);
    if (rel && is_kind(*rel, {"vmlDrawing"})) {
      // VML drawings are among the kinds the writer makes, so the kind has to be allowed by name.
      if (auto k = keep_through(ctx, record, std::span(rel, 1), seen, {"vmlDrawing"}); k) {
        record.elements.push_back(PreservedXml{
            "legacyDrawingHF", fmt::format("<legacyDrawingHF xmlns:r=\"{}\" r:id=\"{}\"/>", quarn_xlsx::write::kOfficeRelNs,
                                           xml::esc_attr(*scan.legacy_drawing_hf))});
        ctx.warn(fmt::format("sheet \"{}\": pictures in the header and footer are not shown; they are kept for saving",
                             sheet_name));
      } else {
        ctx.warn(fmt::format("sheet \"{}\": header and footer pictures were dropped: {}", sheet_name, k.error()));
      }
    }
  }

  const auto with_vml = [](const auto& f) { return needs_vml(f.first); };
  // Controls drawn only in VML (buttons) need the drawing although no
  // element of the sheet names them.
  const bool with_elements = std::any_of(scan.fragments.begin(), scan.fragments.end(), with_vml);
  // With no objects named in the sheet, the drawing is kept for the time being, and the end of
  // this method decides whether it holds any shapes. If objects were named but none of their
  // fragments was taken, it is not kept at all.
  if (with_elements || (scan.legacy_drawing && !scan.objects)) {
    const PreservedRel* rel = nullptr;
    if (scan.legacy_drawing)
      for (const PreservedRel& r : sheet_rels)
        if (r.id == *scan.legacy_drawing && !r.external) {
          rel = &r;
          break;
        }
    std::optional<std::string> reason =
        rel ? keep_vml(ctx, *rel, record, seen) : std::optional<std::string>("the sheet has no VML drawing");
    // With neither a fragment that needs the drawing nor a relationship for it, nothing was lost
    // and no warning is due.
    if (reason && (with_elements || rel)) {
      ctx.warn(fmt::format("sheet \"{}\": controls and embedded objects were dropped: {}", sheet_name, *reason));
      // Pictures and custom properties do not need the drawing and stay.
      std::erase_if(scan.fragments, with_vml);
    }
  }

  for (auto& [name, text] : scan.fragments) {
    // Starts as success. Each fragment is then judged alone, so one with a missing relationship
    // does not affect the others.
    std::expected<void, std::string> k;
    if (const auto ids = read::rel_ids_in(text); !ids) {
      k = fail("its XML is damaged");
    } else {
      std::vector<PreservedRel> used;
      for (const std::string& id : *ids) {
        const PreservedRel* rel = find_rel(sheet_rels, id);
        if (!rel) {
          k = fail("it refers to a missing relationship");
          break;
        }
        used.push_back(*rel);
      }
      // A fragment without ids passes an empty list, which succeeds and adds nothing.
      if (k) k = keep_through(ctx, record, used, seen);
    }
    if (k)
      record.elements.push_back(PreservedXml{name, std::move(text)});
    else
      ctx.warn(fmt::format("sheet \"{}\": {} were dropped: {}", sheet_name, name, k.error()));
  }

  // True if a controls or objects fragment was really kept, or if the sheet named none and the
  // stripped drawing still has shapes, as with buttons drawn only in VML.
  const bool objects = std::any_of(record.elements.begin(), record.elements.end(),
                                   [](const PreservedXml& e) { return e.name == "controls" || e.name == "oleObjects"; }) ||
                       (!scan.objects && record.vml && read::has_shapes(record.vml->bytes()));
  if (objects) {
    ctx.warn(fmt::format("sheet \"{}\": embedded objects and form controls are not shown; they are kept for saving",
                         sheet_name));
    // Their placeholders in the sheet's drawing go with them when the model
    // took nothing from that drawing (it then writes no drawing of its own).
    const PreservedRel* rel = scan.drawing && !drawing_read ? find_rel(sheet_rels, *scan.drawing) : nullptr;
    if (rel && !rel->external && is_kind(*rel, {"drawing"})) {
      // The drawing kind alone is allowed, so a drawing that also refers to a chart is refused as
      // a whole.
      if (auto k = keep_through(ctx, record, std::span(rel, 1), seen, {"drawing"}); k)
        record.elements.push_back(PreservedXml{
            "drawing", fmt::format("<drawing xmlns:r=\"{}\" r:id=\"{}\"/>", quarn_xlsx::write::kOfficeRelNs,
                                   xml::esc_attr(*scan.drawing))});
      else
        ctx.warn(fmt::format("sheet \"{}\": the drawing of its controls and objects was dropped: {}", sheet_name,
                             k.error()));
    }
  } else if (record.vml) {
    // A drawing kept for controls that were all dropped goes, and so do the
    // parts only it reached.
    record.vml.reset();
    // Parts that a background picture or the printer settings also use are still reached through
    // the record's relationships and stay.
    drop_unreached(record);
  }
}

}  // namespace quarn_xlsx::passthrough
