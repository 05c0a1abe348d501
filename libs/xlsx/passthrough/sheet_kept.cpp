#include "xlsx/passthrough/sheet_kept.h"

namespace quarn_xlsx::passthrough {

// The model's kept-content handle of a sheet exposes no parts, fragments or
// drawing until the kept-content reader fills it, so a sheet has nothing
// kept: no part is stored and every answer is empty.
SheetKept SheetKept::write(const quarn_model::sheet::Sheet& /*sheet*/, quarn_xlsx::write::Rels& /*rels*/,
                           quarn_xlsx::write::Out& /*out*/) {
  return SheetKept{};
}

std::optional<std::string> SheetKept::page_setup_id() const { return std::nullopt; }

std::string SheetKept::elements() const { return {}; }

std::optional<std::string> SheetKept::lone_vml(quarn_xlsx::write::Rels& /*rels*/,
                                               quarn_xlsx::write::Out& /*out*/) const {
  return std::nullopt;
}

std::string SheetKept::notes_vml(std::string vml, std::string_view /*name*/, quarn_xlsx::write::Out& /*out*/) const {
  return vml;
}

}  // namespace quarn_xlsx::passthrough
