#include "xlsx/rebase.h"

namespace quarn_xlsx::rebase {

std::optional<Workbook> rebase_links(const Workbook& /*workbook*/, std::string_view /*target_dir*/) {
  // Links to other workbooks are kept only by the package reader, which
  // this build does not have yet: no workbook holds one, so none ever needs
  // a change.
  return std::nullopt;
}

}  // namespace quarn_xlsx::rebase
