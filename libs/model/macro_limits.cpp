// The structural limits of a macro: lengths of its texts, the shape of ids
// and input names, how many of each list and how deep Repeat and If nest.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/addr.h"
#include "core/json.h"
#include "core/unicode.h"
#include "model/macro_record.h"

namespace quarn_model::macros {

namespace {

namespace uni = quarn_core::unicode;

constexpr std::uint32_t kFormat = 1;
constexpr std::size_t kNameChars = 255;
constexpr std::size_t kLongText = 4096;
constexpr std::size_t kShortcutChars = 64;
constexpr std::size_t kRefChars = 1024;
constexpr std::size_t kPermissions = 256;
constexpr std::size_t kInputs = 64;
// Counted over the whole macro: a Repeat or If counts as one step and so does each step inside it,
// enabled or not.
constexpr std::uint64_t kSteps = 10000;
constexpr std::size_t kDepth = 4;
// Upper end for an input's column types when the input sets no limit of its own or a larger one.
constexpr std::uint32_t kMaxCols = 16384;

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The loop has no increment because decode moves i past the character it reads.
bool has_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size();)
    if (is_control(uni::decode(text, i))) return true;
  return false;
}

// The byte size is tested first since a text never has more characters than bytes, which spares
// most short texts the count. With a max of 255, 200 two-byte characters are 400 bytes, so they
// are counted and then pass.
std::optional<std::string> too_long(std::string_view label, std::string_view text, std::size_t max) {
  if (text.size() > max && uni::length(text) > max) return fmt::format("{} can be at most {} characters long.", label, max);
  return std::nullopt;
}

// A Repeat or If in the macro's own list has depth 1, so the fifth one inside another is refused.
std::optional<std::string> nesting(std::size_t depth) {
  if (depth > kDepth) return fmt::format("Repeat and If steps can nest at most {} deep.", kDepth);
  return std::nullopt;
}

// Goes depth first and stops at the first broken rule. The counter is passed by reference, so
// nested lists add to one total; depth is the level that a Repeat or If found in this list would
// have.
std::optional<std::string> walk(const Steps& steps, std::size_t depth, std::uint64_t& counter) {
  for (const auto& step : steps) {
    if (++counter > kSteps) return fmt::format("A macro can have at most {} steps.", kSteps);
    // Only the length is checked, so a note may hold line breaks; the same goes for a Stop message
    // and the description.
    if (auto e = too_long("A step note", step.note, kLongText)) return e;
    std::optional<std::string> e;
    if (const auto* c = std::get_if<CommandStep>(&step.kind)) {
      e = check_id("A step's command", c->id);
    } else if (const auto* r = std::get_if<RepeatStep>(&step.kind)) {
      // Nesting must be tested before the recursive call, as it is what bounds the recursion. A
      // block that is too deep fails even with an empty body.
      if (!(e = check_text("A Repeat step's range", r->over, kRefChars)) && !(e = nesting(depth)))
        e = walk(r->body, depth + 1, counter);
    } else if (const auto* i = std::get_if<IfStep>(&step.kind)) {
      if (!(e = check_text("An If step's cell", i->cell, kRefChars))) {
        // The value is measured as JSON text, so quotes and escapes count: a plain string of 4095
        // characters becomes 4097 and is refused.
        if (uni::length(quarn_core::json::compact(i->value)) > kLongText)
          e = fmt::format("An If step's value can be at most {} characters long.", kLongText);
        else if (!(e = nesting(depth)) && !(e = walk(i->then_steps, depth + 1, counter)))
          e = walk(i->else_steps, depth + 1, counter);
      }
    } else if (const auto* s = std::get_if<StopStep>(&step.kind)) {
      e = too_long("A Stop message", s->message, kLongText);
    }
    if (e) return e;
  }
  return std::nullopt;
}

bool is_input_token(std::string_view name) {
  for (std::string_view t : {"Output", "Row", "Column", "Name"})
    if (uni::eq_ignore_ascii_case(name, t)) return true;
  return false;
}

// The first character must be a letter; later ones may also be digits or "_". The limit applies to
// characters, not bytes.
bool valid_input_name(std::string_view name) {
  if (name.empty()) return false;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < name.size(); ++chars) {
    const char32_t c = uni::decode(name, i);
    const bool ok = chars == 0 ? uni::is_alphabetic(c) : (uni::is_alphabetic(c) || uni::is_numeric(c) || c == U'_');
    if (!ok) return false;
  }
  return chars <= kNameChars;
}

std::optional<std::string> check_input(const Macro& m, std::size_t at) {
  const NamedInput& in = m.inputs[at];
  const std::string& n = in.name;
  if (!valid_input_name(n))
    return fmt::format("'{}' can't name an input: use letters, digits and _, starting with a letter.", n);
  if (is_input_token(n)) return fmt::format("'{}' is a token of its own and can't name an input.", n);
  if (quarn_core::RangeRef::parse(n)) return fmt::format("'{}' reads as a cell reference and can't name an input.", n);
  // Looks only at earlier inputs; as check_limits calls this for each index in turn, every pair is
  // compared once. Names differing only in ASCII case clash.
  for (std::size_t j = 0; j < at; ++j)
    if (uni::eq_ignore_ascii_case(m.inputs[j].name, n)) return fmt::format("Two inputs are called '{}'.", n);
  // A most of 0 means no upper limit, so {5, 0} passes while {5, 3} fails.
  for (auto [range, what] : {std::pair{&in.rows, "rows"}, std::pair{&in.cols, "columns"}})
    if ((*range)[1] != 0 && (*range)[1] < (*range)[0])
      return fmt::format("Input '{}' allows {} to {} {}: the least can't be more than the most.", n, (*range)[0],
                         (*range)[1], what);
  // The most may be 0 or 1 here, so the default {1, 0} of a NamedInput also counts as a single
  // cell.
  if (in.kind == InputKind::Cell &&
      !(in.rows[0] == 1 && in.rows[1] <= 1 && in.cols[0] == 1 && in.cols[1] <= 1 && !in.header && in.col_types.size() <= 1))
    return fmt::format("Input '{}' is a single cell: one row and one column, no header, at most one column type.", n);
  // Columns {1, 3} give a bound of 3; {1, 0} and {1, 20000} both give 16384.
  const std::uint32_t bound = in.cols[1] == 0 || in.cols[1] > kMaxCols ? kMaxCols : in.cols[1];
  if (in.col_types.size() > bound)
    return fmt::format("Input '{}' lists the types of {} columns, but has at most {}.", n, in.col_types.size(), bound);
  if (in.default_ref)
    return check_text(fmt::format("The default range of input '{}'", n), *in.default_ref, kRefChars);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> check_version(std::uint64_t v) {
  if (v <= kFormat) return std::nullopt;
  return fmt::format("This macro was made by a newer version of Quarn (macro format {}); this version reads format {}.", v,
                     kFormat);
}

std::optional<std::string> check_text(std::string_view label, std::string_view text, std::size_t max) {
  if (auto e = too_long(label, text, max)) return e;
  if (has_control(text)) return fmt::format("{} can't hold line breaks or other control characters.", label);
  return std::nullopt;
}

// Bytes can stand for characters here because anything outside ASCII fails the loop. An empty id
// is refused too.
std::optional<std::string> check_id(std::string_view label, std::string_view text) {
  bool ok = !text.empty() && text.size() <= 255;
  for (char c : text) ok = ok && (uni::is_ascii_alnum(c) || c == '.' || c == '_');
  if (ok) return std::nullopt;
  // The first 64 characters, never cutting one in half.
  std::size_t end = 0;
  for (std::size_t chars = 0; end < text.size() && chars < 64; ++chars) uni::decode(text, end);
  return fmt::format("{} must be a command id (letters, digits, . and _): '{}'", label, text.substr(0, end));
}

// The version goes first, so a macro of a newer format is reported as that and not by some limit
// it breaks.
std::optional<std::string> check_limits(const Macro& m) {
  if (auto e = check_version(m.v)) return e;
  const std::string_view name = uni::trim(m.name);
  if (name.empty()) return std::string("A macro needs a name.");
  if (too_long("", name, kNameChars)) return fmt::format("A macro name can be at most {} characters long.", kNameChars);
  if (has_control(name)) return std::string("A macro name can't hold line breaks or other control characters.");
  if (auto e = too_long("A macro description", m.description, kLongText)) return e;
  if (m.shortcut)
    if (auto e = check_text("A shortcut", *m.shortcut, kShortcutChars)) return e;
  if (m.output.anchor)
    if (auto e = check_text("The output anchor", *m.output.anchor, kRefChars)) return e;
  if (m.permissions.size() > kPermissions) return fmt::format("A macro can list at most {} permissions.", kPermissions);
  for (const auto& p : m.permissions)
    if (auto e = check_id("A permission", p)) return e;
  std::uint64_t counter = 0;
  if (auto e = walk(m.steps, 1, counter)) return e;
  // The count is checked before the loop, which keeps the pairwise name comparison to at most 2016
  // pairs.
  if (m.inputs.size() > kInputs) return fmt::format("A macro can declare at most {} inputs.", kInputs);
  for (std::size_t i = 0; i < m.inputs.size(); ++i)
    if (auto e = check_input(m, i)) return e;
  return std::nullopt;
}

}  // namespace quarn_model::macros
