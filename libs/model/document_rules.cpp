// The codecs of a sheet's rules and settings in the JSON document
// (see document_parts.h).

#include "model/document_parts.h"

namespace quarn_model::document_parts {

template struct Elsewhere<std::vector<features::CondFormat>>;
template struct Elsewhere<std::vector<features::Validation>>;
template struct Elsewhere<SharedList<features::Table>, SharedListCodec<features::Table>>;
template struct Elsewhere<std::optional<features::AutoFilter>>;
template struct Elsewhere<std::optional<features::SheetProtection>>;
template struct Elsewhere<std::vector<features::EditRange>>;
template struct Elsewhere<features::PrintSettings>;

}  // namespace quarn_model::document_parts
