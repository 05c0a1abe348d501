#pragma once
// Kept XML fragments of a worksheet and the relationship ids inside them:
// a fragment is made self-contained with the namespace declarations of the
// part it came from, and its relationship ids are collected on reading and
// renewed on writing by rewriting its tags.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quarn_xlsx::passthrough::read {

// (prefix, namespace URI) of each "xmlns:" declaration of a part's root; an
// empty prefix stands for the default namespace.
using NsDecls = std::vector<std::pair<std::string, std::string>>;
// (element name, XML text), at most one per name.
using Fragments = std::vector<std::pair<std::string, std::string>>;
// A relationship id to its new id; none refuses the id.
using IdMapping = std::function<std::optional<std::string>(std::string_view)>;

// The element `source` with the declarations of `decls` its start tag
// lacks, so it means the same wherever it is put.
std::string self_contained(std::string_view source, const NsDecls& decls);

// Adds the namespace declarations of a start tag's attribute area (the
// default one too when `default_ns`) whose prefix and URI are UTF-8 and
// whose URI holds no double quote.
void add_decls(std::string_view attrs, bool default_ns, NsDecls& decls);

// (local name, attribute area, whole element text, whether it has content)
// of one child of a part's root.
using ChildVisit = std::function<void(std::string_view, std::string_view, std::string_view, bool)>;

// Visits the root's children in order, each skipped to its end, so a large
// child costs one pass of the tokenizer; `decls` gains the root's namespace
// declarations (the default one too when `default_ns`). False on an XML
// fault.
bool each_root_child(std::string_view text, NsDecls& decls, bool default_ns, const ChildVisit& visit);

// Adds the element `source` (local name `local`) with the declarations it
// lacks, under the name it is kept as: for "AlternateContent" the name of
// the first child of its first Choice. Only "picture", "controls",
// "oleObjects", "legacyDrawingHF" and "customProperties" are kept, the
// first of each name.
void push_fragment(Fragments& list, std::string_view source, std::string_view local, const NsDecls& decls);

// The raw value of the first prefixed attribute with the local name "id" in
// a start tag's attribute area; none when absent or not UTF-8.
std::optional<std::string> rel_id_attr(std::string_view attrs);

// The fragment with every relationship id (an attribute whose prefix is
// bound to a relationships namespace) passed through `map`, each tag
// rebuilt; none for damaged XML, nesting past 256 or a refused id.
std::optional<std::string> map_rel_ids(std::string_view xml, const IdMapping& map);

// One tag rebuilt: name, attributes as name="value" separated by single
// spaces, "/>" when `empty`. `prefixes` gains the relationship prefixes the
// tag declares.
std::optional<std::string> map_start(std::string_view name, std::string_view attrs, bool empty,
                                     std::unordered_set<std::string>& prefixes, const IdMapping& map);

// The ids a fragment refers to, in order of first use; none for damaged XML.
std::optional<std::vector<std::string>> rel_ids_in(std::string_view xml);

}  // namespace quarn_xlsx::passthrough::read
