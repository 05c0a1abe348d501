#pragma once
// The codecs of a sheet's feature lists, compiled in the document_*.cpp
// files beside document.cpp: reading and writing a whole sheet
// instantiates the codec of every record below it, and in one file that
// took longer to compile than any other source.
//
//   field<document_parts::Elsewhere<std::vector<features::Chart>>>("charts", &Sheet::charts)

#include <map>
#include <optional>
#include <vector>

#include "core/json.h"
#include "core/try.h"
#include "model/cellmap.h"
#include "model/sheet.h"

namespace quarn_model::document_parts {

// Codec C of member type M, compiled once in the file that instantiates it.
template <class M, class C = quarn_core::json::Codec<M>>
struct Elsewhere {
  static quarn_core::json::Result<M> read(quarn_core::json::Reader& r);
  static void write(quarn_core::json::Writer& w, const M& v);
};

template <class M, class C>
quarn_core::json::Result<M> Elsewhere<M, C>::read(quarn_core::json::Reader& r) {
  return C::read(r);
}
template <class M, class C>
void Elsewhere<M, C>::write(quarn_core::json::Writer& w, const M& v) {
  C::write(w, v);
}

using CommentsCodec = cellmap::Codec<features::Comment>;
// A shared list reads and writes as the vector it holds.
template <class T>
struct SharedListCodec {
  static quarn_core::json::Result<SharedList<T>> read(quarn_core::json::Reader& r) {
    auto v = quarn_core::json::Codec<std::vector<T>>::read(r);
    QUARN_TRY(v);
    return SharedList<T>(std::move(*v));
  }
  static void write(quarn_core::json::Writer& w, const SharedList<T>& v) {
    quarn_core::json::Codec<std::vector<T>>::write(w, v.vec());
  }
};
using HyperlinksCodec = cellmap::Codec<features::Hyperlink>;

// Rules and settings (document_rules.cpp).
extern template struct Elsewhere<std::vector<features::CondFormat>>;
extern template struct Elsewhere<std::vector<features::Validation>>;
extern template struct Elsewhere<SharedList<features::Table>, SharedListCodec<features::Table>>;
extern template struct Elsewhere<std::optional<features::AutoFilter>>;
extern template struct Elsewhere<std::optional<features::SheetProtection>>;
extern template struct Elsewhere<std::vector<features::EditRange>>;
extern template struct Elsewhere<features::PrintSettings>;
// Notes and links by cell (document_notes.cpp).
extern template struct Elsewhere<std::map<quarn_core::CellRef, features::Comment>, CommentsCodec>;
extern template struct Elsewhere<std::map<quarn_core::CellRef, features::Hyperlink>, HyperlinksCodec>;
// Drawing objects (document_drawings.cpp).
extern template struct Elsewhere<std::vector<features::Chart>>;
extern template struct Elsewhere<std::vector<features::Image>>;
extern template struct Elsewhere<std::vector<features::Shape>>;
extern template struct Elsewhere<std::vector<features::Sparkline>>;
extern template struct Elsewhere<std::vector<features::Slicer>>;
extern template struct Elsewhere<std::vector<features::PivotTable>>;

}  // namespace quarn_model::document_parts
