#pragma once
// A worksheet's kept content while the worksheet is written: its kept parts
// go back into the package, and the worksheet writer learns the new id of
// the kept printer settings, the kept elements to append with their ids
// renewed, and the kept VML drawing (alone, or merged with the notes one).

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "model/sheet.h"
#include "xlsx/passthrough/write.h"
#include "xlsx/parts/write_context.h"

namespace quarn_xlsx::passthrough {

class SheetKept {
 public:
  // Stores the sheet's kept parts in `out` and adds its kept
  // relationships to `rels`.
  static SheetKept write(const quarn_model::sheet::Sheet& sheet, quarn_xlsx::write::Rels& rels,
                         quarn_xlsx::write::Out& out);

  // The new relationship id for the worksheet's pageSetup element.
  std::optional<std::string> page_setup_id() const;
  // The kept drawing element (that of controls and objects), id renewed;
  // empty when there is none.
  std::string drawing() const;
  // The kept legacyDrawingHF, picture, oleObjects and controls elements,
  // in that order, ids renewed; one whose ids cannot all be renewed is
  // left out.
  std::string elements() const;
  // The kept customProperties element, which stands before the drawing.
  std::string custom_properties() const;
  // For a sheet without notes: stores the kept VML drawing and gives the
  // id for its legacyDrawing element.
  std::optional<std::string> lone_vml(quarn_xlsx::write::Rels& rels, quarn_xlsx::write::Out& out) const;
  // The notes drawing `vml` to store under `name`, merged with a kept
  // drawing (whose relationships are written for `name`).
  std::string notes_vml(std::string vml, std::string_view name, quarn_xlsx::write::Out& out) const;
  // Whether the kept drawing has relationships of its own (then the notes
  // add none).
  bool vml_has_rels() const { return kept_ && kept_->vml && !kept_->vml->rels.empty(); }

 private:
  // The kept elements of these names, in this order, ids renewed.
  std::string named(std::initializer_list<std::string_view> names) const;
  // The relationships part of a kept drawing stored under `name`.
  void write_vml_rels(std::span<const quarn_model::PreservedRel> rels, std::string_view name,
                      quarn_xlsx::write::Out& out) const;

  write::Names names_;
  write::Ids ids_;
  quarn_model::PreservedRef kept_;
};

}  // namespace quarn_xlsx::passthrough
