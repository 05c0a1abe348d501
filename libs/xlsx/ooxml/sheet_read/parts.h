#pragma once
// The parts of a worksheet that hang off its relationships or describe a
// range: AutoFilters, notes and threaded comments with their note boxes,
// and table parts.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string_view>

#include "core/addr.h"
#include "model/features/comment.h"
#include "model/features/filter.h"
#include "model/features/table.h"
#include "model/sheet.h"
#include "xlsx/container/package.h"
#include "xlsx/ooxml/read.h"
#include "xlsx/xml/xml.h"

namespace quarn_xlsx::sheet_read::parts {

using quarn_core::CellRef;
using quarn_model::features::AutoFilter;
using quarn_model::features::Comment;
using quarn_model::features::NoteBox;
using quarn_model::sheet::Sheet;
using CommentMap = std::map<CellRef, Comment>;

// None when the element has no usable `ref`.
std::optional<AutoFilter> read_autofilter(read::ImportContext& ctx, const xml::El& el);

// The notes of one comments part into the map (a later one replaces).
void read_comments(const xml::El& root, CommentMap& comments);
// The threaded comments of one part, their replies attached afterwards.
void read_threaded(const read::ImportContext& ctx, const xml::El& root, CommentMap& comments);
// Visibility and boxes of the notes from a VML drawing; `depth` 0 at the root.
void read_note_shapes(const xml::El& el, CommentMap& comments, std::uint32_t depth);
// The pictures filling notes' boxes in the VML drawing `part` (its text
// `vml`), kept with the fill elements that name them.
void read_note_fills(read::ImportContext& ctx, std::string_view vml, std::string_view part, CommentMap& comments);
// The box of a note at `cell` from a VML anchor text and shape style.
std::optional<NoteBox> note_box(std::string_view anchor, std::string_view style, CellRef cell);
// A length in points of a VML style property ("width", "height").
std::optional<double> style_length(std::string_view style, std::string_view property);

// The tables of a `tableParts` element; an error only for a part that is
// too large.
std::expected<void, IoError> read_tables(read::ImportContext& ctx, const xml::El& el, Sheet& sheet, std::span<const Rel> rels);
// One table part's root into a table (its id still 0); none without a
// usable `ref`.
std::optional<quarn_model::features::Table> read_table(read::ImportContext& ctx, const xml::El& root);

}  // namespace quarn_xlsx::sheet_read::parts
