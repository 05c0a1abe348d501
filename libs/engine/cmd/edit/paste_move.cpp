// What a moved block takes along to another sheet: references without a
// sheet part name the sheet they came from (Python code must still fit the
// file format once its references are rewritten: structure::check_python_fits).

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

}  // namespace quarn_engine::cmd::edit::paste_special
