/*
 * Puts a worksheet's kept parts back into the package and hands out the kept elements with
 * relationship ids that fit the new file. SheetKept::write comes first: it stores the parts, adds
 * the relationships and fills the name and id maps that the other methods look things up in. A
 * sheet without a kept record gives an object whose methods return nothing, or the notes drawing
 * unchanged.
 */
#include "xlsx/passthrough/sheet_kept.h"

#include <unordered_set>

#include "core/unicode.h"
#include "xlsx/drawing/drawing.h"
#include "xlsx/container/package.h"
#include "xlsx/passthrough/kinds.h"
#include "xlsx/passthrough/vml.h"

namespace quarn_xlsx::passthrough {

SheetKept SheetKept::write(const quarn_model::sheet::Sheet& sheet, quarn_xlsx::write::Rels& rels,
                           quarn_xlsx::write::Out& out) {
  SheetKept k;
  if (!sheet.preserved) return k;
  k.kept_ = sheet.preserved;
  // The kept drawing of controls and objects gives way to the one written
  // for the sheet's own objects (a sheet has one drawing).
  std::unordered_set<std::string> dropped;
  if (drawing::has_objects(sheet))
    for (const auto& r : k.kept_->rels)
      if (is_kind(r, {"drawing"})) dropped.insert(r.id);
  if (dropped.empty()) {
    // The parts go first because attaching needs the names they were stored under.
    k.names_ = write::write_parts(out, k.kept_->parts);
    k.ids_ = write::attach(rels, k.kept_->rels, k.names_);
  } else {
    const write::Remaining rest = write::without(*k.kept_, dropped);
    // A dropped drawing relationship is not attached, so drawing() finds no new id for its element
    // and returns empty.
    k.names_ = write::write_parts(out, rest.parts);
    k.ids_ = write::attach(rels, rest.rels, k.names_);
  }
  return k;
}

std::optional<std::string> SheetKept::page_setup_id() const {
  if (!kept_) return std::nullopt;
  for (const auto& e : kept_->elements) {
    if (e.name != "pageSetup") continue;
    // For pageSetup the kept `xml` is the old relationship id itself, not markup, so it is looked
    // up directly.
    const auto it = ids_.find(e.xml);
    if (it == ids_.end()) return std::nullopt;
    return it->second;
  }
  return std::nullopt;
}

std::string SheetKept::drawing() const {
  if (!kept_) return {};
  for (const auto& e : kept_->elements)
    if (e.name == "drawing")
      if (auto x = write::remap(e.xml, ids_)) return *x;
  return {};
}

std::string SheetKept::named(std::initializer_list<std::string_view> names) const {
  std::string out;
  if (!kept_) return out;
  // Looping over the names on the outside makes the output follow the order asked for, whatever
  // order the elements were kept in.
  for (std::string_view name : names)
    for (const auto& e : kept_->elements)
      if (e.name == name)
        if (auto x = write::remap(e.xml, ids_)) out += *x;
  return out;
}

std::string SheetKept::elements() const { return named({"legacyDrawingHF", "picture", "oleObjects", "controls"}); }

std::string SheetKept::custom_properties() const { return named({"customProperties"}); }

void SheetKept::write_vml_rels(std::span<const quarn_model::PreservedRel> rels, std::string_view name,
                               quarn_xlsx::write::Out& out) const {
  if (rels.empty()) return;
  out.part(package::rels_name(name), std::nullopt, write::part_rels_xml(rels, names_));
}

std::optional<std::string> SheetKept::lone_vml(quarn_xlsx::write::Rels& rels, quarn_xlsx::write::Out& out) const {
  if (!kept_ || !kept_->vml) return std::nullopt;
  const auto& vml = *kept_->vml;
  // The claimed name may differ from the kept one, so the part, its relationships and the returned
  // id all use the claimed name.
  std::string name = out.kept.claim(vml.name);
  out.part(name, kVmlType, std::string(vml.bytes()));
  write_vml_rels(vml.rels, name, out);
  return rels.add("vmlDrawing", package::uri(name));
}

std::string SheetKept::notes_vml(std::string vml, std::string_view name, quarn_xlsx::write::Out& out) const {
  if (!kept_ || !kept_->vml) return vml;
  // Just the relationships are stored here; the caller stores the merged text under the same
  // `name`.
  write_vml_rels(kept_->vml->rels, name, out);
  return read::merge_vml(quarn_core::unicode::to_valid_utf8(kept_->vml->bytes()), vml);
}

}  // namespace quarn_xlsx::passthrough
