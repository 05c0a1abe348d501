#include "model/style/style.h"

#include <algorithm>

namespace quarn_model::style {

namespace {
const std::shared_ptr<const std::string>& general_code() {
  static const auto code = std::make_shared<const std::string>("General");
  return code;
}
}  // namespace

NumFmt::NumFmt() : code_(general_code()) {}

NumFmt::NumFmt(std::string_view code) : code_(std::make_shared<const std::string>(code)) {}

bool equal_same_length(const std::vector<Style>& a, const std::vector<Style>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

const Style& default_style() {
  static const Style style;
  return style;
}

StyleTable::StyleTable() : StyleTable(with_default(Style{})) {}

StyleTable StyleTable::with_default(Style style) {
  StyleTable t(FromList{}, {});
  t.intern(std::move(style));
  return t;
}

StyleTable StyleTable::from_list(std::vector<Style> styles) {
  return StyleTable(FromList{}, std::move(styles));
}

StyleTable StyleTable::with_formats(std::vector<Style> styles) {
  StyleTable t(FromList{}, std::move(styles));
  t.index_.reserve(t.styles_.size());
  for (std::size_t i = 0; i < t.styles_.size(); ++i) t.index_.try_emplace(t.styles_[i], static_cast<StyleId>(i));
  return t;
}

const Style& StyleTable::get(StyleId id) const {
  if (id < styles_.size()) return styles_[id];
  if (!styles_.empty()) return styles_.front();
  return default_style();
}

StyleId StyleTable::intern(Style style) {
  if (index_.empty() && !styles_.empty()) rebuild_index();
  if (auto it = index_.find(style); it != index_.end()) return it->second;
  // Ids are 32-bit. No workbook comes near that many formats; should one,
  // the format is not added (an id that wrapped around would name another
  // format) and it reads as format 0.
  if (styles_.size() > 0xFFFFFFFFu) return 0;
  const auto id = static_cast<StyleId>(styles_.size());
  index_.emplace(style, id);
  styles_.push_back(std::move(style));
  return id;
}

void StyleTable::rebuild_index() {
  Index index;
  index.reserve(styles_.size());
  for (std::size_t i = 0; i < styles_.size(); ++i) {
    // Equal formats held twice (only a document read from JSON can) map to
    // the later position.
    index.insert_or_assign(styles_[i], static_cast<StyleId>(i));
  }
  index_ = std::move(index);
}

bool operator==(const StyleTable& a, const StyleTable& b) {
  return equal_same_length(a.styles_, b.styles_) && a.index_ == b.index_;
}

}  // namespace quarn_model::style
