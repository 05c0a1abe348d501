#pragma once
// Commands over a PivotTable as a whole: refreshing one or all, pointing one
// at another source, and deleting one.

#include "engine/command.h"

namespace quarn_engine::cmd::pivot::layout {

// pivot.refresh → {records, range}.
Result<Json> refresh(Session& session, const Json& params);
// data.refreshAll → {refreshed, errors: [{pivot, error}]}.
Result<Json> refresh_all(Session& session, const Json& params);
// pivot.changeSource → {source, dropped, range}.
Result<Json> change_source(Session& session, const Json& params);
// pivot.delete → {}: the report cleared, the charts bound to it unbound.
Result<Json> delete_pivot(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::pivot::layout
