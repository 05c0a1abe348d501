#include "engine/cmd/spelling.h"

namespace quarn_engine::cmd::spelling {

// Spelling and the thesaurus. A row whose body is not built yet refuses its
// command by name.
std::vector<CommandSpec> specs() {
  return {
      row("review.spelling", "Spelling", {"Review", "Proofing"}, "F7", has_doc, Kind::Query,
          "{range?, sheet?} \u2192 misspelled words with cells and suggestions", later<"review.spelling">),
      row("review.addToDictionary", "Add to Dictionary", {}, {}, has_doc, Kind::Recorded, "{word}",
          later<"review.addToDictionary">),
      row("review.changeSpelling", "Change", {}, {}, has_doc, Kind::Undoable, "{cell, word, to, all?: bool}",
          later<"review.changeSpelling">),
      row("review.thesaurus", "Thesaurus", {"Review", "Proofing"}, {}, has_doc, Kind::Query,
          "{word} \u2192 related words (words sharing the stem in the dictionary)", later<"review.thesaurus">),
  };
}

}  // namespace quarn_engine::cmd::spelling
