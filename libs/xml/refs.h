#pragma once
// References of XML text (what stands between "&" and ";"): numeric
// character references and the five predefined entities, and a text with
// them resolved.

#include <optional>
#include <string>
#include <string_view>

namespace quarn_xml {

// The character of a numeric reference ("#65", "#x42"); none for a
// malformed, zero, surrogate or out-of-range one.
std::optional<char32_t> char_ref(std::string_view body);
// The character of one of the five predefined entities ("lt", "amp", ...).
std::optional<char> predefined(std::string_view name);
// The text with each reference it holds resolved; one that is neither
// (an unknown entity, a bare "&") stays as written.
std::string decoded(std::string_view text);

}  // namespace quarn_xml
