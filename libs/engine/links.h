#pragma once
// Sorting a hyperlink target before anything follows it: a place inside the
// workbook, a web or mail link that may be handed to the operating system,
// or a refusal with the sentence that says why. Only http, https and mailto
// links ever leave the program; classifying never opens anything.

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

namespace quarn_model::workbook {
class Workbook;
}

namespace quarn_engine::links {

// A location inside the workbook (a range, a sheet-qualified reference, a
// defined name, ...): the trimmed target text, resolved by the caller.
struct Place {
  std::string text;
  friend bool operator==(const Place&, const Place&) = default;
};
// An http, https or mailto link: the trimmed target text, scheme case kept.
struct Link {
  std::string text;
  friend bool operator==(const Link&, const Link&) = default;
};
// Not to be followed; the message to show.
struct Refused {
  std::string message;
  friend bool operator==(const Refused&, const Refused&) = default;
};

using LinkTarget = std::variant<Place, Link, Refused>;

// Never fails: any text is one of the three kinds.
LinkTarget classify(std::string_view target);

// Whether a link target set on a cell of `sheet` leads outside the workbook:
// false for "#..." and for a defined name, a table or a reference that the
// workbook could hold (an unknown sheet with a valid sheet name counts as
// inside); web and mail addresses, file names and paths come out true.
bool outside(const quarn_model::workbook::Workbook& workbook, std::size_t sheet, std::string_view target);

}  // namespace quarn_engine::links

namespace quarn_engine {
using links::LinkTarget;
}  // namespace quarn_engine
