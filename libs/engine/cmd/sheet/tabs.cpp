#include "engine/cmd/sheet/tabs.h"

#include "engine/params.h"
#include "engine/session.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::sheet::tabs {

Result<Json> activate(Session& session, const Json& params) {
  auto index = params::target_sheet(session, params);
  if (!index) return std::unexpected(std::move(index.error()));
  auto doc = session.doc();
  if (!doc) return std::unexpected(std::move(doc.error()));
  DocState& d = **doc;
  d.wb_switch_sheet(*index);
  const auto* active = d.active();
  return Json{{"sheet", *index}, {"name", active ? active->name : std::string()}};
}

}  // namespace quarn_engine::cmd::sheet::tabs
