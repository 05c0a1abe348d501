/*
 * Protects and unprotects a sheet, switches the protection of the workbook's structure, and makes
 * and checks the password hashes for both and for the edit ranges. Each handler reads the current
 * state and settles the password question before it opens a transaction, so a refusal changes
 * nothing. The transaction then only stores the finished result.
 */
#include "engine/cmd/review/protection.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "core/try.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::review::protection {

namespace {

using quarn_model::SheetProtection;

constexpr std::string_view kWrongPassword = "The password you supplied is not correct.";

// The supplied password: a string, else the empty one.
std::string password_param(const Json& params) { return params::str_param(params, "password").value_or(""); }

// A sheet's protection as the parameters ask for it; the selection flags
// keep what an open protection had.
SheetProtection permissions(const Json& params, const std::optional<SheetProtection>& current) {
  SheetProtection p;
  // A parameter that is absent takes the fallback. Only the two selection flags look at the
  // current protection, and they start as true on an unprotected sheet. The others start as false
  // on each call: protecting again without `sort` takes an earlier sort permission away.
  auto flag = [&](std::string_view key, bool fallback) { return params::bool_param(params, key).value_or(fallback); };
  p.select_locked = flag("selectLockedCells", current ? current->select_locked : true);
  p.select_unlocked = flag("selectUnlockedCells", current ? current->select_unlocked : true);
  p.format_cells = flag("formatCells", false);
  p.format_columns = flag("formatColumns", false);
  p.format_rows = flag("formatRows", false);
  p.insert_columns = flag("insertColumns", false);
  p.insert_rows = flag("insertRows", false);
  p.delete_columns = flag("deleteColumns", false);
  p.delete_rows = flag("deleteRows", false);
  p.sort = flag("sort", false);
  p.autofilter = flag("autofilter", false);
  return p;
}

}  // namespace

Result<PasswordHash> new_password_hash(const DocState& doc, std::string_view context, std::string_view password) {
  auto salt = quarn_model::password::new_salt(context, doc.id);
  // Without a salt the call ends here, so no hash is ever made from the password alone.
  if (!salt) return std::unexpected(EngineError::message(salt.error()));
  return PasswordHash::new_sha512(password, std::span<const std::uint8_t>(*salt));
}

Result<void> check_password(const PasswordHash& stored, std::string_view password) {
  // Two results are nested here: the outer one says whether the check could run at all, the inner
  // one whether the password matched. Each has its own message.
  auto same = stored.verify(password);
  if (!same) return std::unexpected(EngineError::message(same.error()));
  if (!*same) return std::unexpected(EngineError::message(std::string(kWrongPassword)));
  return {};
}

Result<Json> protect_sheet(Session& session, const Json& params) {
  auto index = params::target_sheet(session, params);
  QUARN_TRY(index);
  auto d = session.doc();
  QUARN_TRY(d);
  const auto* sheet = (*d)->workbook->sheet(*index);
  if (sheet == nullptr) return std::unexpected(EngineError::message("no such sheet"));
  // A sheet protected without a password may be protected again, which replaces its permissions.
  // With a password that would let a caller drop the old one without knowing it, so the sheet has
  // to be unprotected first.
  if (sheet->protection && sheet->protection->has_password())
    return std::unexpected(EngineError::message(
        "The sheet is protected with a password. Unprotect it first (Review \u203a Unprotect Sheet)."));
  SheetProtection next = permissions(params, sheet->protection);
  // With an absent or empty password `next.password` stays unset, and the sheet can later be
  // unprotected without one.
  if (auto password = params::str_param(params, "password"); password && !password->empty()) {
    auto hash = new_password_hash(**d, sheet->name, *password);
    QUARN_TRY(hash);
    next.password = std::move(*hash);
  }
  auto done = tx::edit_sheet(session, *index, [&](tx::Ctx&, tx::Sheet& s) -> Result<void> {
    s.protection = std::move(next);
    return {};
  });
  QUARN_TRY(done);
  return Json(nullptr);
}

Result<Json> unprotect_sheet(Session& session, const Json& params) {
  auto index = params::target_sheet(session, params);
  QUARN_TRY(index);
  auto d = session.doc();
  QUARN_TRY(d);
  const auto* sheet = (*d)->workbook->sheet(*index);
  if (sheet == nullptr) return std::unexpected(EngineError::message("no such sheet"));
  if (const auto& p = sheet->protection) {
    const std::string password = password_param(params);
    // A password can be stored in two forms. The salted hash decides when it is present, and the
    // older form is consulted only without it. With neither, the protection comes off whatever was
    // supplied.
    if (p->password) {
      if (auto ok = check_password(*p->password, password); !ok) return std::unexpected(ok.error());
    } else if (p->password_hash && !p->older_hash_matches(password)) {
      return std::unexpected(EngineError::message(std::string(kWrongPassword)));
    }
  }
  auto done = tx::edit_sheet(session, *index, [&](tx::Ctx&, tx::Sheet& s) -> Result<void> {
    s.protection.reset();
    return {};
  });
  QUARN_TRY(done);
  return Json(nullptr);
}

Result<Json> protect_workbook(Session& session, const Json& params) {
  auto d = session.doc();
  QUARN_TRY(d);
  const auto& wb = *(*d)->workbook;
  const bool current = wb.protected_structure;
  const auto given = params::bool_param(params, "on");
  // Without `on` the call toggles the current state.
  const bool wanted = given.value_or(!current);
  // Asking for the state that already holds answers at once, without a transaction. A password
  // sent along is then ignored, so this is no way to change the one in force.
  if (given && *given == current) return Json{{"on", current}};

  // Stays empty when protection is turned off or is turned on without a password. Storing it below
  // therefore also clears the old hash.
  std::optional<PasswordHash> stored;
  if (!wanted) {
    if (wb.structure_password)
      if (auto ok = check_password(*wb.structure_password, password_param(params)); !ok)
        return std::unexpected(ok.error());
  } else if (auto password = params::str_param(params, "password"); password && !password->empty()) {
    auto hash = new_password_hash(**d, "workbook", *password);
    QUARN_TRY(hash);
    stored = std::move(*hash);
  }
  auto done = tx::edit(session, [&](tx::Ctx& ctx) -> Result<void> {
    ctx.workbook.protected_structure = wanted;
    ctx.workbook.structure_password = std::move(stored);
    return {};
  });
  QUARN_TRY(done);
  return Json{{"on", wanted}};
}

}  // namespace quarn_engine::cmd::review::protection
