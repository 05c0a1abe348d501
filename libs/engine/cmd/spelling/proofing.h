#pragma once
// The proofing commands: spelling over a sheet range, the session's added
// words, correcting a word, and related words.

#include "engine/cmd/spelling/words.h"
#include "engine/command.h"

namespace quarn_engine::cmd::spelling::proofing {

// Checking stops once more than this many issues are found.
inline constexpr std::size_t kMaxIssues = 499;

// `review.spelling` against the system word list → {issues: [{cell, word,
// suggestions}], done}; `check` is the same against any list.
Result<Json> spelling(Session& session, const Json& params);
Result<Json> check(Session& session, const Json& params, const words::WordList& list);
// `review.addToDictionary` {word}.
Result<Json> add_word(Session& session, const Json& params);
// `review.changeSpelling` {cell, word, to, all?}.
Result<Json> change(Session& session, const Json& params);
// `review.thesaurus` {word} → related words.
Result<Json> thesaurus(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::spelling::proofing
