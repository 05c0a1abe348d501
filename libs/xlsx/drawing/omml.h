#pragma once
// Office Math read from drawing parts: the LaTeX source of an equation text
// body (converted from its m:oMath), and the fingerprint of a text body that
// tells whether an equation written by us was edited elsewhere since.
//
//   if (auto tex = omml::equation_source(tx_body)) ...;   // "\frac{a}{b}"
//   omml::body_marker(tx_body);                            // "3f0c9a..." (16 digits)

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "xlsx/xml/xml.h"

namespace quarn_xlsx::omml {

// Office Math converted back is at most this long, and nests at most this
// deep.
inline constexpr std::size_t kMaxLatex = 4096;
inline constexpr std::size_t kMaxDepth = 64;

// The LaTeX of a text body that holds exactly one equation and no other
// text; none for anything else (or LaTeX the validator refuses).
std::optional<std::string> equation_source(const xml::El& body);
// The 64-bit FNV-1a hash of the body's characters, scripts and structure
// (never of its formatting) as 16 lower-case hex digits.
std::string body_marker(const xml::El& body);

// 0, 1 or 2 (two or more) m:oMath / m:oMathPara elements at most 8 levels
// below `element` (the element itself included).
int count_math(const xml::El& element, int depth);
// The first m:oMath or m:oMathPara, depth first, at most 8 levels down.
const xml::El* find_math(const xml::El& element);
// The properties that count for a kind of property element ("rPr": nor,
// sty, scr), in their fixed order.
std::span<const std::string_view> read_properties(std::string_view name);
// Whether a flag property is on: present, counting, and without m:val or
// with "1", "on" or "true".
bool on(const xml::El* properties, std::string_view property);
// The text of a run's t children.
std::string run_text(const xml::El& run);
// Whether a group character (m:groupChr's children) sits above its base.
bool group_char_is_over(const xml::El& group);

// Appends the LaTeX of a container's children (m:oMath, m:e, m:num, ...);
// false when it holds something without a LaTeX form, nests too deep or
// grows too long.
bool seq(const xml::El& container, std::string& out, std::size_t depth);
// The LaTeX delimiter of a begChr/sepChr/endChr value; `fallback` when absent.
std::string delim(std::optional<std::string_view> value, std::string_view fallback);

}  // namespace quarn_xlsx::omml
