#pragma once
// Table references: the text between the brackets of Sales[...] read into a
// StructRef, and a StructRef written back in the display ("@" short forms)
// or the file spelling ("[#This Row]").

#include <expected>
#include <string>
#include <string_view>

#include "formula/ast.h"
#include "formula/lexer.h"

namespace quarn_formula::structured {

// `table` may be empty (the table holding the formula); `text` is what
// stood between the outer brackets. The error's offset is left at 0 for the
// caller to place.
std::expected<StructRef, ParseError> parse_struct(std::string_view table, std::string_view text);

// The table name, then the bracket part; with `at_form` the this-row item
// uses the "[@Col]" short forms.
std::string write_struct_ref(const StructRef& sref, bool at_form);
void write_struct_ref(std::string& out, const StructRef& sref, bool at_form);
// The file spelling: write_struct_ref without the short forms.
std::string struct_ref_file(const StructRef& sref);

}  // namespace quarn_formula::structured

namespace quarn_formula::parser {
using structured::parse_struct;
}

namespace quarn_formula::printer {
using structured::struct_ref_file;
using structured::write_struct_ref;
}  // namespace quarn_formula::printer
