/*
 * Opens an OOXML package from bytes in memory, reads its XML parts as flat element lists and
 * judges content types, relationships, properties, flavour and the recalculation flag from them.
 * Each function that takes the package bytes opens the archive afresh, so nothing is shared
 * between calls. Parts mostly go from read_zip_part to xml_elements, which is built on the scanner
 * scan_tags; relationship_kinds first walks the relationships from the root, then streams target
 * parts through has_content. A damaged part makes validate_package return a failure text, while
 * the other package functions skip it or give an empty or false answer.
 */
#include "quarn-cli/check/package.h"

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/try.h"
#include "core/unicode.h"
#include "xlsx/container/package.h"
#include "xlsx/xml/xml.h"
#include "xml/reader.h"

namespace quarn_cli::check::package {

namespace {

namespace xml = quarn_xlsx::xml;
namespace part_names = quarn_xlsx::package;
namespace uc = quarn_core::unicode;
using uc::ascii_lower;

// Both the size of one read and the first amount has_content gathers before it scans.
constexpr std::size_t kReadChunk = 8192;

bool equal_ci(std::string_view a, std::string_view b) { return uc::eq_ignore_ascii_case(a, b); }

// The text after the last "/" (the whole text without one).
std::string_view last_segment(std::string_view s) {
  const auto slash = s.rfind('/');
  return slash == std::string_view::npos ? s : s.substr(slash + 1);
}

// A character reference's code point, or none when it is malformed or names
// no character XML allows.
std::optional<char32_t> char_ref(std::string_view body) {
  // Digits are accumulated by place value: "x41" drops the x and gives 4 * 16 + 1 = 65, the letter
  // A.
  std::uint32_t cp = 0;
  const bool hex = !body.empty() && body[0] == 'x';
  if (hex) body.remove_prefix(1);
  // Eight digits at most keep cp within 32 bits: the largest values are FFFFFFFF in hex and
  // 99999999 in decimal. Leading zeros count towards the eight.
  if (body.empty() || body.size() > 8) return std::nullopt;
  for (char c : body) {
    std::uint32_t d;
    if (c >= '0' && c <= '9') d = static_cast<std::uint32_t>(c - '0');
    else if (hex && c >= 'a' && c <= 'f') d = static_cast<std::uint32_t>(c - 'a' + 10);
    else if (hex && c >= 'A' && c <= 'F') d = static_cast<std::uint32_t>(c - 'A' + 10);
    else return std::nullopt;
    cp = cp * (hex ? 16u : 10u) + d;
  }
  // Leaves out NUL, most control characters, the surrogates D800 to DFFF, and FFFE and FFFF. The
  // upper bound also turns away numbers that fit 32 bits but lie beyond Unicode.
  const bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                       (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
  if (!allowed) return std::nullopt;
  return static_cast<char32_t>(cp);
}

// XML attribute-value normalisation: references resolved, tab, carriage
// return and line feed as spaces; none when a reference cannot be resolved.
std::optional<std::string> normalise_value(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    // Only literal white space turns into a space here. A reference such as &#10; goes through the
    // branch below and keeps its line feed.
    if (c == '\t' || c == '\r' || c == '\n') {
      out.push_back(' ');
    } else if (c == '&') {
      const auto semi = raw.find(';', i + 1);
      if (semi == std::string_view::npos) return std::nullopt;
      const std::string_view name = raw.substr(i + 1, semi - i - 1);
      if (name == "lt") out.push_back('<');
      else if (name == "gt") out.push_back('>');
      else if (name == "amp") out.push_back('&');
      else if (name == "apos") out.push_back('\'');
      else if (name == "quot") out.push_back('"');
      else if (!name.empty() && name[0] == '#') {
        const auto cp = char_ref(name.substr(1));
        if (!cp) return std::nullopt;
        quarn_core::unicode::append_utf8(out, *cp);
      } else {
        return std::nullopt;
      }
      // Jumps to the semicolon, and the loop's increment steps past it. What a reference produced
      // is not scanned again, so "&amp;lt;" becomes the text "&lt;" and not "<".
      i = semi;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Names, attribute values and names quoted in error texts pass through here, so malformed bytes in
// a part do not travel on into elements or findings.
std::string valid_text(std::string_view s) {
  return quarn_core::unicode::valid_utf8(s) ? std::string(s) : quarn_core::unicode::to_valid_utf8(s);
}

// Copies the current tag into strings of its own, so the element list can outlive the part's text.
// Prefixes are dropped from tag and attribute names alike: "r:id" is stored as "id".
Element element_of(const xml::Reader& r) {
  Element el;
  el.name = valid_text(local_name(r.name()));
  auto cursor = r.attrs();
  xml::RawAttr a;
  while (cursor.next(a)) {
    // A value with a reference that cannot be resolved is kept in its raw form, so one bad
    // attribute does not cost the whole element list.
    auto value = normalise_value(a.value);
    el.attrs.emplace_back(valid_text(local_name(a.name)), value ? valid_text(*value) : valid_text(a.value));
  }
  return el;
}

// Pulls the tags of an XML text in order, matching end tags against start
// tags. `tag` sees each start or empty-element tag and returns false to stop
// early. Failed: a complete end tag that matches no start tag; Truncated:
// the text ends inside markup or an element, which more text could mend.
enum class ScanEnd { Done, Stopped, Failed, Truncated };
// The error text is filled for Failed and Truncated and stays empty for Done and Stopped.
struct ScanResult {
  ScanEnd end = ScanEnd::Done;
  std::string error;
};

template <class OnTag>
ScanResult scan_tags(std::string_view text, OnTag&& tag) {
  xml::Reader r(text);
  // The start tags still open, innermost last, as views that are compared after the reader has
  // moved on; the scanned text must therefore stay unchanged during the scan. Names are matched
  // with their prefix, so "a:x" does not close "b:x".
  std::vector<std::string_view> open;
  for (;;) {
    switch (r.next()) {
      case xml::Event::Start:
        if (!tag(r)) return {ScanEnd::Stopped, {}};
        open.push_back(r.name());
        break;
      case xml::Event::Empty:
        // An empty-element tag has no end tag to come, so it is shown to the callback but not
        // pushed.
        if (!tag(r)) return {ScanEnd::Stopped, {}};
        break;
      case xml::Event::End:
        if (open.empty())
          return {ScanEnd::Failed, fmt::format("unexpected end tag `{}` at byte {}", valid_text(r.name()), r.offset())};
        if (open.back() != r.name())
          return {ScanEnd::Failed, fmt::format("end tag `{}` at byte {} does not match start tag `{}`",
                                               valid_text(r.name()), r.offset(), valid_text(open.back()))};
        open.pop_back();
        break;
      case xml::Event::Eof:
        // With no element open the end counts as Done, even when no tag was seen at all.
        if (!open.empty())
          return {ScanEnd::Truncated,
                  fmt::format("unexpected end of input: element `{}` is not closed", valid_text(open.back()))};
        return {};
      case xml::Event::Error:
        // A reader error counts as Truncated and not Failed, because a construct cut off at the
        // end of a partly read buffer can show up as one. Callers that hold the whole text treat
        // both as errors.
        return {ScanEnd::Truncated, fmt::format("{} at byte {}", r.error(), r.offset())};
      default: break;
    }
  }
}

// Whether a relationship target part has content for a kind: for comments a
// comment element, for VML drawings a shape, otherwise any element below the
// root. Reads at most `limit` bytes; a part that cannot be judged has content.
bool has_content(quarn_xlsx::archive::Entry& entry, std::string_view sought, std::uint64_t limit) {
  std::string buf;
  std::size_t want = kReadChunk;
  bool at_end = false;
  char chunk[kReadChunk];
  for (;;) {
    // Read `want` more bytes (or to the end or the limit) in 8 KiB steps.
    std::size_t got_now = 0;
    // Stops at the wanted amount, the end of the entry or the limit. Since each request is cut to
    // the remaining room, buf never grows past the limit and the subtraction below cannot wrap.
    while (!at_end && got_now < want) {
      const std::uint64_t room = limit - buf.size();
      if (room == 0) {
        at_end = true;
        break;
      }
      const auto ask = static_cast<std::size_t>(std::min<std::uint64_t>(room, kReadChunk));
      const auto n = entry.read(chunk, ask);
      // A read error leaves the part unjudged, which counts as having content.
      if (!n) return true;
      if (*n == 0) {
        at_end = true;
        break;
      }
      buf.append(chunk, *n);
      got_now += *n;
    }
    // Both are reset on each round because the scan starts again at the beginning of buf; a
    // running tag count would count the root twice.
    int tags = 0;
    bool found = false;
    const ScanResult r = scan_tags(buf, [&](const xml::Reader& rd) {
      ++tags;
      // Without a sought name the root is tag 1, so tag 2 is the first element below it and
      // settles the answer.
      found = sought.empty() ? tags >= 2 : local_name(rd.name()) == sought;
      return !found;
    });
    if (found) return true;
    if (r.end == ScanEnd::Failed) return true;
    // At the end, a text that scanned through without a hit has no content. One still open, for
    // instance because the limit cut it, cannot be judged and counts as having content.
    if (at_end) return r.end != ScanEnd::Done;
    // The text so far ends inside a construct, or may go on: read more,
    // twice as much each time, so the rescans stay linear in total.
    want *= 2;
  }
}

}  // namespace

// ---- reading helpers ----------------------------------------------------------

std::vector<std::string> zip_names(const Archive& archive) {
  std::vector<std::string> out;
  const std::uint64_t n = std::min<std::uint64_t>(archive.size(), kMaxEntries);
  out.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    // Skipped entries leave no gap, so a position in the result is not an archive index.
    const auto name = archive.name(i);
    if (!name || name->ends_with('/') || name->ends_with('\\')) continue;
    out.emplace_back(*name);
  }
  return out;
}

std::string_view local_name(std::string_view name) {
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The view points into attrs and lasts no longer than that list. The comparison is case-sensitive,
// and an absent attribute (none) differs from an empty one (an empty view).
std::optional<std::string_view> attr(const Attrs& attrs, std::string_view name) {
  for (const auto& [k, v] : attrs)
    if (k == name) return std::string_view(v);
  return std::nullopt;
}

std::expected<std::string, std::string> read_zip_part(const Archive& archive, std::string_view name) {
  auto entry = archive.open_entry(name);
  if (!entry) return std::unexpected(fmt::format("{}: {}", name, entry.error()));
  auto bytes = quarn_xlsx::archive::read_up_to(*entry, kPartReadCap);
  if (!bytes) return std::unexpected(fmt::format("{}: {}", name, bytes.error()));
  return std::move(*bytes);
}

std::expected<std::vector<Element>, std::string> xml_elements(std::string_view bytes) {
  std::vector<Element> list;
  // The callback never stops the scan, so any end other than Done is an error, and the elements
  // gathered up to it are dropped.
  const ScanResult r = scan_tags(bytes, [&](const xml::Reader& rd) {
    list.push_back(element_of(rd));
    return true;
  });
  if (r.end != ScanEnd::Done) return std::unexpected(fmt::format("invalid XML: {}", r.error));
  return list;
}

// ---- validation ----------------------------------------------------------------

std::expected<std::vector<std::string>, std::string> validate_package(std::string_view bytes) {
  // Returns a failure text, dropping findings made so far, when the zip, the content types part or
  // a relationship part cannot be read. Otherwise the findings come in a fixed order: parts
  // without a content type, overrides without a part, then relationships by the name of their
  // part.
  auto archive = Archive::open(bytes);
  if (!archive) return std::unexpected(fmt::format("not a zip package: {}", archive.error()));
  const std::vector<std::string> names = zip_names(*archive);
  std::unordered_set<std::string> keys;
  for (const std::string& n : names) keys.insert(part_names::stored_key(n));

  std::vector<std::string> findings;
  std::unordered_set<std::string> defaults, overrides;
  const auto ct = std::find_if(names.begin(), names.end(),
                               [](const std::string& n) { return part_names::stored_key(n) == "[content_types].xml"; });
  if (ct == names.end()) {
    // Both sets below stay empty in this case, so the parts of the package are also reported one
    // by one as having no content type.
    findings.emplace_back("no [Content_Types].xml");
  } else {
    auto text = read_zip_part(*archive, *ct);
    QUARN_TRY(text);
    auto elements = xml_elements(*text);
    if (!elements) return std::unexpected(fmt::format("[Content_Types].xml: {}", elements.error()));
    for (const Element& el : *elements) {
      if (el.name == "Default") {
        // Lower-cased because it is compared with an extension cut from a lookup key.
        if (auto ext = attr(el.attrs, "Extension")) defaults.insert(ascii_lower(*ext));
      } else if (el.name == "Override") {
        if (auto part = attr(el.attrs, "PartName")) overrides.insert(part_names::stored_key(*part));
      }
    }
  }

  // Pointers into names, which must not change from here on. Sorting them makes the report
  // independent of the order in the archive, and both loops below use the result.
  std::vector<const std::string*> sorted;
  sorted.reserve(names.size());
  for (const std::string& n : names) sorted.push_back(&n);
  std::stable_sort(sorted.begin(), sorted.end(), [](const std::string* a, const std::string* b) { return *a < *b; });

  for (const std::string* n : sorted) {
    const std::string key = part_names::stored_key(*n);
    if (key == "[content_types].xml" || overrides.contains(key)) continue;
    // The folder is cut off first, so a dot in a folder name is not taken for an extension.
    // "xl/worksheets/sheet1.xml" gives "xml", and "_rels/.rels" gives "rels".
    const std::string_view file = last_segment(key);
    const auto dot = file.rfind('.');
    if (dot != std::string_view::npos && defaults.contains(std::string(file.substr(dot + 1)))) continue;
    findings.push_back(fmt::format("part {} has no content type", *n));
  }

  // The set has no stable order of its own, so the missing keys are collected and sorted before
  // they are reported.
  std::vector<std::string> missing;
  for (const std::string& k : overrides)
    if (!keys.contains(k)) missing.push_back(k);
  std::sort(missing.begin(), missing.end());
  for (const std::string& k : missing) findings.push_back(fmt::format("content type override for missing part /{}", k));

  for (const std::string* n : sorted) {
    const auto rels = part_names::rels_source(part_names::stored_key(*n));
    if (!rels) continue;
    // An empty source stands for the package root, which has no part of its own to look for.
    if (!rels->source.empty() && !keys.contains(rels->source))
      findings.push_back(fmt::format("{} describes missing part {}", *n, rels->source));
    auto text = read_zip_part(*archive, *n);
    QUARN_TRY(text);
    auto elements = xml_elements(*text);
    if (!elements) return std::unexpected(fmt::format("{}: {}", *n, elements.error()));
    // Relationship ids have to be unique within one relationship part, so the set starts empty for
    // each.
    std::unordered_set<std::string> ids;
    for (const Element& el : *elements) {
      if (el.name != "Relationship") continue;
      // A missing Id is read as an empty one, so a second relationship without an Id is reported
      // as a duplicate.
      const std::string id(attr(el.attrs, "Id").value_or(""));
      if (!ids.insert(id).second) findings.push_back(fmt::format("{}: duplicate relationship id {}", *n, id));
      // An external target lies outside the package, so no part is looked up for it. The duplicate
      // check comes first and covers external relationships too.
      if (const auto mode = attr(el.attrs, "TargetMode"); mode && equal_ci(*mode, "external")) continue;
      // A target that is only a fragment (a link to a place in the
      // workbook) names a place in its own part, not another part.
      if (attr(el.attrs, "Target").value_or("").starts_with('#')) continue;
      const std::string resolved = part_names::resolve(rels->folder, attr(el.attrs, "Target").value_or(""));
      if (keys.contains(part_names::normalize(resolved))) continue;
      const auto type = attr(el.attrs, "Type");
      // The kind is the tail of the type URI, such as "worksheet" for one ending in
      // "/relationships/worksheet", or "?" without a type.
      const std::string_view kind = type ? last_segment(*type) : std::string_view("?");
      findings.push_back(fmt::format("{}: {} ({}) targets missing part {}", *n, id, kind, resolved));
    }
  }
  return findings;
}

// ---- relationship kinds ----------------------------------------------------------

namespace {

// The lookup keys of the parts that relationships lead to from the package
// root, the root ("") included: a part nothing leads to is not part of the
// document, and no reader sees it.
std::unordered_set<std::string> reached_parts(const Archive& archive,
                                              const std::unordered_map<std::string, const std::string*>& index) {
  // A breadth-first walk: each part taken from the queue has its own relationship part read, and
  // the targets found there are queued in turn.
  std::unordered_set<std::string> reached{""};
  std::deque<std::string> queue{""};
  while (!queue.empty()) {
    const std::string part = std::move(queue.front());
    queue.pop_front();
    const auto rels = index.find(part_names::normalize(part_names::rels_name(part)));
    // A part without relationships ends its branch. So does a key whose part is missing, which
    // still stays in the reached set.
    if (rels == index.end()) continue;
    auto text = read_zip_part(archive, *rels->second);
    if (!text) continue;
    auto elements = xml_elements(*text);
    if (!elements) continue;
    const std::string_view folder = part_names::split_dir(part).first;
    for (const Element& el : *elements) {
      if (el.name != "Relationship") continue;
      if (const auto mode = attr(el.attrs, "TargetMode"); mode && equal_ci(*mode, "external")) continue;
      const std::string_view target = attr(el.attrs, "Target").value_or("");
      if (target.starts_with('#')) continue;
      std::string key = part_names::normalize(part_names::resolve(folder, target));
      // Queued on first sight only, which ends the walk when parts refer to each other in a
      // circle. The insert copies the key, so it has to come before the move.
      if (reached.insert(key).second) queue.push_back(std::move(key));
    }
  }
  return reached;
}

}  // namespace

std::expected<std::map<std::string, std::string>, std::string> relationship_kinds(std::string_view bytes) {
  auto archive = Archive::open(bytes);
  if (!archive) return std::unexpected(fmt::format("not a zip package: {}", archive.error()));
  const std::vector<std::string> names = zip_names(*archive);
  std::unordered_map<std::string, const std::string*> index;
  // Holds pointers into names, so that list must stay as it is while the index is used. Of two
  // entries with the same key the later one wins.
  for (const std::string& n : names) index[part_names::stored_key(n)] = &n;
  const std::unordered_set<std::string> reached = reached_parts(*archive, index);

  std::map<std::string, std::string> kinds;
  // Keyed by the sought element as well as the part, because one part can lack a "shape" and still
  // have other content. The view in the key refers to string literals and so stays valid.
  std::map<std::pair<std::string, std::string_view>, bool> cache;
  std::uint64_t budget = kContentTestBudget;
  // A Strict package's extended properties are the same kind as the
  // transitional spelling a save writes.
  auto record = [&](std::string_view kind) {
    std::string key = ascii_lower(kind);
    if (key == "extendedproperties") key = "extended-properties";
    // A later spelling of a kind already present is ignored, so the first one is reported.
    kinds.try_emplace(std::move(key), kind);
  };

  auto content = [&](const std::string& entry, std::string_view kind) -> bool {
    const std::string_view sought = equal_ci(kind, "vmldrawing") ? "shape"
                                    : equal_ci(kind, "comments") ? "comment"
                                                                     : "";
    const auto key = std::make_pair(ascii_lower(entry), sought.empty() ? std::string_view("any") : sought);
    if (const auto hit = cache.find(key); hit != cache.end()) return hit->second;
    // Stays true when the entry cannot be opened or the budget is used up: an untested part counts
    // as having content.
    bool answer = true;
    const auto at = archive->find(entry);
    std::expected<quarn_xlsx::archive::Entry, std::string> file = std::unexpected(std::string());
    if (at) file = archive->open_entry(*at);
    if (file && budget > 0) {
      // The entry is open only if the index was found, so reading *at holds here. A part that
      // declares 1 MiB gets a limit of 1 MiB, and one with no declared size gets the read cap.
      const std::uint64_t limit = std::min({budget, kPartReadCap, archive->declared_size(*at).value_or(kPartReadCap)});
      answer = has_content(*file, sought, limit);
      // Charges the whole allowance, even if the scan stopped early. As the limit is never above
      // the budget, this cannot wrap below zero.
      budget -= limit;
    }
    cache.emplace(key, answer);
    return answer;
  };

  for (const std::string& n : names) {
    const auto rels = part_names::rels_source(part_names::stored_key(n));
    // Relationships of a part that the root does not lead to are left out, since they say nothing
    // about the document.
    if (!rels || !reached.contains(rels->source)) continue;
    auto text = read_zip_part(*archive, n);
    if (!text) continue;
    auto elements = xml_elements(*text);
    if (!elements) continue;
    for (const Element& el : *elements) {
      if (el.name != "Relationship") continue;
      const auto type = attr(el.attrs, "Type");
      if (!type) continue;
      const std::string_view kind = last_segment(*type);
      const std::string_view target = attr(el.attrs, "Target").value_or("");
      if (equal_ci(kind, "hyperlink") && target.starts_with('#')) continue;
      // A relationship without a target names nothing a save could keep.
      if (xml::trimmed(target).empty()) continue;
      // External relationships count without a content test, as there is no part to stream.
      if (const auto mode = attr(el.attrs, "TargetMode"); mode && equal_ci(*mode, "external")) {
        record(kind);
        continue;
      }
      const auto found = index.find(part_names::normalize(part_names::resolve(rels->folder, target)));
      // The missing-part test must come first, because the iterator can be read only when
      // something was found. It also spares the streaming.
      if (found == index.end() || content(*found->second, kind)) record(kind);
    }
  }
  return kinds;
}

// ---- document properties -------------------------------------------------------

namespace {

// An element's text, or its children's names and texts in order when it
// has any.
std::string flattened(const quarn_xlsx::xml::El& el) {
  // Children a with text 1 and b with text 2 give "a(1) b(2)". Text lying directly in an element
  // that has children is not included, and an empty child still shows as "a()".
  if (el.children.empty()) return std::string(xml::trimmed(el.text));
  std::string out;
  for (const auto& c : el.children) {
    if (!out.empty()) out += ' ';
    out += c.name + "(" + flattened(c) + ")";
  }
  return out;
}

}  // namespace

std::expected<std::map<std::string, std::string>, std::string> document_properties(std::string_view bytes) {
  auto archive = Archive::open(bytes);
  if (!archive) return std::unexpected(fmt::format("not a zip package: {}", archive.error()));
  std::map<std::string, std::string> props;
  auto rels = read_zip_part(*archive, "_rels/.rels");
  // Past the zip check nothing is an error: a missing or damaged part just adds no properties.
  if (!rels) return props;
  auto elements = xml_elements(*rels);
  if (!elements) return props;
  for (const Element& el : *elements) {
    if (el.name != "Relationship") continue;
    const std::string_view kind = last_segment(attr(el.attrs, "Type").value_or(""));
    if (!equal_ci(kind, "core-properties") && !equal_ci(kind, "extended-properties")) continue;
    const std::string target = part_names::resolve("", attr(el.attrs, "Target").value_or(""));
    auto text = read_zip_part(*archive, target);
    if (!text) continue;
    auto root = quarn_xlsx::xml::parse(*text);
    if (!root) continue;
    for (const auto& c : root->children)
      if (std::string value = flattened(c); !value.empty()) props.try_emplace(c.name, std::move(value));
  }
  return props;
}

// The result views string literals and not the package, so it may outlive bytes. The first
// override with one of the four types decides; Default entries are not consulted.
std::string_view flavour(std::string_view bytes) {
  auto archive = Archive::open(bytes);
  if (!archive) return {};
  auto types = read_zip_part(*archive, "[Content_Types].xml");
  if (!types) return {};
  auto elements = xml_elements(*types);
  if (!elements) return {};
  constexpr std::pair<std::string_view, std::string_view> kFlavours[] = {
      {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml", "xlsx"},
      {"application/vnd.ms-excel.sheet.macroEnabled.main+xml", "xlsm"},
      {"application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml", "xltx"},
      {"application/vnd.ms-excel.template.macroEnabled.main+xml", "xltm"}};
  for (const Element& el : *elements) {
    if (el.name != "Override") continue;
    const std::string_view type = attr(el.attrs, "ContentType").value_or("");
    for (const auto& [t, ext] : kFlavours)
      if (equal_ci(type, t)) return ext;
  }
  return {};
}

// ---- full calculation on load ------------------------------------------------------

bool full_calc_on_load(std::string_view bytes) {
  auto archive = Archive::open(bytes);
  if (!archive) return false;
  const std::vector<std::string> names = zip_names(*archive);
  // Compares lookup keys, so callers must pass a key and not a name as stored.
  auto find = [&](std::string_view key) -> const std::string* {
    for (const std::string& n : names)
      if (part_names::stored_key(n) == key) return &n;
    return nullptr;
  };
  // The usual place of the workbook part, used when the root relationships are missing or damaged
  // or name no target for it.
  std::string workbook = "xl/workbook.xml";
  if (const std::string* root = find("_rels/.rels")) {
    if (auto text = read_zip_part(*archive, *root)) {
      if (auto elements = xml_elements(*text)) {
        for (const Element& el : *elements) {
          if (el.name != "Relationship") continue;
          const auto type = attr(el.attrs, "Type");
          // Matching just the tail accepts both the transitional and the Strict type URI, which
          // differ before it.
          if (!type || !type->ends_with("/officeDocument")) continue;
          if (const auto target = attr(el.attrs, "Target")) workbook = part_names::resolve("", *target);
          break;
        }
      }
    }
  }
  // The target is turned into a lookup key first, since find compares nothing else.
  const std::string* part = find(part_names::normalize(workbook));
  if (part == nullptr) return false;
  auto text = read_zip_part(*archive, *part);
  if (!text) return false;
  auto elements = xml_elements(*text);
  if (!elements) return false;
  for (const Element& el : *elements) {
    if (el.name != "calcPr") continue;
    const auto v = attr(el.attrs, "fullCalcOnLoad");
    // Both spellings of a true XML boolean are accepted. An absent attribute or "0" leaves the
    // answer false.
    if (v && (*v == "1" || equal_ci(*v, "true"))) return true;
  }
  return false;
}

}  // namespace quarn_cli::check::package
