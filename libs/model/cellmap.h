#pragma once
// The JSON forms of what a sheet object holds about its cells: the cell store
// (bands, rows, cells, formulas, Python code), the in-cell picture list and
// the per-cell maps keyed by A1 text.
//
//   store    {"bands": {"0": {"rows": {"2": {"1": cell}}}}, "len": 1}
//   cell     {"value": value, "formula": null | formula, "style": 0, "py": code}
//            ("py" only when the cell has code)
//   formula  {"text": "A1+1", "array": null | range, "dynamic": true, "legacy": true}
//            ("dynamic" and "legacy" only when true; a read formula has no
//            cached tree)
//   picture  {"data": base64, "mime": "image/png", "alt": ""}
//   py code  {"code": "", "object": false, "output": null | output, "stale": false}
//   output   {"value": value, "typeName": "", "preview": "", "convertible": false}
//
// Every record reads also as an array of its values in this order. A store
// read here is not repaired: the document reader runs CellStore::rebuild()
// on it before anything else uses it.

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/addr.h"
#include "core/core_json.h"
#include "core/json.h"
#include "core/try.h"
#include "model/b64.h"
#include "model/cell.h"
#include "model/python.h"
#include "model/store.h"

namespace quarn_core::json {

template <>
struct Codec<quarn_model::python::PyOutput> {
  static Result<quarn_model::python::PyOutput> read(Reader& r);
  static void write(Writer& w, const quarn_model::python::PyOutput& v);
};
template <>
struct Codec<quarn_model::python::PyCode> {
  static Result<quarn_model::python::PyCode> read(Reader& r);
  static void write(Writer& w, const quarn_model::python::PyCode& v);
};
template <>
struct Codec<quarn_model::cell::Formula> {
  static Result<quarn_model::cell::Formula> read(Reader& r);
  static void write(Writer& w, const quarn_model::cell::Formula& v);
};
template <>
struct Codec<quarn_model::cell::Cell> {
  static Result<quarn_model::cell::Cell> read(Reader& r);
  static void write(Writer& w, const quarn_model::cell::Cell& v);
};
template <>
struct Codec<quarn_model::cell::CellPicture> {
  static Result<quarn_model::cell::CellPicture> read(Reader& r);
  static void write(Writer& w, const quarn_model::cell::CellPicture& v);
};
template <>
struct Codec<quarn_model::store::CellStore> {
  static Result<quarn_model::store::CellStore> read(Reader& r);
  static void write(Writer& w, const quarn_model::store::CellStore& v);
};

}  // namespace quarn_core::json

namespace quarn_model::cellmap {

namespace json = quarn_core::json;
using quarn_core::CellRef;

// The position an A1 key names: the whole key must be one cell address
// ("$" allowed, letters of either case); none otherwise.
std::optional<CellRef> parse_key(std::string_view key);
// "invalid cell reference `{key}`"
std::string invalid_key_message(std::string_view key);

// A per-cell map (comments, hyperlinks) as an object keyed by A1 text, in
// the map's order (by row, then column).
template <class T>
void serialize(json::Writer& w, const std::map<CellRef, T>& m) {
  w.begin_object();
  for (const auto& [pos, v] : m) {
    w.key(pos.a1());
    json::Codec<T>::write(w, v);
  }
  w.end_object();
}

// Reads the object whole by key text (a repeated key keeps its later value),
// then files the values by position in ascending byte order of the keys, so
// of two keys naming one cell the one sorting later wins.
template <class T>
json::Result<std::map<CellRef, T>> deserialize(json::Reader& r) {
  std::map<std::string, T> by_key;
  auto s = json::read_object(r, "a map", [&](std::string_view key, json::Reader& rr) -> json::Status {
    auto v = json::Codec<T>::read(rr);
    QUARN_TRY(v);
    by_key.insert_or_assign(std::string(key), std::move(*v));
    return {};
  });
  QUARN_TRY(s);
  std::map<CellRef, T> out;
  for (auto& [key, v] : by_key) {
    auto pos = parse_key(key);
    if (!pos) return std::unexpected(r.error(invalid_key_message(key)));
    out.insert_or_assign(*pos, std::move(v));
  }
  return out;
}

// Field codec: json::field<cellmap::Codec<Comment>>("comments", &Sheet::comments).
template <class T>
struct Codec {
  static json::Result<std::map<CellRef, T>> read(json::Reader& r) { return deserialize<T>(r); }
  static void write(json::Writer& w, const std::map<CellRef, T>& m) { serialize(w, m); }
};

}  // namespace quarn_model::cellmap

namespace quarn_model::picture_map {

namespace json = quarn_core::json;

// [[{"row": r, "col": c}, picture], ...] in position order.
void serialize(json::Writer& w, const cell::PictureMap& m);
// Pairs sorted by position, stably; of repeated positions the last wins.
// Positions are not tested against the grid.
json::Result<cell::PictureMap> deserialize(json::Reader& r);

struct Codec {
  static json::Result<cell::PictureMap> read(json::Reader& r) { return deserialize(r); }
  static void write(json::Writer& w, const cell::PictureMap& m) { serialize(w, m); }
};

}  // namespace quarn_model::picture_map
