/*
 * Turns cell notes and their boxes into JSON and back. Each struct has one constexpr table pairing
 * JSON names with members, and its codec hands that same table to read_record and write_record, so
 * the two directions cannot drift apart. A Comment member without an entry, such as `look`, does
 * not reach the JSON.
 */
#include "model/features/comment.h"

#include <tuple>

namespace quarn_core::json {

namespace {
using quarn_model::features::Comment;
using quarn_model::features::NoteBox;
using quarn_model::features::NoteCorner;

constexpr auto kCornerFields =
    std::make_tuple(field("col", &NoteCorner::col), field("col_px", &NoteCorner::col_px), field("row", &NoteCorner::row),
                    field("row_px", &NoteCorner::row_px));
// skip_if omits an empty `size_pt` on writing; defaulted is its counterpart on reading, accepting
// a box without the key.
constexpr auto kBoxFields =
    std::make_tuple(field("from", &NoteBox::from), field("to", &NoteBox::to),
                    field("size_pt", &NoteBox::size_pt).defaulted().skip_if(+[](const NoteBox& b) { return !b.size_pt; }));
constexpr auto kCommentFields = std::make_tuple(
    field("author", &Comment::author), field("text", &Comment::text), field("replies", &Comment::replies),
    field("threaded", &Comment::threaded), field("resolved", &Comment::resolved), field("visible", &Comment::visible),
    field("dates", &Comment::dates).defaulted().skip_if(+[](const Comment& c) { return c.dates.empty(); }),
    field("note_box", &Comment::note_box).defaulted().skip_if(+[](const Comment& c) { return !c.note_box; }));
}  // namespace

Result<NoteCorner> Codec<NoteCorner>::read(Reader& r) { return read_record<NoteCorner>(r, "NoteCorner", kCornerFields); }
void Codec<NoteCorner>::write(Writer& w, const NoteCorner& c) { write_record(w, c, kCornerFields); }
Result<NoteBox> Codec<NoteBox>::read(Reader& r) { return read_record<NoteBox>(r, "NoteBox", kBoxFields); }
void Codec<NoteBox>::write(Writer& w, const NoteBox& b) { write_record(w, b, kBoxFields); }
Result<Comment> Codec<Comment>::read(Reader& r) { return read_record<Comment>(r, "Comment", kCommentFields); }
void Codec<Comment>::write(Writer& w, const Comment& c) { write_record(w, c, kCommentFields); }

}  // namespace quarn_core::json

// Matches the header's extern template declaration; without this instantiation, code using the map
// would not link.
template class std::map<quarn_core::CellRef, quarn_model::features::Comment>;
