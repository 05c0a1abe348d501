#pragma once
// Records of a decoded text: its characters read one at a time, and its
// fields split by a settled delimiter and quote. Internal to the CSV reader.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/addr.h"
#include "core/unicode.h"

namespace quarn_xlsx::csv {

inline constexpr std::uint32_t kMaxRows = quarn_core::addr::kMaxRows;
inline constexpr std::size_t kMaxCols = quarn_core::addr::kMaxCols;

// The next character of valid UTF-8 text at i; ASCII without decoding.
inline char32_t next_char(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  return quarn_core::unicode::decode(s, i);
}

// One record being read: each field a view into the text, or into the
// record's own characters for a field whose quotes had to be undone.
// Reading many records reuses the storage.
struct Record {
  std::vector<std::string_view> fields;
  std::size_t count = 0;  // fields held (at most kMaxCols)
  // The characters of the fields that are not slices of the text, and where
  // each such field lies in them (field, offset, length); a vector, so that
  // moving a record never moves the characters its views point at.
  std::vector<char> built;
  std::vector<std::array<std::size_t, 3>> built_at;

  void clear() {
    count = 0;
    built.clear();
    built_at.clear();
  }
  void push(std::string_view field) {
    if (count == fields.size()) fields.emplace_back();
    fields[count++] = field;
  }
  // Points the built fields at their characters, once no more are added.
  void settle() {
    for (const auto& [field, offset, length] : built_at) fields[field] = {built.data() + offset, length};
  }
  std::span<const std::string_view> view() const { return {fields.data(), count}; }
};

// A character as the UTF-8 bytes it stands for in the decoded text.
inline std::string utf8_of(char32_t c) {
  std::string out;
  quarn_core::unicode::append_utf8(out, c);
  return out;
}

// Reads records from valid UTF-8 text with a settled delimiter and quote.
// It looks at bytes: in valid UTF-8 the first byte of a character never
// occurs inside another, so finding it and comparing the rest finds the
// character.
class RecordReader {
 public:
  RecordReader(std::string_view text, char32_t delimiter, char32_t quote)
      : text_(text), delimiter_(utf8_of(delimiter)), quote_(utf8_of(quote)) {
    ends_field_[static_cast<unsigned char>(delimiter_.front())] = true;
    ends_field_[static_cast<unsigned char>('\n')] = true;
    ends_field_[static_cast<unsigned char>('\r')] = true;
  }

  // The next record, or false at the end of the text.
  bool next(Record& rec) {
    rec.clear();
    if (pos_ >= text_.size()) return false;
    std::size_t fields_seen = 0;  // including those past the grid
    for (;;) {
      std::string_view field;
      if (at(pos_, quote_)) {
        pos_ += quote_.size();
        field = quoted_field(rec);
      } else {
        const std::size_t end = plain_end(pos_);
        field = text_.substr(pos_, end - pos_);
        pos_ = end;
      }
      if (fields_seen < kMaxCols) {
        if (building_) rec.built_at.push_back({rec.count, built_from_, rec.built.size() - built_from_});
        rec.push(field);
      } else if (!field.empty()) {
        cut_fields_ = true;
      }
      building_ = false;
      ++fields_seen;
      // What ends the field; the delimiter is looked for first, so that a
      // line feed or carriage return chosen as delimiter only separates.
      if (pos_ >= text_.size()) break;
      if (at(pos_, delimiter_)) {
        pos_ += delimiter_.size();
        continue;
      }
      if (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ++pos_;
      ++pos_;
      break;
    }
    rec.settle();
    return true;
  }

  // Whether a record had a non-empty field past the last column.
  bool cut_fields() const { return cut_fields_; }
  // Where the next record starts; a reader may start at any record's start.
  std::size_t pos() const { return pos_; }
  void seek(std::size_t pos) { pos_ = pos; }

 private:
  bool at(std::size_t i, std::string_view what) const {
    // The separator and quote are nearly always one byte: compared in place.
    if (what.size() == 1) return i < text_.size() && text_[i] == what.front();
    return text_.compare(i, what.size(), what) == 0;
  }

  // Where a field without an opening quote ends: at the delimiter, a line
  // end or the end of the text; quotes inside it are plain characters.
  std::size_t plain_end(std::size_t i) const {
    for (; i < text_.size(); ++i)
      if (ends_field_[static_cast<unsigned char>(text_[i])] && (text_[i] == '\n' || text_[i] == '\r' || at(i, delimiter_)))
        return i;
    return i;
  }

  // The rest of a field after its opening quote: the quoted part, a doubled
  // quote standing for one, then whatever follows the closing quote up to
  // the field's end. An unclosed quote takes the rest of the text.
  std::string_view quoted_field(Record& rec) {
    std::size_t piece = pos_;  // the start of the characters not yet taken
    std::string_view field;
    for (;;) {
      const std::size_t q = text_.find(quote_, pos_);
      if (q == std::string_view::npos) {
        pos_ = text_.size();
        return take(rec, field, piece, pos_);
      }
      if (at(q + quote_.size(), quote_)) {
        // One quote of the two is kept.
        field = take(rec, field, piece, q + quote_.size());
        pos_ = q + 2 * quote_.size();
        piece = pos_;
        continue;
      }
      field = take(rec, field, piece, q);
      pos_ = q + quote_.size();
      break;
    }
    const std::size_t end = plain_end(pos_);
    field = take(rec, field, pos_, end);
    pos_ = end;
    return field;
  }

  // The field so far followed by text_[from, to): a view while the field is
  // one slice of the text, else built in the record.
  std::string_view take(Record& rec, std::string_view field, std::size_t from, std::size_t to) {
    const std::string_view more = text_.substr(from, to - from);
    if (more.empty()) return field;
    if (!building_ && (field.empty() || field.data() + field.size() == more.data()))
      return field.empty() ? more : std::string_view(field.data(), field.size() + more.size());
    if (!building_) {
      building_ = true;
      built_from_ = rec.built.size();
      rec.built.insert(rec.built.end(), field.begin(), field.end());
    }
    rec.built.insert(rec.built.end(), more.begin(), more.end());
    // Only a length: the characters may still move as more are added.
    return std::string_view(text_.data(), rec.built.size() - built_from_);
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string delimiter_;
  std::string quote_;
  std::array<bool, 256> ends_field_{};  // first bytes of what can end a field
  bool building_ = false;               // the current field is built in the record
  std::size_t built_from_ = 0;          // where in the record it starts
  bool cut_fields_ = false;
};

inline bool has_content(const Record& rec) {
  for (const std::string_view f : rec.view())
    if (!f.empty()) return true;
  return false;
}

}  // namespace quarn_xlsx::csv
