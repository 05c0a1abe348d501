#pragma once
// Text matching of find and replace: plain or wildcard patterns, with or
// without regard to case, against the whole cell or anywhere in it.
// Patterns are read once (Wildcard, Matcher) and then matched against any
// number of texts.

#include <string>
#include <string_view>
#include <vector>

namespace quarn_model::find {

// What a "~" at the very end of a pattern means: the model's matchers read
// it as a tilde; the editing commands drop it.
enum class FinalTilde : unsigned char { Literal, Dropped };

// A wildcard pattern: "*" any run of characters, "?" one character, "~"
// makes the next character literal. Characters are code points; matching
// one text takes at most text times pattern length steps and allocates
// nothing (a run of stars counts as one star).
class Wildcard {
 public:
  explicit Wildcard(std::string_view pattern, FinalTilde final_tilde = FinalTilde::Literal);
  // The pattern matches the whole text.
  bool matches(std::string_view text) const;

 private:
  struct Tok {
    enum class Kind : unsigned char { Char, One, Run } kind;
    char32_t ch;
  };
  std::vector<Tok> toks_;
};

// The find rule, read once: without match_case both sides are lower-cased
// (full Unicode lower case). A pattern without "*" or "?" matches when it
// equals the text (whole cell) or occurs in it; one with them is a
// Wildcard, wrapped in "*" on both sides unless whole cell is set.
class Matcher {
 public:
  Matcher(std::string_view pattern, bool match_case, bool whole_cell, FinalTilde final_tilde = FinalTilde::Literal);
  bool operator()(std::string_view text) const;

 private:
  std::string pattern_;  // lower-cased unless match_case
  Wildcard wildcard_;
  bool match_case_;
  bool whole_cell_;
  bool plain_;
};

// Matcher(pattern, match_case, whole_cell)(text).
bool matches(std::string_view text, std::string_view pattern, bool match_case, bool whole_cell);

// Wildcard(pattern).matches(text): a final "~" is itself.
bool wildcard(std::string_view text, std::string_view pattern);

}  // namespace quarn_model::find
