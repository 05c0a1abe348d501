#include "model/sheet_name.h"

#include <cstdint>

#include <fmt/format.h>

#include "core/addr.h"
#include "core/unicode.h"
#include "core/xml_text.h"
#include "model/workbook.h"

namespace quarn_model::sheet_name {

namespace {

namespace uc = quarn_core::unicode;

constexpr std::string_view kUnstorable = "A sheet name can't contain a character that a workbook file cannot store";

// The stem a numbered duplicate keeps, so that " (n)" still fits.
constexpr std::size_t kNumberedStem = 25;

}  // namespace

bool forbidden(char32_t c) { return quarn_core::addr::sheet_name_forbids(c); }

bool unstorable(char32_t c) { return quarn_core::xml_text::uncarriable(c); }

bool reserved(std::string_view name) { return uc::eq_ignore_ascii_case(name, "History"); }

bool has_forbidden(std::string_view text) {
  return text.find_first_of(quarn_core::addr::kSheetNameForbidden) != std::string_view::npos;
}

namespace {

// The message for the first character the file cannot store; ill-formed
// bytes count as the U+FFFD they decode to.
std::optional<std::string> unstorable_char(std::string_view name) {
  for (std::size_t i = 0; i < name.size();) {
    const char32_t c = uc::decode(name, i);
    if (unstorable(c)) return fmt::format("{} (U+{:04X})", kUnstorable, static_cast<std::uint32_t>(c));
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> unstorable_in(std::string_view name) {
  if (!uc::valid_utf8(name)) return std::string(kUnstorable);
  return unstorable_char(name);
}

std::optional<std::string> broken_rule(std::string_view name) {
  if (name.empty()) return std::string("A sheet name can't be blank.");
  if (uc::length(name) > kMaxChars) return std::string("A sheet name can't be longer than 31 characters.");
  if (has_forbidden(name)) return std::string("A sheet name can't contain any of these characters: : \\ / ? * [ ]");
  if (auto message = unstorable_char(name)) return message;
  if (name.front() == '\'' || name.back() == '\'')
    return std::string("A sheet name can't begin or end with an apostrophe.");
  if (reserved(name)) return std::string("\"History\" is a reserved name.");
  return std::nullopt;
}

std::string_view first_chars(std::string_view text, std::size_t count) { return uc::first_chars(text, count); }

std::string kept_chars(std::string_view text) {
  std::string storable;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = uc::decode(text, i);
    if (!unstorable(c)) uc::append_utf8(storable, c);
  }
  return quarn_core::addr::sheet_name_chars(storable);
}

Taken taken_in(const workbook::Workbook& workbook) {
  return [&workbook](std::string_view name) { return workbook.sheet_index(name).has_value(); };
}

std::string first_free(const Taken& taken) {
  for (std::uint64_t n = 1;; ++n) {
    std::string candidate = fmt::format("Sheet{}", n);
    if (!taken(candidate)) return candidate;
  }
}

namespace {

// A name's kept characters, or "Sheet{position + 1}" when nothing is left.
std::string base_name(std::string_view name, std::size_t position) {
  std::string base = kept_chars(name);
  if (uc::trim(base).empty()) base = fmt::format("Sheet{}", position + 1);
  return base;
}

// The first of "{stem} (n)", "{stem} (n + 1)" … that is not taken; `n` is
// left at that number.
std::string numbered(std::string_view stem, std::uint64_t& n, const Taken& taken) {
  for (;; ++n) {
    std::string candidate = fmt::format("{} ({})", stem, n);
    if (!taken(candidate)) return candidate;
  }
}

}  // namespace

std::string unique(std::string_view name, std::size_t position, const Taken& taken) {
  std::string base = base_name(name, position);
  if (!taken(base)) return base;
  std::uint64_t n = 2;
  return numbered(first_chars(base, kNumberedStem), n, taken);
}

bool Given::taken(std::string_view name) const { return names_.contains(uc::ascii_lower(name)); }

void Given::give(const std::string& name) { names_.insert(uc::ascii_lower(name)); }

std::string Given::unique(std::string_view name, std::size_t position) {
  std::string base = base_name(name, position);
  const Taken is_taken = [this](std::string_view n) { return taken(n); };
  if (!is_taken(base)) {
    give(base);
    return base;
  }
  // Names are only ever added, so a number found taken stays taken: the
  // search for a stem goes on where the last one stopped.
  const std::string_view stem = first_chars(base, kNumberedStem);
  std::uint64_t& n = next_number_.try_emplace(uc::ascii_lower(stem), 2).first->second;
  std::string out = numbered(stem, n, is_taken);
  give(out);
  ++n;
  return out;
}

std::string renamed_warning(std::string_view format) {
  return fmt::format("Some {} sheet names were shortened or renamed to valid, unique XLSX sheet names.", format);
}

}  // namespace quarn_model::sheet_name
