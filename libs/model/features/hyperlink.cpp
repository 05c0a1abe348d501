/*
 * Gives Hyperlink its JSON form through one field table that serves both reading and writing. The
 * runtime members `file_address` and `display` are absent from the table, so writing a link as
 * JSON leaves them out.
 */
#include "model/features/hyperlink.h"

#include <tuple>

namespace quarn_core::json {

namespace {
using quarn_model::features::Hyperlink;
constexpr auto kHyperlinkFields = std::make_tuple(field("target", &Hyperlink::target),
                                                  field("tooltip", &Hyperlink::tooltip),
                                                  field("external", &Hyperlink::external).defaulted());
}  // namespace

Result<Hyperlink> Codec<Hyperlink>::read(Reader& r) { return read_record<Hyperlink>(r, "Hyperlink", kHyperlinkFields); }
void Codec<Hyperlink>::write(Writer& w, const Hyperlink& h) { write_record(w, h, kHyperlinkFields); }

}  // namespace quarn_core::json

template class std::map<quarn_core::CellRef, quarn_model::features::Hyperlink>;
