/*
 * Collects an import's warnings up to a cap and words the error that refuses a file. Both warn
 * overloads pass the same check before storing, while warn_front makes its own room.
 */
#include "xlsx/report.h"

#include <algorithm>

#include <fmt/format.h>

namespace quarn_xlsx {

bool ReadReport::accepts(std::string_view sentence) const {
  if (warnings_.size() >= kMaxWarnings) return false;
  return std::find(warnings_.begin(), warnings_.end(), sentence) == warnings_.end();
}

void ReadReport::warn(std::string_view sentence) {
  if (accepts(sentence)) warnings_.emplace_back(sentence);
}

void ReadReport::warn(std::string&& sentence) {
  if (accepts(sentence)) warnings_.push_back(std::move(sentence));
}

void ReadReport::warn_front(std::string sentence) {
  // An earlier copy is removed first, so a repeated sentence moves to the front instead of
  // appearing twice. If the list then exceeds the cap, its last warning is lost.
  auto it = std::find(warnings_.begin(), warnings_.end(), sentence);
  if (it != warnings_.end()) warnings_.erase(it);
  warnings_.insert(warnings_.begin(), std::move(sentence));
  if (warnings_.size() > kMaxWarnings) warnings_.pop_back();
}

void ReadReport::reword(std::size_t at, std::string sentence) {
  if (at < warnings_.size()) warnings_[at] = std::move(sentence);
}

std::string IoError::message() const {
  switch (kind_) {
    case Kind::Zip: return fmt::format("the file is not a valid zip package: {}", detail_);
    case Kind::Xml: return fmt::format("the file contains invalid XML: {}", detail_);
    case Kind::Invalid: return fmt::format("the file is not a valid spreadsheet: {}", detail_);
    case Kind::TooLarge: return fmt::format("the file is too large: {}", detail_);
  }
  return detail_;
}

}  // namespace quarn_xlsx
