// What a moved block takes along to another sheet: references without a
// sheet part name the sheet they came from, and Python code must still fit
// the file format once its references are rewritten.

#include <fmt/format.h>

#include <string>
#include <utility>

#include "engine/cmd/edit/paste_special.h"

namespace quarn_engine::cmd::edit::paste_special {

quarn_formula::Expr qualify_local(quarn_formula::Expr expr, const std::string& sheet) {
  using quarn_formula::Expr;
  return std::move(expr).map([&](Expr x) {
    if (!x.is(Expr::Kind::Ref) || !x.ref().sheet.is_local()) return x;
    quarn_formula::Reference r = x.ref();
    r.sheet = quarn_formula::SheetSel::one(sheet);
    return Expr::ref(std::move(r));
  });
}

Result<void> check_python_fits(const quarn_model::python::PyCode& code, std::string_view sheet, CellRef cell) {
  if (code.fits()) return {};
  return std::unexpected(EngineError::message(
      fmt::format("The edit would make the Python code in {}!{} longer than the file format's {}-character formula "
                  "limit, so nothing was changed. Shorten the code first.",
                  quarn_core::addr::quote_sheet(sheet), cell.a1(), quarn_model::python::kMaxFormulaChars)));
}

}  // namespace quarn_engine::cmd::edit::paste_special
