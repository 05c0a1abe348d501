/*
 * Drops the clipboard by document id, so a copy from another open document survives.
 */
#include "engine/clipboard.h"

namespace quarn_engine::clipboard {

void cancel_copy_mode(Session& session) {
  const DocState* doc = session.active_doc();
  if (doc != nullptr && session.clipboard && session.clipboard->doc == doc->id) session.clipboard.reset();
}

}  // namespace quarn_engine::clipboard
