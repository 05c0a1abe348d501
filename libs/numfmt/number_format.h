#pragma once
// A parsed number-format code: up to four sections, immutable and shared by
// handle, with the questions other parts of the system ask of a format.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/date.h"
#include "numfmt/format_color.h"
#include "numfmt/parse.h"

namespace quarn_numfmt {

using quarn_core::DateSystem;

// The result of formatting a value.
struct Formatted {
  struct Fill {
    char32_t ch = U' ';
    std::size_t offset = 0;  // byte offset in text where the character repeats
    friend bool operator==(const Fill&, const Fill&) = default;
  };
  std::string text;
  std::optional<Fill> fill;
  std::optional<FormatColor> color;
  bool numeric = false;  // a finite number formatted through the format
};

// The number path's result: overflow is set when the chosen section is a
// date or time section that cannot show the value.
struct NumberFormatted {
  Formatted formatted;
  bool overflow = false;
};

class NumberFormat {
 public:
  struct Inner {
    bool has_text_section = false;
    std::size_t text_index = 0;
    std::string code;
    std::vector<parse::Section> sections;
    std::size_t numeric_count = 0;
    bool is_general = true;
  };

  // The section serving a number and whether the renderer must show a minus
  // sign for a negative one itself.
  struct Selection {
    const parse::Section* section;
    bool shows_sign;
  };
  struct DateShape {
    bool has_date;
    bool has_time;
    friend bool operator==(const DateShape&, const DateShape&) = default;
  };

  // The General format.
  NumberFormat();

  // Never fails: an empty code, "General" in any case, "checkbox" and codes
  // of 256 or more characters are General.
  static NumberFormat parse(std::string_view code);
  // The same format through the calling thread's cache.
  static NumberFormat parse_cached(std::string_view code);

  std::optional<Selection> select(double v) const;
  // Category 0 (General) to 11 (Custom).
  uint8_t kind() const;
  bool is_date() const;
  // None when no section serves v, it is not a date section, or it shows
  // elapsed time.
  std::optional<DateShape> date_shape(double v) const;

  // x must be finite.
  NumberFormatted format_number(double x, DateSystem ds) const;

  bool is_general() const { return inner_->is_general; }
  bool has_text_section() const { return inner_->has_text_section; }
  std::size_t text_index() const { return inner_->text_index; }
  const std::string& code() const { return inner_->code; }
  std::span<const parse::Section> sections() const { return inner_->sections; }
  std::size_t numeric_count() const { return inner_->numeric_count; }
  // The text section, when the format has one.
  const parse::Section* text_section() const;
  const Inner& inner() const { return *inner_; }

 private:
  explicit NumberFormat(std::shared_ptr<const Inner> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<const Inner> inner_;
};

}  // namespace quarn_numfmt
