#pragma once
// Page header and footer texts: the code language ("&L", "&C" and "&R" open
// the sections, "&P", "&N", ... are fields, "&&" is an ampersand) split into
// and joined from its three sections, readable field names turned into
// codes, and the command that edits a sheet's headers and footers.

#include <array>
#include <string>
#include <string_view>

#include "engine/command.h"

namespace quarn_engine::cmd::view::header_footer {

// Left, center and right.
using Sections = std::array<std::string, 3>;

// "&[Page]" → "&P" and the other field names (exact case); a lone final "&"
// becomes "&&". Reads the first 10,000 characters.
std::string fields_to_codes(std::string_view text);
// The three sections of a code text; text before any section code is the
// center. Font codes (&"Arial,Bold") stay whole; a final lone "&" is
// dropped. Reads the first 10,000 characters.
Sections split_header_footer(std::string_view text);
// "&L" left, "&C" center, "&R" right, each only when not empty.
std::string join_header_footer(const Sections& sections);

// pageLayout.headerFooter: the whole form (the six texts and four options)
// and, with `part` or `section`, one section of one text → the ten values.
Result<Json> header_footer(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::view::header_footer
