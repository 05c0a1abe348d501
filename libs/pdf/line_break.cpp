#include "pdf/line_break.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unicode/utext.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace quarn_pdf::line_break {

namespace {

// One iterator of each kind a thread: making one loads the rules and
// dictionaries.
icu::BreakIterator* iterator(bool lines) {
  const auto make = [](bool for_lines) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(
        for_lines ? icu::BreakIterator::createLineInstance(icu::Locale::getRoot(), status)
                  : icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) made.reset();
    return made;
  };
  thread_local std::unique_ptr<icu::BreakIterator> line = make(true), character = make(false);
  return lines ? line.get() : character.get();
}

// The boundaries the iterator finds in the text, past 0 and up to its end;
// none when the library cannot be used.
std::optional<std::vector<std::size_t>> boundaries(icu::BreakIterator* it, std::string_view text) {
  if (!it || text.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  // Over the UTF-8 bytes themselves: boundaries come as byte offsets.
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  it->setText(ut, status);
  std::optional<std::vector<std::size_t>> out;
  if (U_SUCCESS(status)) {
    out.emplace();
    for (int32_t b = it->next(); b != icu::BreakIterator::DONE; b = it->next())
      if (b > 0 && static_cast<std::size_t>(b) <= text.size() && (out->empty() || out->back() < static_cast<std::size_t>(b)))
        out->push_back(static_cast<std::size_t>(b));
  }
  // The iterator keeps a pointer to the text; leave it on an empty one.
  UText* empty = utext_openUTF8(nullptr, "", 0, &status);
  it->setText(empty, status);
  utext_close(ut);
  utext_close(empty);
  return out;
}

std::vector<std::string_view> at_spaces(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == ' ' && (i + 1 == text.size() || text[i + 1] != ' ')) {
      out.push_back(text.substr(start, i + 1 - start));
      start = i + 1;
    }
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

}  // namespace

std::vector<std::string_view> pieces(std::string_view text) {
  std::vector<std::string_view> out;
  if (text.empty()) return out;
  const auto found = boundaries(iterator(true), text);
  if (!found) return at_spaces(text);
  std::size_t start = 0;
  for (const std::size_t at : *found) {
    out.push_back(text.substr(start, at - start));
    start = at;
  }
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

std::vector<std::size_t> clusters(std::string_view text) {
  std::vector<std::size_t> out;
  if (text.empty()) return out;
  out.push_back(0);
  if (const auto found = boundaries(iterator(false), text)) {
    // A virama (Khmer's coeng too) joins the consonant after it into one
    // written cluster, though not into one grapheme.
    const auto after_virama = [&](std::size_t at) {
      std::size_t before = at - 1;
      while (before > 0 && (static_cast<unsigned char>(text[before]) & 0xC0) == 0x80) --before;
      UChar32 c = 0;
      auto i = static_cast<int32_t>(before);
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
      U8_NEXT(bytes, i, static_cast<int32_t>(text.size()), c);
      return c >= 0 && u_getCombiningClass(c) == 9;
    };
    for (const std::size_t at : *found)
      if (at < text.size() && !after_virama(at)) out.push_back(at);
    return out;
  }
  for (std::size_t i = 1; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) out.push_back(i);
  return out;
}

}  // namespace quarn_pdf::line_break
