#pragma once
// The word list spelling and the thesaurus read: the system's word file,
// lower-cased, read once per process; and the checks over it. A list can
// also be made from text, so a machine without a word file is no special
// case.

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quarn_engine::cmd::spelling::words {

// The word files tried, the first readable one used.
inline constexpr std::array<std::string_view, 3> kSearchPaths{
    "/usr/share/dict/words", "/usr/share/dict/american-english", "/usr/share/dict/british-english"};
// Lines past this many are not read.
inline constexpr std::size_t kMaxLines = 2'000'000;

class WordList {
 public:
  WordList() = default;
  // One word per line (a carriage return before the line feed dropped),
  // trimmed and lower-cased; at most kMaxLines lines.
  static WordList from_text(std::string_view text);
  // The first file of `paths` that reads whole as UTF-8; empty when none.
  static WordList load_first(std::span<const std::string_view> paths);

  bool empty() const { return set_.empty(); }
  std::size_t size() const { return set_.size(); }
  // Exact membership of an already lower-cased word.
  bool contains(std::string_view word) const { return set_.contains(word); }
  // The words that begin with `prefix`, in byte order.
  std::span<const std::string_view> starting_with(std::string_view prefix) const;

 private:
  std::shared_ptr<const std::string> text_;  // the lower-cased words the views point into
  std::unordered_set<std::string_view> set_;
  std::vector<std::string_view> sorted_;
};

// The system word list, loaded from kSearchPaths on first use.
const WordList& dictionary();

// A word is correct when it, a session word (ASCII case aside), or its stem
// before a common ending is in the list.
bool is_correct(std::string_view word, const WordList& list, std::span<const std::string> added);
// Up to six words of the list one edit away, in byte order; the first
// letter upper-cased when the word's is.
std::vector<std::string> suggestions(std::string_view word, const WordList& list);
// Up to twenty words of the list sharing the word's stem, in byte order.
std::vector<std::string> related(std::string_view word, const WordList& list);

// The words of a cell text worth checking: runs of letters and
// apostrophes, apostrophes at their ends dropped, leaving out single
// letters, acronyms and words with letters beyond ASCII.
std::vector<std::string_view> checked_words(std::string_view text);
// The text with `word` replaced by `to` where it stands as a whole word
// (its neighbours, past any apostrophes, are no letters); only the first
// such place unless `all`. None when the word stands nowhere.
std::optional<std::string> replace_word(std::string_view text, std::string_view word, std::string_view to, bool all);

}  // namespace quarn_engine::cmd::spelling::words
