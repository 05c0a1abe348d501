/*
 * Looks up the spelling of an alignment value in the tables its header declares.
 */
#include "model/style/alignment.h"

#include "model/record_text.h"

namespace quarn_model::style {

std::string_view name(HAlign h) { return record_text::name_of(h, kHAlignNames); }
std::string_view name(VAlign v) { return record_text::name_of(v, kVAlignNames); }

}  // namespace quarn_model::style
