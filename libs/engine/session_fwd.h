#pragma once
// The session's names for a header that only passes a session or a
// document along (by reference or pointer): include engine/session.h where
// their members are used.

namespace quarn_engine::session {
class Session;
struct DocState;
struct CellBlock;
}  // namespace quarn_engine::session

namespace quarn_engine {
using session::DocState;
using session::Session;
}  // namespace quarn_engine
