/*
 * Loads a word file into a searchable list and answers the questions the proofing commands ask of
 * it. The text is lower-cased into one shared buffer, and both the hash set (membership) and the
 * sorted vector (prefix search) hold views into that buffer. Cell text is cut by checked_words,
 * judged by is_correct and, if wrong, given to suggestions, while replace_word applies a
 * correction. Lookups expect lower-cased words, so each function that takes a user's word lowers
 * it before asking the list.
 */
#include "engine/cmd/spelling/words.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "core/unicode.h"

namespace quarn_engine::cmd::spelling::words {

namespace {

namespace uni = quarn_core::unicode;

// Word files are a few MiB; anything far larger is not one.
constexpr std::size_t kMaxFileBytes = 256u << 20;
// Suggestions put in only these letters, so an apostrophe appears in one only if the misspelled
// word already had it.
constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz";
constexpr std::array<std::string_view, 8> kSuffixes{"s", "es", "ed", "ing", "ly", "er", "ers", "'s"};
constexpr std::size_t kMaxSuggestions = 6;
constexpr std::size_t kMaxSuggestedLength = 64;
constexpr std::size_t kMaxRelated = 20;

// The whole file when it is a regular file that can be read; a FIFO or a
// device never blocks the open.
std::optional<std::string> read_whole(std::string_view path) {
  const std::string c_path(path);
  // O_NOCTTY keeps a terminal device from becoming the controlling terminal, and O_CLOEXEC keeps
  // the descriptor from passing to programs started meanwhile.
  const int fd = ::open(c_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat st {};
  // The size is checked before the buffer is allocated, and the fstat is made on the open
  // descriptor, so the file tested is the file read.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= kMaxFileBytes) {
    std::string text;
    text.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    bool failed = false;
    // A read may return fewer bytes than asked or be interrupted by a signal, so it repeats until
    // the size from fstat is filled. A file that has shrunk ends the loop with n == 0, which is no
    // failure; the text is cut to what arrived.
    while (got < text.size()) {
      const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        failed = n < 0;
        break;
      }
      got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    if (!failed) out = std::move(text);
  }
  ::close(fd);
  return out;
}

// Letters beyond ASCII count here although checked_words later drops words that hold them: "café"
// is then one run that is left out, where otherwise "caf" would be reported.
bool is_word_char(char32_t c) {
  if (c < 0x80) return uni::is_ascii_alpha(static_cast<char>(c)) || c == '\'';
  return c >= 0xAA && uni::is_alphabetic(c);
}

// `decode` moves `i` past the character it reads, which is what advances the loop.
std::u32string decoded(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) out.push_back(uni::decode(s, i));
  return out;
}

std::string encoded(std::u32string_view s) {
  std::string out;
  for (const char32_t c : s) uni::append_utf8(out, c);
  return out;
}

// Tries the word without each common ending, both bare and with an "e" put back: "making" gives
// "mak", then "make". Every ending is tried, since a first match can mislead: "boxes" without "s"
// is "boxe", and only "es" leads to "box". Stems of one or two bytes are passed over because they
// would let through too many short strings.
bool stem_known(std::string_view lower, const WordList& list) {
  for (const std::string_view suffix : kSuffixes) {
    if (!lower.ends_with(suffix)) continue;
    const std::string_view stem = lower.substr(0, lower.size() - suffix.size());
    if (stem.size() <= 2) continue;
    if (list.contains(stem) || list.contains(std::string(stem) + 'e')) return true;
  }
  // Reached once the plain endings have failed: "parties" becomes "part" + "y" only through this
  // rule.
  if (lower.ends_with("ies"))
    return list.contains(std::string(lower.substr(0, lower.size() - 3)) + 'y');
  return false;
}

}  // namespace

WordList WordList::from_text(std::string_view text) {
  WordList out;
  // Held by shared_ptr so the string object keeps its address: copying or moving a WordList shares
  // the same text and the views in it stay valid. A string member would break them on a copy.
  auto buffer = std::make_shared<std::string>();
  buffer->reserve(text.size());
  // Offsets first: the buffer may move while it grows.
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  std::size_t lines = 0;
  for (std::size_t at = 0; at <= text.size() && lines < kMaxLines; ++lines) {
    std::size_t end = text.find('\n', at);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string lower = uni::lower(uni::trim(line));
    spans.emplace_back(buffer->size(), lower.size());
    buffer->append(lower);
    if (last) break;
    at = end + 1;
  }
  // Views are taken only now that the buffer has stopped growing; nothing may be appended after
  // this.
  const std::string_view all = *buffer;
  out.set_.reserve(spans.size());
  for (const auto& [from, size] : spans) out.set_.insert(all.substr(from, size));
  // Filled from the set, so a word listed twice, or in two cases, appears once. The set has no
  // order, hence the sort, which starting_with depends on.
  out.sorted_.assign(out.set_.begin(), out.set_.end());
  std::sort(out.sorted_.begin(), out.sorted_.end());
  out.text_ = std::move(buffer);
  return out;
}

WordList WordList::load_first(std::span<const std::string_view> paths) {
  for (const std::string_view path : paths) {
    auto text = read_whole(path);
    // A file that is not valid UTF-8 is passed over like an unreadable one, and the next path is
    // tried.
    if (text && uni::valid_utf8(*text)) return from_text(*text);
  }
  return WordList();
}

std::span<const std::string_view> WordList::starting_with(std::string_view prefix) const {
  // In byte order the words with a common prefix stand together, starting at the first word not
  // less than the prefix, so a walk from there finds them all. The span points into this list and
  // must not outlive it.
  const auto first = std::lower_bound(sorted_.begin(), sorted_.end(), prefix);
  auto last = first;
  while (last != sorted_.end() && last->starts_with(prefix)) ++last;
  return {first, last};
}

const WordList& dictionary() {
  // Initialised once, even under concurrent first calls. An empty result is kept too, so a word
  // file installed later is not seen until the process restarts.
  static const WordList list = WordList::load_first(kSearchPaths);
  return list;
}

// The views returned point into `text`, which must outlive them.
std::vector<std::string_view> checked_words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t from = i;
    char32_t c = uni::decode(text, i);
    if (!is_word_char(c)) continue;
    std::size_t end = i;
    while (i < text.size()) {
      std::size_t next = i;
      // Decoding advances a copy of the index, so the character that ends the run is not taken
      // into the word.
      if (!is_word_char(uni::decode(text, next))) break;
      i = next;
      end = i;
    }
    std::string_view word = text.substr(from, end - from);
    while (word.starts_with('\'')) word.remove_prefix(1);
    while (word.ends_with('\'')) word.remove_suffix(1);
    std::size_t chars = 0;
    bool ascii = true, all_upper = true;
    for (std::size_t k = 0; k < word.size();) {
      const char32_t w = uni::decode(word, k);
      ++chars;
      if (w >= 0x80) ascii = false;
      if (!uni::is_uppercase(w)) all_upper = false;
    }
    // "NASA" is left out as all capitals, but "NASA's" has a small letter and is checked. A run of
    // nothing but apostrophes is empty by now and fails the length test.
    if (chars >= 2 && ascii && !all_upper) out.push_back(word);
  }
  return out;
}

bool is_correct(std::string_view word, const WordList& list, std::span<const std::string> added) {
  const std::string lower = uni::lower(word);
  if (list.contains(lower)) return true;
  if (std::ranges::any_of(added, [&](const std::string& a) { return uni::eq_ignore_ascii_case(a, word); }))
    return true;
  // Endings are tried against the word list only, so adding "quarn" to the session does not make
  // "quarns" correct.
  return stem_known(lower, list);
}

// Builds each string one edit away and keeps those in the list: a letter dropped, two neighbours
// swapped, a letter replaced or one inserted. A word of n characters takes 54n + 25 lookups, 187
// for n = 3, which is why very long words are refused. For "Teh" the swap gives "the", returned as
// "The".
std::vector<std::string> suggestions(std::string_view word, const WordList& list) {
  const std::u32string w = decoded(uni::lower(word));
  const std::size_t n = w.size();
  std::vector<std::string> found;
  if (n > kMaxSuggestedLength) return found;
  auto probe = [&](const std::u32string& candidate) {
    std::string text = encoded(candidate);
    if (list.contains(text)) found.push_back(std::move(text));
  };
  std::u32string c;
  // `i` goes up to n itself so that a letter can also be inserted after the last one; the other
  // edits need a character at `i` and are guarded.
  for (std::size_t i = 0; i <= n; ++i) {
    if (i < n) {
      c = w;
      c.erase(i, 1);
      probe(c);
      if (i + 1 < n) {
        c = w;
        std::swap(c[i], c[i + 1]);
        probe(c);
      }
      for (const char letter : kAlphabet) {
        c = w;
        c[i] = static_cast<char32_t>(letter);
        probe(c);
      }
    }
    for (const char letter : kAlphabet) {
      c = w;
      c.insert(c.begin() + static_cast<std::ptrdiff_t>(i), static_cast<char32_t>(letter));
      probe(c);
    }
  }
  std::sort(found.begin(), found.end());
  // Different edits can reach the same word: dropping any one "l" of "helllo" gives "hello". The
  // sort above puts such repeats side by side for `unique`, and the cut to the limit comes after,
  // so repeats take no place.
  found.erase(std::unique(found.begin(), found.end()), found.end());
  if (found.size() > kMaxSuggestions) found.resize(kMaxSuggestions);
  std::size_t first = 0;
  if (!word.empty() && uni::is_uppercase(uni::decode(word, first)))
    for (auto& s : found) {
      std::size_t end = 0;
      const char32_t head = uni::decode(s, end);
      // The upper-cased head is a string because some letters have more than one character in
      // upper case.
      s = uni::upper(encoded(std::u32string(1, head))) + s.substr(end);
    }
  return found;
}

std::vector<std::string> related(std::string_view word, const WordList& list) {
  const std::string lower = uni::lower(word);
  std::vector<std::string> out;
  if (lower.size() <= 2) return out;
  const std::u32string chars = decoded(lower);
  // The stem is the word less its last two characters but at least three: "walking" keeps "walki",
  // "walk" keeps "wal". For a two-character word `substr` stops at the end.
  const std::size_t keep = std::max<std::size_t>(chars.size() > 2 ? chars.size() - 2 : 0, 3);
  const std::string stem = encoded(std::u32string_view(chars).substr(0, keep));
  for (const std::string_view entry : list.starting_with(stem)) {
    // Leaves out the word itself and entries more than four bytes longer than it.
    if (entry == lower || entry.size() > lower.size() + 4) continue;
    out.emplace_back(entry);
    if (out.size() == kMaxRelated) break;
  }
  return out;
}

std::optional<std::string> replace_word(std::string_view text, std::string_view word, std::string_view to, bool all) {
  // An empty word would be found at every position.
  if (word.empty()) return std::nullopt;
  // A place is a whole word when, past the apostrophes beside it, the
  // characters before and after it are no word characters.
  const auto letter_before = [&](std::size_t at) {
    while (at > 0 && text[at - 1] == '\'') --at;
    if (at == 0) return false;
    // Steps back over UTF-8 continuation bytes to the first byte of the preceding character, so
    // that it is decoded whole.
    std::size_t from = at - 1;
    while (from > 0 && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) --from;
    return is_word_char(uni::decode(text, from));
  };
  const auto letter_after = [&](std::size_t at) {
    while (at < text.size() && text[at] == '\'') ++at;
    // Looking past apostrophes keeps "don" from matching inside "don't", while a quoted 'teh'
    // still counts as a whole word.
    return at < text.size() && is_word_char(uni::decode(text, at));
  };
  std::string out;
  std::size_t done = 0;
  bool changed = false;
  // `done` marks how much of the text has been copied. Replacing "teh" by "the" in "teh tehr teh":
  // the place at 0 fits and done is 3, the one at 4 is followed by "r" and skipped, the one at 9
  // copies " tehr " and then "the". The search is case-sensitive.
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    // The search moves on by one byte, so it can land inside a place already replaced: "a a" in "a
    // a a" is found at 0 and again at 2, where the second is dropped because done is 3.
    if (at < done || letter_before(at) || letter_after(at + word.size())) continue;
    out.append(text.substr(done, at - done)).append(to);
    done = at + word.size();
    changed = true;
    if (!all) break;
  }
  if (!changed) return std::nullopt;
  out.append(text.substr(done));
  return out;
}

}  // namespace quarn_engine::cmd::spelling::words
