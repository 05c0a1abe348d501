#pragma once
// What a sheet name may be, in one place: at most 31 characters, none of
// : \ / ? * [ ] (references put them around and inside sheet names), no
// character a workbook file's XML cannot carry, no apostrophe at either
// end, not blank and not the reserved "History". Commands refuse a name
// that breaks a rule. File readers keep what a workbook file can hold and
// rename only what it cannot (`unique`), so that no file is refused for its
// sheet names and no name that formulas still reach is changed.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/addr.h"

namespace quarn_model::workbook {
class Workbook;
}

namespace quarn_model::sheet_name {

// The most characters (code points) a sheet name holds.
inline constexpr std::size_t kMaxChars = quarn_core::addr::kMaxSheetNameChars;

// Whether a name is already used; names compare as `workbook::same_name`.
using Taken = std::function<bool(std::string_view)>;
// The names of the workbook's sheets.
Taken taken_in(const workbook::Workbook& workbook);

// One of : \ / ? * [ ].
bool forbidden(char32_t c);
// A character XML cannot carry: a control character but tab, LF and CR,
// U+FFFE or U+FFFF.
bool unstorable(char32_t c);
// "History" in any ASCII letter case.
bool reserved(std::string_view name);
// Whether the text holds one of : \ / ? * [ ].
bool has_forbidden(std::string_view text);

// The message for broken UTF-8 or the first character of `name` a workbook
// file cannot store; none when every character can be stored.
std::optional<std::string> unstorable_in(std::string_view name);

// The message of the first rule the name breaks by itself, in this order:
// blank, longer than 31 characters, a character of : \ / ? * [ ], a
// character the file cannot store, an apostrophe at either end, "History".
// None when it may name a sheet (whether another sheet has it aside). A
// name of blanks only is not blank here, and ill-formed bytes count as the
// U+FFFD they decode to (commands look at them first, `unstorable_in`).
std::optional<std::string> broken_rule(std::string_view name);

// The first `count` characters of the text; by default what a file keeps
// of a longer name.
std::string_view first_chars(std::string_view text, std::size_t count = kMaxChars);

// The text without the characters a sheet name cannot hold (: \ / ? * [ ]
// and those the file cannot store), at most 31 characters, as valid UTF-8.
std::string kept_chars(std::string_view text);

// The first of "Sheet1", "Sheet2", ... not taken.
std::string first_free(const Taken& taken);

// The name a sheet read from a file takes, unique among the taken ones:
// its kept characters; a name of blanks only (or nothing) becomes
// "Sheet{position + 1}"; a taken one gives its first 25 characters followed
// by " (2)", " (3)", ... the first that is free. White space around a name
// is part of it (formulas quote it so), and so are apostrophes at its ends
// and "History", which a file can hold. `position` is the sheet's
// zero-based place among the file's sheets. A reader warns once, with
// `renamed_warning`, when a name differs from the file's.
std::string unique(std::string_view name, std::size_t position, const Taken& taken);

// The names a reader has given the sheets it read so far: each next name is
// `unique` against all of them, in time that does not grow with their
// number (3,000 sheets named "Dup" take "Dup", "Dup (2)" … "Dup (3000)"
// without trying 2, 3, … against every sheet for each).
class Given {
 public:
  // The name the next sheet takes, as `unique` gives it; it is given then.
  std::string unique(std::string_view name, std::size_t position);

 private:
  bool taken(std::string_view name) const;
  void give(const std::string& name);

  std::unordered_set<std::string> names_;  // in ASCII lower case
  // By stem in ASCII lower case: every " (n)" below the number is given.
  std::unordered_map<std::string, std::uint64_t> next_number_;
};

// The warning of a reader of `format` (ODS, XLS, XLSB, XLSX) that renamed
// sheets.
std::string renamed_warning(std::string_view format);

}  // namespace quarn_model::sheet_name
