// The codecs of a sheet's drawing objects in the JSON document
// (see document_parts.h).

#include "model/document_parts.h"

namespace quarn_model::document_parts {

template struct Elsewhere<std::vector<features::Chart>>;
template struct Elsewhere<std::vector<features::Image>>;
template struct Elsewhere<std::vector<features::Shape>>;
template struct Elsewhere<std::vector<features::Sparkline>>;
template struct Elsewhere<std::vector<features::Slicer>>;
template struct Elsewhere<std::vector<features::PivotTable>>;

}  // namespace quarn_model::document_parts
