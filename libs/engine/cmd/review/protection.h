#pragma once
// Sheet and workbook-structure protection. Passwords are only ever hashed
// (salted, iterated SHA-512): the text given is never stored, answered or
// put into a message, and a wrong one costs the same work as a right one.

#include <string_view>

#include "engine/command.h"
#include "model/features/password.h"

namespace quarn_engine::session {
struct DocState;
}

namespace quarn_engine::cmd::review::protection {

using quarn_model::PasswordHash;
using session::DocState;

// The one place a new protection hash is made: a fresh salt from what is
// protected (`context`: the sheet's name, "workbook", or sheet name, NUL and
// range title), the document's id and the system's random source.
Result<PasswordHash> new_password_hash(const DocState& doc, std::string_view context, std::string_view password);

// Nothing when the password matches the stored hash; else the refusal
// "The password you supplied is not correct." or the verifier's own text.
Result<void> check_password(const PasswordHash& stored, std::string_view password);

// The handlers of `review.protectSheet`, `review.unprotectSheet` and
// `review.protectWorkbook`.
Result<Json> protect_sheet(Session& session, const Json& params);
Result<Json> unprotect_sheet(Session& session, const Json& params);
Result<Json> protect_workbook(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::review::protection
