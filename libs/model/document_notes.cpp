// The codecs of a sheet's comments and hyperlinks in the JSON document
// (see document_parts.h).

#include "model/document_parts.h"

namespace quarn_model::document_parts {

template struct Elsewhere<std::map<quarn_core::CellRef, features::Comment>, CommentsCodec>;
template struct Elsewhere<std::map<quarn_core::CellRef, features::Hyperlink>, HyperlinksCodec>;

}  // namespace quarn_model::document_parts
