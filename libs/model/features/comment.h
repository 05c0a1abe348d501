#pragma once
// Notes and threaded comments: what a cell carries as a note or as a
// conversation (a first message and its replies), and where a note's box is
// drawn relative to its cell.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/addr.h"
#include "core/json.h"

namespace quarn_model::features {

// A corner of a note's box, counted from the note's own cell: `col` and
// `row` are offsets (negative: left of / above the cell), `col_px` and
// `row_px` pixel offsets inside that column and row.
struct NoteCorner {
  std::int64_t col = 0;
  std::uint32_t col_px = 0;
  std::int64_t row = 0;
  std::uint32_t row_px = 0;
  friend bool operator==(const NoteCorner&, const NoteCorner&) = default;
};

struct NoteBox {
  NoteCorner from;
  NoteCorner to;
  std::optional<std::pair<double, double>> size_pt;  // width, height in points
  friend bool operator==(const NoteBox&, const NoteBox&) = default;
};

// A note's text as the file formatted it (the bold author line, fonts,
// colours): the "r" elements of its text, in the spreadsheet namespace,
// with the author and text the model read from them. A writer puts the
// runs back while the note still has that author and text.
struct NoteRuns {
  std::string author;
  std::string text;
  std::string runs;
};

// A note box filled with a picture: the legacy drawing's fill element as
// read, the relationship id it names and the picture's bytes.
struct NoteFill {
  std::string element;
  std::string rel_id;
  std::string mime;  // "image/png", ...
  std::shared_ptr<const std::vector<std::uint8_t>> image;
};

// The kept runs and fill of a note; shared between copies. Not saved in the
// JSON document and no part of the note's value.
struct NoteLook {
  std::shared_ptr<const NoteRuns> kept;
  std::shared_ptr<const NoteFill> fill;
  friend bool operator==(const NoteLook&, const NoteLook&) { return true; }
};

struct Comment {
  std::string author;
  std::string text;
  std::vector<std::pair<std::string, std::string>> replies;  // (author, text) in thread order
  bool threaded = false;
  bool resolved = false;
  bool visible = false;
  // Dates of the messages by position (0: the first message), as the file
  // gave them; may be shorter than the thread.
  std::vector<std::string> dates;
  std::optional<NoteBox> note_box;  // none: the default placement
  NoteLook look;
  friend bool operator==(const Comment&, const Comment&) = default;
};

}  // namespace quarn_model::features

// The container the model keeps these records in, compiled once in the model
// library (comment.cpp) instead of in every unit that copies or destroys them.
extern template class std::map<quarn_core::CellRef, quarn_model::features::Comment>;

namespace quarn_model {
using features::Comment;
using features::NoteBox;
using features::NoteCorner;
}  // namespace quarn_model

namespace quarn_core::json {

template <>
struct Codec<quarn_model::features::NoteCorner> {
  static Result<quarn_model::features::NoteCorner> read(Reader& r);
  static void write(Writer& w, const quarn_model::features::NoteCorner& c);
};
// `size_pt` is left out when absent.
template <>
struct Codec<quarn_model::features::NoteBox> {
  static Result<quarn_model::features::NoteBox> read(Reader& r);
  static void write(Writer& w, const quarn_model::features::NoteBox& b);
};
// `dates` is left out when empty, `note_box` when absent.
template <>
struct Codec<quarn_model::features::Comment> {
  static Result<quarn_model::features::Comment> read(Reader& r);
  static void write(Writer& w, const quarn_model::features::Comment& c);
};

}  // namespace quarn_core::json
