/*
 * Reads and writes slicer records as JSON through one field list used in both directions; a member
 * left off that list would still be compared by operator== but never reach the JSON.
 */
#include "model/features/slicer.h"

#include <tuple>

namespace quarn_core::json {

namespace {
using quarn_model::features::Slicer;
constexpr auto kSlicerFields = std::make_tuple(
    field("id", &Slicer::id), field("table", &Slicer::table), field("column", &Slicer::column),
    field("caption", &Slicer::caption), field("anchor", &Slicer::anchor), field("selected", &Slicer::selected),
    field("columns", &Slicer::columns));
}  // namespace

Result<Slicer> Codec<Slicer>::read(Reader& r) { return read_record<Slicer>(r, "Slicer", kSlicerFields); }
void Codec<Slicer>::write(Writer& w, const Slicer& s) { write_record(w, s, kSlicerFields); }

}  // namespace quarn_core::json
