#pragma once
// A worksheet's kept content while the worksheet is written: its kept parts
// go back into the package, and the worksheet writer learns the new ids of
// the kept printer settings, the kept elements to append with their ids
// renewed, and the kept VML drawing (alone, or merged with the notes one).

#include <optional>
#include <string>
#include <string_view>

#include "model/sheet.h"
#include "xlsx/write.h"

namespace quarn_xlsx::passthrough {

class SheetKept {
 public:
  // Stores the sheet's kept parts in `out` and adds its kept
  // relationships to `rels` (after the hyperlinks, before the drawing).
  static SheetKept write(const quarn_model::sheet::Sheet& sheet, quarn_xlsx::write::Rels& rels,
                         quarn_xlsx::write::Out& out);

  // The new relationship id for the worksheet's pageSetup element.
  std::optional<std::string> page_setup_id() const;
  // The kept legacyDrawingHF, picture, oleObjects and controls elements.
  std::string elements() const;
  // For a sheet without notes: stores the kept VML drawing and gives the
  // id for its legacyDrawing element.
  std::optional<std::string> lone_vml(quarn_xlsx::write::Rels& rels, quarn_xlsx::write::Out& out) const;
  // The notes drawing to store under `name`, merged with a kept drawing.
  std::string notes_vml(std::string vml, std::string_view name, quarn_xlsx::write::Out& out) const;
};

}  // namespace quarn_xlsx::passthrough
