#pragma once
// Section renderers: numbers (plain, scientific, fractions), dates and
// times, text sections and sections holding General. None of them prints a
// minus sign; the caller passes the absolute value and decides.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "numfmt/number_format.h"
#include "numfmt/parse.h"

namespace quarn_numfmt::render {

struct Out {
  std::string text;
  std::optional<Formatted::Fill> fill;  // the fill character is not in text
  bool all_zero = false;                // every digit shown is 0

  void prepend(std::string_view s);
};

// Per-token scratch texts of one rendering: the slot a placeholder shows,
// text placed before a token, and a replacement for a Lit token.
struct Slots {
  struct Entry {
    std::string slot;
    std::string before;
    std::string override_text;
    bool overridden = false;
  };
  std::vector<Entry> entries;
  explicit Slots(std::size_t n) : entries(n) {}
  std::string& slot(std::size_t i) { return entries[i].slot; }
  std::string& before(std::size_t i) { return entries[i].before; }
  void override_with(std::size_t i, std::string text) {
    entries[i].override_text = std::move(text);
    entries[i].overridden = true;
  }
};

// x >= 0.
Out render_number(const parse::Section& section, double x);
// x >= 0; none when x cannot be shown as a date or time.
std::optional<Out> render_date(const parse::Section& section, double x, DateSystem ds);
Out render_text(const parse::Section& section, std::string_view text);
// x >= 0.
Out render_general(const parse::Section& section, double x, std::size_t width);

// Places the digits of an integer text into placeholders (right to left, the
// leftmost taking what is left), with thousands separators when grouping.
void fill_int(std::span<const parse::Tok> tokens, std::span<const std::size_t> placeholders, std::string_view digits,
              bool grouping, bool force_zero, Slots& slots);
std::vector<std::size_t> digit_indices(std::span<const parse::Tok> tokens, std::size_t start, std::size_t end);
// Blanks tokens [start, end): to spaces (one per character) or to nothing.
void blank_range(std::span<const parse::Tok> tokens, std::size_t start, std::size_t end, bool as_spaces,
                 Slots& slots);

}  // namespace quarn_numfmt::render
