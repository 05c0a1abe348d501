#pragma once
// Relationship kinds of kept package content: the kind of a type URI, which
// kinds the program models or writes itself (and so never keeps), and where
// a part's relationships part lies.

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "model/preserved.h"

namespace quarn_xlsx::passthrough {

// Names of workbook records kept for parts the writer makes itself, so an
// unchanged file comes back whole: each shared string no cell shows (its
// item's content), and the mark of a metadata part.
inline constexpr std::string_view kUnusedString = "sharedStrings";
inline constexpr std::string_view kHadMetadata = "sheetMetadata";

using quarn_model::PreservedRel;

inline constexpr std::string_view kVmlType = "application/vnd.openxmlformats-officedocument.vmlDrawing";

// The text after the last "/" of a relationship type (all of it without
// one); a slice of the argument.
std::string_view kind(std::string_view rel_type);
// Whether the kind of the relationship's type is one of `names`, ASCII case
// ignored.
bool is_kind(const PreservedRel& rel, std::initializer_list<std::string_view> names);
bool is_kind(std::string_view rel_type, std::initializer_list<std::string_view> names);
// Whether a sheet entry of this relationship kind is kept for writing back
// rather than read into the model: chart and macro sheets.
bool kept_sheet_kind(std::string_view kind);
bool macro_sheet_kind(std::string_view kind);
// An internal relationship of a kind whose parts the writer produces anew.
bool rewritten(const PreservedRel& rel);
// The first relationship with that id, or null.
const PreservedRel* find_rel(std::span<const PreservedRel> rels, std::string_view id);

}  // namespace quarn_xlsx::passthrough
