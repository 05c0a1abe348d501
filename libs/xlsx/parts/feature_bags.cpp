/*
 * Reads and writes the chain of bags that marks a cell format as a checkbox. On reading,
 * checkbox_complements runs first over the bag part, and xf_is_checkbox then looks up a format's
 * index in the flags it returned. On writing, checkbox_xf_ext and checkbox_part belong together,
 * since the index in one points into the list in the other.
 */
#include "xlsx/parts/feature_bags.h"

#include <fmt/format.h>

#include "core/unicode.h"

namespace quarn_xlsx::feature_bags {

namespace {

using Bags = std::vector<const xml::El*>;

// The bag a bagId element's trimmed text names, when it has that type.
const xml::El* linked_bag(const xml::El* id_el, const Bags& bags, std::string_view type) {
  // Null is accepted so that keyed_id's result can be passed in unchecked.
  if (id_el == nullptr) return nullptr;
  const auto n = xml::parse_u32(id_el->text);
  if (!n || *n >= bags.size()) return nullptr;
  // An id is the zero-based position among all the root's bags, whatever their types.
  const xml::El* bag = bags[*n];
  return bag->attr("type") == type ? bag : nullptr;
}

// The first bagId child whose "k" is `key`.
const xml::El* keyed_id(const xml::El& bag, std::string_view key) {
  for (const xml::El& id : bag.kids("bagId"))
    if (id.attr("k") == key) return &id;
  return nullptr;
}

}  // namespace

std::vector<bool> checkbox_complements(const xml::El& root) {
  const Bags bags = root.kids("bag").refs();
  const xml::El* complements = nullptr;
  for (const xml::El* b : bags) {
    if (b->attr("type") == "XFComplements") {
      complements = b;
      break;
    }
  }
  if (complements == nullptr) return {};
  const xml::El* mapped = nullptr;
  for (const xml::El& a : complements->kids("a")) {
    if (a.attr("k") == "MappedFeaturePropertyBags") {
      mapped = &a;
      break;
    }
  }
  if (mapped == nullptr) return {};
  std::vector<bool> flags;
  for (const xml::El& id : mapped->kids("bagId")) {
    if (flags.size() >= kMaxComplements) break;
    const xml::El* complement = linked_bag(&id, bags, "XFComplement");
    const xml::El* controls = complement ? linked_bag(keyed_id(*complement, "XFControls"), bags, "XFControls") : nullptr;
    const xml::El* box = controls ? linked_bag(keyed_id(*controls, "CellControl"), bags, "Checkbox") : nullptr;
    // A broken chain still pushes false, because formats refer to complements by position.
    flags.push_back(box != nullptr);
  }
  return flags;
}

bool xf_is_checkbox(const xml::El& xf, const std::vector<bool>& flags) {
  const xml::El* ext_list = xf.child("extLst");
  if (ext_list == nullptr) return false;
  for (const xml::El& ext : ext_list->kids("ext")) {
    const auto uri = ext.attr("uri");
    if (!uri || !quarn_core::unicode::eq_ignore_ascii_case(*uri, kExtUri)) continue;
    const xml::El* c = ext.child("xfComplement");
    if (c == nullptr) continue;
    const auto i = c->attr_u32("i");
    // An index past the flags means no checkbox here, and the search goes on to the next ext.
    if (i && *i < flags.size() && flags[*i]) return true;
  }
  return false;
}

// The xfpb prefix is declared on the ext itself, so the enclosing document need not declare it.
std::string checkbox_xf_ext() {
  return fmt::format("<extLst><ext uri=\"{}\" xmlns:xfpb=\"{}\"><xfpb:xfComplement i=\"0\"/></ext></extLst>", kExtUri,
                     kNamespace);
}

// The order of the bags matters: mapped entry 0 names bag 2, which names bag 1, which names bag 0,
// the Checkbox. A bag inserted in front would shift every id.
std::string checkbox_part() {
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<FeaturePropertyBags xmlns=\"{}\" "
      "count=\"4\"><bag type=\"Checkbox\"/><bag type=\"XFControls\"><bagId k=\"CellControl\">0</bagId></bag><bag "
      "type=\"XFComplement\"><bagId k=\"XFControls\">1</bagId></bag><bag type=\"XFComplements\"><a "
      "k=\"MappedFeaturePropertyBags\"><bagId>2</bagId></a></bag></FeaturePropertyBags>",
      kNamespace);
}

}  // namespace quarn_xlsx::feature_bags
