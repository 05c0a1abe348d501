/*
 * Turns a request about a sheet's printed headers and footers into changed settings within one
 * transaction, and replies with the settings as they then stand. The sheet and the optional
 * one-section edit are resolved before the transaction opens, so a bad `part`, `section` or `page`
 * leaves the sheet untouched. Inside it the whole texts are written first, then the options, then
 * the section edit, which splits the stored text, swaps one part and joins it again. Incoming text
 * goes from field names to codes before it is stored.
 */
#include "engine/cmd/view/header_footer.h"

#include <cstddef>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/try.h"
#include "core/unicode.h"
#include "engine/params.h"
#include "engine/session_fwd.h"
#include "engine/transaction.h"
#include "model/features/page_setup.h"
#include "model/sheet.h"

namespace quarn_engine::cmd::view::header_footer {

namespace {

using quarn_model::features::PrintSettings;

constexpr std::size_t kReadLimit = 10'000;
// Applied after field names became codes, so "&[Page]" counts as the two characters of "&P", not
// as seven.
constexpr std::size_t kStoredLimit = 255;

// The closing bracket is part of each name, so "&[Page]" is no prefix of "&[Pages]" and the order
// of the rows does not matter.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kFields = {{
    {"&[Page]", "&P"},
    {"&[Pages]", "&N"},
    {"&[Date]", "&D"},
    {"&[Time]", "&T"},
    {"&[Path]", "&Z"},
    {"&[File]", "&F"},
    {"&[Tab]", "&A"},
    {"&[Picture]", "&G"},
}};

// The texts of the whole form: parameter key and field.
constexpr std::array<std::pair<std::string_view, std::string PrintSettings::*>, 6> kTexts = {{
    {"header", &PrintSettings::header},
    {"footer", &PrintSettings::footer},
    {"firstHeader", &PrintSettings::first_header},
    {"firstFooter", &PrintSettings::first_footer},
    {"evenHeader", &PrintSettings::even_header},
    {"evenFooter", &PrintSettings::even_footer},
}};
constexpr std::array<std::pair<std::string_view, bool PrintSettings::*>, 4> kOptions = {{
    {"differentFirst", &PrintSettings::different_first},
    {"differentOddEven", &PrintSettings::different_odd_even},
    {"scaleWithDoc", &PrintSettings::hf_scale_with_doc},
    {"alignWithMargins", &PrintSettings::hf_align_with_margins},
}};

// One section of one text, its new text already in codes.
struct SectionEdit {
  std::string PrintSettings::*field = &PrintSettings::header;
  // Index into Sections; the center stands when a request gives `part` without `section`.
  std::size_t section = 1;
  std::string text;
};

// "odd" and "all" both end at the last line: the plain header and footer fields serve them.
std::string PrintSettings::*field_of(std::string_view page, bool footer) {
  if (page == "even") return footer ? &PrintSettings::even_footer : &PrintSettings::even_header;
  if (page == "first") return footer ? &PrintSettings::first_footer : &PrintSettings::first_header;
  return footer ? &PrintSettings::footer : &PrintSettings::header;
}

constexpr std::string_view kId = "pageLayout.headerFooter";

// Yields an empty optional when neither `part` nor `section` is given, even if `page` or `text`
// is. A missing `text` becomes an empty one, which clears the section. For example part "footer",
// section "right" and text "&[Page]" give the footer field, section 2 and "&P".
Result<std::optional<SectionEdit>> section_edit(const Json& params) {
  const auto part = params::str_param(params, "part");
  const auto section = params::str_param(params, "section");
  if (!part && !section) return std::optional<SectionEdit>();
  if (part && *part != "header" && *part != "footer")
    return std::unexpected(bad(kId, fmt::format("`part` must be header or footer, not `{}`", *part)));
  SectionEdit edit;
  if (section) {
    if (*section == "left") edit.section = 0;
    else if (*section == "center" || *section == "centre") edit.section = 1;
    else if (*section == "right") edit.section = 2;
    else return std::unexpected(bad(kId, fmt::format("`section` must be left, center or right, not `{}`", *section)));
  }
  const std::string page = params::str_param(params, "page").value_or("odd");
  if (page != "odd" && page != "all" && page != "even" && page != "first")
    return std::unexpected(bad(kId, fmt::format("`page` must be odd, even or first, not `{}`", page)));
  // An empty optional never equals "footer", so a request with just `section` edits the header.
  edit.field = field_of(page, part == "footer");
  edit.text = fields_to_codes(params::str_param(params, "text").value_or(std::string()));
  return std::optional<SectionEdit>(std::move(edit));
}

Json result_of(const PrintSettings& p) {
  Json out = Json::object();
  for (const auto& [key, field] : kTexts) out[std::string(key)] = p.*field;
  for (const auto& [key, field] : kOptions) out[std::string(key)] = p.*field;
  return out;
}

}  // namespace

std::string fields_to_codes(std::string_view text) {
  const std::string_view s = quarn_core::unicode::first_chars(text, kReadLimit);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] != '&') {
      out += s[i++];
      continue;
    }
    if (i + 1 == s.size()) {
      out += "&&";
      break;
    }
    // The pair is copied as a unit so that its second "&" cannot open a field: "&&[Page]" stays as
    // it is.
    if (s[i + 1] == '&') {
      out += "&&";
      i += 2;
      continue;
    }
    bool field = false;
    for (const auto& [name, code] : kFields)
      if (s.substr(i).starts_with(name)) {
        out += code;
        i += name.size();
        field = true;
        break;
      }
    // Only the "&" is copied here, and what follows is read as plain text. Codes such as "&L" and
    // unknown names such as "&[page]" therefore pass through unchanged.
    if (!field) out += s[i++];
  }
  return out;
}

// Walks the text once, with `at` naming the section that receives the next characters.
// "&LDraft&CPage &P&R&D" gives "Draft", "Page &P" and "&D". A section opened twice is appended to,
// so "&La&Cb&Lc" leaves "ac" on the left.
Sections split_header_footer(std::string_view text) {
  const std::string_view s = quarn_core::unicode::first_chars(text, kReadLimit);
  Sections out;
  std::size_t at = 1;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] != '&') {
      out[at] += s[i++];
      continue;
    }
    if (i + 1 == s.size()) break;
    const char next = quarn_core::unicode::ascii_lower(s[i + 1]);
    if (next == 'l' || next == 'c' || next == 'r') {
      at = next == 'l' ? 0 : next == 'c' ? 1 : 2;
      i += 2;
    } else if (s[i + 1] == '"') {
      // The quoted run is skipped as a whole, so an "&" inside it cannot switch sections. Without
      // a closing quote the rest of the text belongs to the run.
      const std::size_t close = s.find('"', i + 2);
      const std::size_t end = close == std::string_view::npos ? s.size() : close + 1;
      out[at] += s.substr(i, end - i);
      i = end;
    } else {
      // Taking both characters keeps "&&L" as an ampersand and a letter; a step of one would read
      // "&L" as a section code.
      out[at] += s.substr(i, 2);
      i += 2;
    }
  }
  return out;
}

// Does not always give back the text that was split: "Hello" has no section code, lands in the
// center and returns as "&CHello".
std::string join_header_footer(const Sections& sections) {
  static constexpr std::array<std::string_view, 3> kCodes = {"&L", "&C", "&R"};
  std::string out;
  for (std::size_t i = 0; i < sections.size(); ++i)
    if (!sections[i].empty()) {
      out += kCodes[i];
      out += sections[i];
    }
  return out;
}

Result<Json> header_footer(Session& session, const Json& params) {
  auto sheet = params::target_sheet(session, params);
  QUARN_TRY(sheet);
  auto edit = section_edit(params);
  QUARN_TRY(edit);
  Json result;
  auto done = tx::edit_sheet(session, *sheet, [&](tx::Ctx&, tx::Sheet& target) -> Result<void> {
    PrintSettings& p = target.print;
    // Field names ("&[Page]") are taken here as in one section's text.
    for (const auto& [key, field] : kTexts)
      if (const auto text = params::str_param(params, key))
        p.*field = std::string(quarn_core::unicode::first_chars(fields_to_codes(*text), kStoredLimit));
    for (const auto& [key, field] : kOptions)
      if (const auto on = params::bool_param(params, key)) p.*field = *on;
    // Comes after the whole texts, so one request can do both: header "&LA" with section "right"
    // and text "B" ends as "&LA&RB". `*edit` here tests the optional; the error case was returned
    // earlier.
    if (*edit) {
      std::string& text = p.*((*edit)->field);
      Sections sections = split_header_footer(text);
      // Moves the text out of `edit`, so this lambda can supply it for one run only.
      sections[(*edit)->section] = std::move((*edit)->text);
      text = std::string(quarn_core::unicode::first_chars(join_header_footer(sections), kStoredLimit));
    }
    result = result_of(p);
    return {};
  });
  QUARN_TRY(done);
  return result;
}

}  // namespace quarn_engine::cmd::view::header_footer
