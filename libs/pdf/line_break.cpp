#include "pdf/line_break.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <memory>

namespace quarn_pdf::line_break {

namespace {

// One iterator a thread: making one loads the rules and dictionaries.
icu::BreakIterator* iterator() {
  thread_local std::unique_ptr<icu::BreakIterator> it = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createLineInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) made.reset();
    return made;
  }();
  return it.get();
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
  icu::BreakIterator* it = iterator();
  if (!it || text.size() > static_cast<std::size_t>(INT32_MAX)) return at_spaces(text);
  UErrorCode status = U_ZERO_ERROR;
  // Over the UTF-8 bytes themselves: boundaries come as byte offsets.
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (U_FAILURE(status)) return at_spaces(text);
  it->setText(ut, status);
  if (U_FAILURE(status)) {
    utext_close(ut);
    return at_spaces(text);
  }
  std::size_t start = 0;
  for (int32_t b = it->next(); b != icu::BreakIterator::DONE; b = it->next()) {
    const auto at = static_cast<std::size_t>(b);
    if (at <= start || at > text.size()) continue;
    out.push_back(text.substr(start, at - start));
    start = at;
  }
  if (start < text.size()) out.push_back(text.substr(start));
  // The iterator keeps a pointer to the text; leave it on an empty one.
  UText* empty = utext_openUTF8(nullptr, "", 0, &status);
  it->setText(empty, status);
  utext_close(ut);
  utext_close(empty);
  return out;
}

}  // namespace quarn_pdf::line_break
