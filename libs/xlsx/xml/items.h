#pragma once
// String items of the shared-strings part and of inline strings: the body
// written for one item with its phonetic guide, and the plain text and the
// phonetic guide read back from one. Part of the xml helpers; kept apart
// because it needs the workbook's phonetic types.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/workbook.h"
#include "xlsx/xml/xml.h"

namespace quarn_xlsx::xml {

using quarn_model::workbook::PhoneticProps;
using quarn_model::workbook::PhoneticRun;
using quarn_model::workbook::PhoneticString;

// The content of one "si" element: the "t" element, then the phonetic runs
// that fit the text and the phonetic properties.
// With `runs` (rich_runs) not empty, they stand in place of the "t".
std::string si_body(std::string_view text, const PhoneticString* phonetic, std::string_view runs = {});
// The text of an "si" or "is" element: its own "t" and the "t" of its runs,
// string escapes undone over the whole.
std::string rich_text(const El& el);

// The formatting runs of an "si" or "is" element as the "r" elements to
// write back: a plain "t" of its own becomes a run without properties, and
// of each run's properties the elements a run may carry, with their
// attributes. Empty when no run has properties (the text is plain).
std::string rich_runs(const El& el);

// One child of a run's "rPr" as rich_runs writes it; nothing for an
// element a run's properties cannot hold.
void push_run_property(std::string& out, const El& property);

struct PhoneticData {
  std::vector<PhoneticRun> runs;
  std::optional<PhoneticProps> props;
};
// The phonetic runs (clipped to the UTF-16 length of `base`) and properties
// of a string item.
PhoneticData phonetic_data(const El& el, std::string_view base);

// Length in UTF-16 code units, saturating at the largest 32-bit value.
std::uint32_t utf16_len(std::string_view text);

}  // namespace quarn_xlsx::xml
