/*
 * Handles worksheet XML as text, so that an element can be lifted out of one part and written into
 * another. each_root_child gathers the root's namespace declarations and then hands each child to
 * a visitor; push_fragment makes a self-standing fragment of such an element and those
 * declarations. map_rel_ids copies a fragment event by event and sends its tags through map_start,
 * which swaps the relationship ids. rel_ids_in runs that same pass only to gather the ids, so it
 * refuses whatever map_rel_ids refuses for damage or depth.
 */
#include "xlsx/parts/fragments.h"

#include <algorithm>

#include "core/unicode.h"
#include "xlsx/parts/write_context.h"
#include "xlsx/xml/xml.h"
#include "xml/reader.h"

namespace quarn_xlsx::passthrough::read {

namespace {

namespace uc = quarn_core::unicode;

// Elements open at once in map_rel_ids; an empty element inside 256 open ones is refused too.
constexpr std::size_t kMaxDepth = 256;
// The relationships namespace of strict-conformance files.
constexpr std::string_view kStrictRelNs = "http://purl.oclc.org/ooxml/officeDocument/relationships";

using xml::is_space;

// Both are views into the scanned text, with the value as written between its quotes, entities not
// decoded.
struct Attr {
  std::string_view name;
  std::string_view value;
};

// The attributes of a tag, strictly: name, "=", a quoted value; anything
// else fails.
std::optional<std::vector<Attr>> attrs_of(std::string_view s) {
  std::vector<Attr> out;
  std::size_t i = 0;
  const std::size_t n = s.size();
  for (;;) {
    while (i < n && is_space(s[i])) ++i;
    if (i >= n) return out;
    const std::size_t start = i;
    while (i < n && !is_space(s[i]) && s[i] != '=') ++i;
    // Reached when an "=" stands where a name should begin.
    if (i == start) return std::nullopt;
    const std::string_view name = s.substr(start, i - start);
    while (i < n && is_space(s[i])) ++i;
    if (i >= n || s[i] != '=') return std::nullopt;
    ++i;
    while (i < n && is_space(s[i])) ++i;
    if (i >= n || (s[i] != '"' && s[i] != '\'')) return std::nullopt;
    const char q = s[i];
    const std::size_t close = s.find(q, i + 1);
    if (close == std::string_view::npos) return std::nullopt;
    out.push_back({name, s.substr(i + 1, close - i - 1)});
    // No white space is required after the closing quote, so a="1"b="2" reads as two attributes.
    i = close + 1;
  }
}

}  // namespace

std::string self_contained(std::string_view source, const NsDecls& decls) {
  std::string text;
  if (source.empty()) return text;
  // Starts past the "<". The declarations go in right after the element name, so <a:b c="1"/>
  // becomes <a:b xmlns:a="..." c="1"/>.
  std::size_t name_end = 1;
  while (name_end < source.size() && !is_space(source[name_end]) && source[name_end] != '/' &&
         source[name_end] != '>')
    ++name_end;
  const std::string_view tag = source.substr(0, source.find('>'));
  std::string added;
  for (const auto& [prefix, uri] : decls) {
    const std::string attr = prefix.empty() ? std::string("xmlns") : "xmlns:" + prefix;
    // The "=" in the search keeps "xmlns" from matching "xmlns:r=". A prefix the tag declares
    // itself keeps its own URI, and a second declaration of it would be a duplicate attribute.
    if (tag.find(attr + "=") != std::string_view::npos) continue;
    // The URI is not escaped here; add_decls leaves out URIs with a double quote, which would end
    // the value early.
    added += " " + attr + "=\"" + uri + "\"";
  }
  text.reserve(source.size() + added.size());
  text.append(source.substr(0, name_end));
  text += added;
  text.append(source.substr(name_end));
  return text;
}

void push_fragment(Fragments& list, std::string_view source, std::string_view local, const NsDecls& decls) {
  std::string text = self_contained(source, decls);
  std::string name(local);
  // Only the name comes from inside the Choice; the text stored is still the whole
  // AlternateContent element.
  if (local == "AlternateContent") {
    auto el = xml::parse(text);
    if (!el) return;
    const xml::El* choice = el->child("Choice");
    if (!choice || choice->children.empty()) return;
    name = choice->children.front().name;
  }
  if (name != "picture" && name != "controls" && name != "oleObjects" && name != "legacyDrawingHF" &&
      name != "customProperties")
    return;
  for (const auto& f : list)
    if (f.first == name) return;
  list.emplace_back(std::move(name), std::move(text));
}

void add_decls(std::string_view attrs, bool default_ns, NsDecls& decls) {
  xml::AttrCursor cursor(attrs);
  for (xml::RawAttr a; cursor.next(a);) {
    const bool named = a.name.starts_with("xmlns:");
    if (!named && (!default_ns || a.name != "xmlns")) continue;
    const std::string_view prefix = named ? a.name.substr(6) : std::string_view();
    if (uc::valid_utf8(prefix) && uc::valid_utf8(a.value) && a.value.find('"') == std::string_view::npos)
      decls.emplace_back(prefix, a.value);
  }
}

bool each_root_child(std::string_view text, NsDecls& decls, bool default_ns, const ChildVisit& visit) {
  xml::Reader r(text);
  xml::Event ev{};
  for (;;) {
    // Skips whatever precedes the root element; a text without any root gives true and no visits.
    ev = r.next();
    if (ev == xml::Event::Error) return false;
    if (ev == xml::Event::Eof) return true;
    if (ev == xml::Event::Start || ev == xml::Event::Empty) break;
  }
  // Filled before the first visit, so a visitor can already use the declarations.
  add_decls(r.content(), default_ns, decls);
  if (ev == xml::Event::Empty) return true;
  for (;;) {
    ev = r.next();
    if (ev == xml::Event::Error) return false;
    // Each child is read to its own end below, so an End seen here closes the root, and what
    // follows the root is not read.
    if (ev == xml::Event::Eof || ev == xml::Event::End) return true;
    if (ev != xml::Event::Start && ev != xml::Event::Empty) continue;
    // Position, name and attributes are taken now because the skip below moves the reader on to
    // the child's end.
    const std::size_t start = r.offset();
    const std::string_view qname = r.name();
    const std::size_t colon = qname.find(':');
    const std::string_view local = colon == std::string_view::npos ? qname : qname.substr(colon + 1);
    const std::string_view attrs = r.content();
    const bool with_content = ev == xml::Event::Start;
    if (with_content) {
      // Empty elements leave the depth alone: <a><b/><c></c></a> goes 1, 2, 1, 0. A fault here
      // returns false, though earlier children have already been visited.
      for (std::size_t depth = 1; depth > 0;) {
        ev = r.next();
        if (ev == xml::Event::Error || ev == xml::Event::Eof) return false;
        if (ev == xml::Event::Start) ++depth;
        if (ev == xml::Event::End) --depth;
      }
    }
    visit(local, attrs, text.substr(start, r.end() - start), with_content);
  }
}

std::optional<std::string> rel_id_attr(std::string_view attrs) {
  xml::AttrCursor cursor(attrs);
  xml::RawAttr a;
  while (cursor.next(a)) {
    const std::size_t colon = a.name.find(':');
    // The prefix is not checked against a namespace as map_start does; a plain "id" is passed
    // over.
    if (colon == std::string_view::npos || a.name.substr(colon + 1) != "id") continue;
    if (!uc::valid_utf8(a.value)) return std::nullopt;
    return std::string(a.value);
  }
  return std::nullopt;
}

std::optional<std::string> map_start(std::string_view name, std::string_view attrs, bool empty,
                                     std::unordered_set<std::string>& prefixes, const IdMapping& map) {
  if (!uc::valid_utf8(name)) return std::nullopt;
  const auto list = attrs_of(attrs);
  if (!list) return std::nullopt;
  // A separate pass before writing, because a tag may use a prefix in an attribute that stands
  // before its declaration.
  for (const Attr& a : *list)
    if (a.name.starts_with("xmlns:") && (a.value == quarn_xlsx::write::kOfficeRelNs || a.value == kStrictRelNs))
      prefixes.emplace(a.name.substr(6));
  std::string out = "<";
  out += name;
  for (const Attr& a : *list) {
    out += ' ';
    out += a.name;
    out += "=\"";
    const std::size_t colon = a.name.find(':');
    if (!a.name.starts_with("xmlns") && colon != std::string_view::npos &&
        prefixes.contains(std::string(a.name.substr(0, colon)))) {
      if (!uc::valid_utf8(a.value)) return std::nullopt;
      auto id = map(a.value);
      if (!id) return std::nullopt;
      xml::push_esc_attr(out, *id);
    } else if (a.value.find('"') != std::string_view::npos) {
      // A value quoted with apostrophes that holds a double quote.
      for (char c : a.value) {
        if (c == '"')
          out += "&quot;";
        else
          out += c;
      }
    } else {
      // Copied as written, so existing entities are not escaped a second time.
      out += a.value;
    }
    out += '"';
  }
  out += empty ? "/>" : ">";
  return out;
}

std::optional<std::string> map_rel_ids(std::string_view text, const IdMapping& map) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  std::unordered_set<std::string> prefixes;
  std::size_t depth = 0;
  xml::Reader r(text);
  std::size_t pos = 0;
  for (;;) {
    const xml::Event ev = r.next();
    if (ev == xml::Event::Error) return std::nullopt;
    if (ev == xml::Event::Eof) break;
    // Copies any source text between the previous event and this one unchanged.
    out.append(text.substr(pos, r.offset() - pos));
    if (ev == xml::Event::Start || ev == xml::Event::Empty) {
      if (depth + 1 > kMaxDepth) return std::nullopt;
      if (ev == xml::Event::Start) ++depth;
      auto tag = map_start(r.name(), r.content(), ev == xml::Event::Empty, prefixes, map);
      if (!tag) return std::nullopt;
      out += *tag;
    } else {
      if (ev == xml::Event::End && depth > 0) --depth;
      out.append(text.substr(r.offset(), r.end() - r.offset()));
    }
    pos = r.end();
  }
  out.append(text.substr(pos));
  // Names and mapped ids were checked tag by tag, but copied text and other values were not, so
  // the whole result is checked once.
  if (!uc::valid_utf8(out)) return std::nullopt;
  return out;
}

std::optional<std::vector<std::string>> rel_ids_in(std::string_view text) {
  std::vector<std::string> ids;
  // Each id maps to itself and the rebuilt text is dropped; ids rId2, rId1, rId2 give rId2, rId1.
  const auto collected = map_rel_ids(text, [&](std::string_view id) -> std::optional<std::string> {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.emplace_back(id);
    return std::string(id);
  });
  if (!collected) return std::nullopt;
  return ids;
}

}  // namespace quarn_xlsx::passthrough::read
