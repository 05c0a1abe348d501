/*
 * Builds the table rows that bind the spelling and thesaurus command ids to their handlers in
 * `proofing`. The two lookups are Kind::Query, adding a word is Recorded, and only the row that
 * rewrites cells is Undoable.
 */
#include "engine/cmd/spelling.h"

#include <string_view>

#include "engine/cmd/spelling/proofing.h"

namespace quarn_engine::cmd::spelling {

std::vector<CommandSpec> specs() {
  // Only the two lookups sit in this menu; the other two rows pass an empty path.
  const std::vector<std::string_view> proofing_menu{"Review", "Proofing"};
  return {
      row("review.spelling", "Spelling", proofing_menu, "F7", has_doc, Kind::Query,
          "{range?, sheet?} \u2192 misspelled words with cells and suggestions", proofing::spelling),
      row("review.addToDictionary", "Add to Dictionary", {}, {}, has_doc, Kind::Recorded, "{word}",
          proofing::add_word),
      row("review.changeSpelling", "Change", {}, {}, has_doc, Kind::Undoable, "{cell, word, to, all?: bool, sheet?}",
          proofing::change),
      row("review.thesaurus", "Thesaurus", proofing_menu, {}, has_doc, Kind::Query,
          "{word} \u2192 related words (words sharing the stem in the dictionary)", proofing::thesaurus),
  };
}

}  // namespace quarn_engine::cmd::spelling
