#pragma once
// Formatting runs inside cell texts (bold, colour, superscript, ... on a
// part of the text), kept from a package for writing it again. The model
// holds a cell's text as plain text; the runs ride beside it, tied to the
// very text block the cells read from the package hold. A cell that still
// holds that block has the text the runs were made for, wherever it has
// moved to; one whose text was set anew holds another block and is written
// plain. A plain cell costs nothing: only the few texts with runs are
// listed, by block.
//
// Like kept package content, the runs have no JSON form.

#include <memory>
#include <string>
#include <unordered_map>

#include "core/value.h"

namespace quarn_model::rich_text {

struct RichText {
  // The text as the cells hold it; holding it keeps the block alive, so
  // its address names it for as long as this record lives.
  quarn_core::Value text;
  // The "r" elements of the string item, each text in a "t", in the
  // spreadsheet namespace (no prefix); their texts make up `text`.
  std::string runs;
};

// Records by the address of their text block's bytes (rich_key).
using RichTextMap = std::unordered_map<const char*, RichText>;
// Null: no text has runs. Shared by every copy of a workbook.
using RichTexts = std::shared_ptr<const RichTextMap>;

// The key of a text value's block.
inline const char* rich_key(const quarn_core::Value& text) { return text.as_text().data(); }

// The runs made for exactly this text block, or null (also for a value
// that is not text).
inline const RichText* rich_of(const RichTexts& texts, const quarn_core::Value& v) {
  if (!texts || !v.is_text()) return nullptr;
  const auto it = texts->find(rich_key(v));
  return it != texts->end() && it->second.text.same_block(v) ? &it->second : nullptr;
}

}  // namespace quarn_model::rich_text

namespace quarn_model {
using rich_text::RichText;
using rich_text::RichTexts;
}  // namespace quarn_model
