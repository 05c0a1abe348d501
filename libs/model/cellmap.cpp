/*
 * Converts cells, formulas, Python code, pictures and whole cell stores to and from their JSON
 * forms. The small records go through field tables shared by read_record and write_record. Stores
 * take two different paths: reading nests BandsCodec, RowsCodec and read_row into plain vectors,
 * which Codec<CellStore>::read then files cell by cell through a StoreBuilder, while writing
 * streams straight from the store in write_bands. Numeric object keys pass through parse_index,
 * and sort_keep_last orders them and settles repeats at band, row and column level.
 */
#include "model/cellmap.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <tuple>

#include "core/try.h"
#include "core/unicode.h"

namespace json = quarn_core::json;

using quarn_model::cell::Cell;
using quarn_model::cell::CellPicture;
using quarn_model::cell::Formula;
using quarn_model::cell::FormulaRef;
using quarn_model::cell::PyCodeRef;
using quarn_model::python::PyCode;
using quarn_model::python::PyOutput;
using quarn_model::store::Band;
using quarn_model::store::BandRef;
using quarn_model::store::BandRow;
using quarn_model::store::CellStore;

namespace {

// A band, row or column key: decimal digits only, fitting 32 bits.
std::optional<uint32_t> parse_index(std::string_view s) {
  // Without this test an empty key would skip the loop and read as index 0.
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (!quarn_core::unicode::is_ascii_digit(c)) return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Testing after each digit keeps v small enough that the next step cannot overflow 64 bits: at
    // most 4294967295 * 10 + 9. "4294967295" passes, "4294967296" fails on its last digit. Leading
    // zeros are accepted, so "7" and "07" are different texts for one index and count as a repeat
    // later on.
    if (v > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

json::Error bad_index(json::Reader& r, std::string_view key) {
  return r.key_error(fmt::format("invalid value: string {}, expected u32", json::escaped(key)));
}

std::string index_text(uint32_t v) { return fmt::format("{}", v); }

// Sorts (key, value) pairs by key, keeping of equal keys the one read last,
// as an object whose key repeats keeps its later member.
template <class Pair, class Key>
void sort_keep_last(std::vector<Pair>& v, Key key) {
  bool sorted = true;
  // The test is strict, so equal neighbours also count as unsorted and reach the removal below.
  // Keys already ascending and distinct return without a move or an allocation.
  for (std::size_t i = 1; i < v.size() && sorted; ++i) sorted = key(v[i - 1]) < key(v[i]);
  if (sorted) return;
  // Stability matters: entries with equal keys stay in reading order, so the last of a run is the
  // one read last.
  std::stable_sort(v.begin(), v.end(), [&](const Pair& a, const Pair& b) { return key(a) < key(b); });
  std::vector<Pair> out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    // Skips an entry whose right neighbour has the same key. Keys read as 3, 1, 3 sort to 1, 3, 3;
    // the first 3 is dropped and the later one kept. The neighbour compared is still intact,
    // because only entries already passed have been moved from.
    if (i + 1 < v.size() && key(v[i]) == key(v[i + 1])) continue;
    out.push_back(std::move(v[i]));
  }
  v = std::move(out);
}

// Null or absent is a null handle; anything else a record in a new handle.
template <class H>
struct HandleCodec {
  using T = typename H::element_type;
  static json::Result<H> read(json::Reader& r) {
    auto n = r.take_null();
    QUARN_TRY(n);
    if (*n) return H{};
    auto v = json::Codec<T>::read(r);
    QUARN_TRY(v);
    return H::make(std::move(*v));
  }
  static void write(json::Writer& w, const H& h) {
    if (h)
      json::Codec<T>::write(w, *h);
    else
      w.null();
  }
};

// The row object of a band: column key to cell; a repeated key keeps the
// later cell.
json::Status read_row(json::Reader& r, std::vector<std::pair<uint32_t, Cell>>& cells) {
  auto s = json::read_object(r, "a map", [&](std::string_view key, json::Reader& rr) -> json::Status {
    auto col = parse_index(key);
    if (!col) return std::unexpected(bad_index(rr, key));
    auto cell = json::Codec<Cell>::read(rr);
    QUARN_TRY(cell);
    cells.emplace_back(*col, std::move(*cell));
    return {};
  });
  if (!s) return s;
  // On success the columns are ascending and distinct, which the filing loop in
  // Codec<CellStore>::read passes on to the builder within a row.
  sort_keep_last(cells, [](const auto& p) { return p.first; });
  return {};
}

// A band's rows as read, before they are filed into the band.
struct RowsRead {
  struct Row {
    uint32_t row = 0;
    std::vector<std::pair<uint32_t, Cell>> cells;
  };
  std::vector<Row> rows;
};

struct RowsCodec {
  static json::Result<RowsRead> read(json::Reader& r) {
    RowsRead out;
    auto s = json::read_object(r, "a map", [&](std::string_view key, json::Reader& rr) -> json::Status {
      auto idx = parse_index(key);
      if (!idx) return std::unexpected(bad_index(rr, key));
      RowsRead::Row row;
      row.row = *idx;
      if (auto st = read_row(rr, row.cells); !st) return st;
      out.rows.push_back(std::move(row));
      return {};
    });
    QUARN_TRY(s);
    // A repeated row replaces the earlier one whole, without merging cells: {"2": {"1": a}, "2":
    // {"3": b}} keeps just column 3 of row 2.
    sort_keep_last(out.rows, [](const RowsRead::Row& b) { return b.row; });
    return out;
  }
  // Reading only: writing walks the store (write_bands).
  static void write(json::Writer&, const RowsRead&) {}
};

struct BandRead {
  RowsRead rows;
};

const auto& band_fields() {
  // Built on the first call and shared by later ones, as are the other field tables below.
  static const auto f = std::make_tuple(json::field<RowsCodec>("rows", &BandRead::rows));
  return f;
}

// The bands of a store: the rows of each 64 consecutive rows under their
// first row / 64, as a store never shifted keeps them. Reading only, as
// the rows are: writing walks the store (write_bands).
struct BandsCodec {
  static json::Result<std::vector<std::pair<uint32_t, BandRead>>> read(json::Reader& r) {
    std::vector<std::pair<uint32_t, BandRead>> bands;
    auto s = json::read_object(r, "a map", [&](std::string_view key, json::Reader& rr) -> json::Status {
      auto idx = parse_index(key);
      if (!idx) return std::unexpected(bad_index(rr, key));
      auto band = read_record<BandRead>(rr, "Band", band_fields());
      QUARN_TRY(band);
      bands.emplace_back(*idx, std::move(*band));
      return {};
    });
    QUARN_TRY(s);
    // As with rows, a repeated band key drops the earlier band with all its rows.
    sort_keep_last(bands, [](const auto& e) { return e.first; });
    return bands;
  }
  static void write(json::Writer&, const std::vector<std::pair<uint32_t, BandRead>>&) {}
};

// The store's rows in one walk, each 64 consecutive rows in the band
// object under their first row / 64.
void write_bands(json::Writer& w, const CellStore& store) {
  w.begin_object();
  bool open = false;
  uint32_t key = 0;
  const auto close_band = [&] {
    w.end_object();  // rows
    w.end_object();  // band
  };
  // Grouping relies on the walk giving rows in ascending order. Were a band left and met again,
  // its key would be written twice, and reading would keep only the second part.
  store.each_row(0, std::numeric_limits<uint32_t>::max(), [&](const BandRow& row) {
    // With 64 rows to a band, rows 60 and 63 share key 0 and row 64 starts key 1. The open flag is
    // needed because key starts at 0, which is also a valid first band.
    if (const uint32_t k = row.row >> quarn_model::store::kBandShift; !open || k != key) {
      if (open) close_band();
      key = k;
      open = true;
      w.key(index_text(key));
      w.begin_object();
      w.key("rows");
      w.begin_object();
    }
    w.key(index_text(row.row));
    w.begin_object();
    for (std::size_t i = 0; i < row.size(); ++i) {
      w.key(index_text(row.cols[i]));
      const Cell& c = row.cells[i];
      if (c.formula && c.formula->is_placed()) {
        // The document holds each cell's own text.
        Cell own = c;
        // Gives the formula's text as seen from this row and column, so the written cell does not
        // depend on where the shared formula was placed. The new formula starts from text alone,
        // hence the keep_mode call with the stored one.
        Formula f = Formula::unparsed(c.formula->text_at({row.row, row.cols[i]}));
        f.keep_mode(*c.formula);
        // Only the local copy gets the new handle; the cell in the store keeps its placed formula.
        own.formula = FormulaRef::make(std::move(f));
        json::Codec<Cell>::write(w, own);
      } else {
        json::Codec<Cell>::write(w, c);
      }
    }
    w.end_object();
  });
  // A band is closed when the next one starts, so the last is still open here. An empty store
  // opened none and gives an empty object.
  if (open) close_band();
  w.end_object();
}

struct StoreParts {
  // Keyed by the band number in the document, which serves to settle repeats and is not used when
  // the cells are filed.
  std::vector<std::pair<uint32_t, BandRead>> bands;
  // Decoded as a member of the record; the filing in Codec<CellStore>::read does not draw on it.
  uint64_t len = 0;
};

bool no_py(const Cell& c) { return !c.py; }

// A formula as the document holds it: its text in its cell.
struct FormulaRecord {
  std::string text;
  std::optional<quarn_core::RangeRef> array;
  bool dynamic = false;
  bool legacy = false;
};
bool not_dynamic(const FormulaRecord& f) { return !f.dynamic; }
bool not_legacy(const FormulaRecord& f) { return !f.legacy; }

const auto& cell_fields() {
  // The order here is both the order of the written keys and the order of values in the array
  // form, so moving an entry changes how arrays are read.
  static const auto f = std::make_tuple(
      json::field("value", &Cell::value),
      json::Field<Cell, FormulaRef, HandleCodec<FormulaRef>>{"formula", &Cell::formula, json::Presence::Optional, nullptr},
      json::field("style", &Cell::style),
      // Defaulted: a cell array may stop before it.
      json::Field<Cell, PyCodeRef, HandleCodec<PyCodeRef>>{"py", &Cell::py, json::Presence::Defaulted, &no_py});
  return f;
}

const auto& formula_fields() {
  // The two flags are left out when false, so they must also be defaulted for such a formula to
  // read back.
  static const auto f =
      std::make_tuple(json::field("text", &FormulaRecord::text), json::field("array", &FormulaRecord::array),
                      json::field("dynamic", &FormulaRecord::dynamic).defaulted().skip_if(&not_dynamic),
                      json::field("legacy", &FormulaRecord::legacy).defaulted().skip_if(&not_legacy));
  return f;
}

const auto& py_fields() {
  // These are defaulted but have no skip rule: a key may be missing on reading, yet all four are
  // written.
  static const auto f = std::make_tuple(
      json::field("code", &PyCode::code).defaulted(), json::field("object", &PyCode::object).defaulted(),
      json::field("output", &PyCode::output).defaulted(), json::field("stale", &PyCode::stale).defaulted());
  return f;
}

const auto& output_fields() {
  static const auto f = std::make_tuple(
      json::field("value", &PyOutput::value).defaulted(), json::field("typeName", &PyOutput::type_name).defaulted(),
      json::field("preview", &PyOutput::preview).defaulted(),
      json::field("convertible", &PyOutput::convertible).defaulted());
  return f;
}

const auto& picture_fields() {
  static const auto f =
      std::make_tuple(json::field<quarn_model::b64::Codec>("data", &CellPicture::data),
                      json::field("mime", &CellPicture::mime), json::field("alt", &CellPicture::alt));
  return f;
}


const auto& store_fields() {
  // Used for reading alone. Codec<CellStore>::write spells out the same two keys by hand, so a
  // change to either must be made in both places.
  static const auto f =
      std::make_tuple(json::field<BandsCodec>("bands", &StoreParts::bands), json::field("len", &StoreParts::len));
  return f;
}

}  // namespace

namespace quarn_core::json {

Result<PyOutput> Codec<PyOutput>::read(Reader& r) { return read_record<PyOutput>(r, "PyOutput", output_fields()); }
void Codec<PyOutput>::write(Writer& w, const PyOutput& v) { write_record(w, v, output_fields()); }

Result<PyCode> Codec<PyCode>::read(Reader& r) { return read_record<PyCode>(r, "PyCode", py_fields()); }
void Codec<PyCode>::write(Writer& w, const PyCode& v) { write_record(w, v, py_fields()); }

Result<Formula> Codec<Formula>::read(Reader& r) {
  auto rec = read_record<FormulaRecord>(r, "Formula", formula_fields());
  QUARN_TRY(rec);
  // The text is taken over without building a tree. The array range and flags are set afterwards
  // because unparsed receives just the text.
  Formula f = Formula::unparsed(std::move(rec->text));
  f.array = rec->array;
  f.dynamic = rec->dynamic;
  f.legacy = rec->legacy;
  return f;
}
// A placed formula alone is written as the cell A1 holds it; the store's
// cells are written with their own texts.
void Codec<Formula>::write(Writer& w, const Formula& v) {
  write_record(w, FormulaRecord{v.text_at({}), v.array, v.dynamic, v.legacy}, formula_fields());
}

Result<Cell> Codec<Cell>::read(Reader& r) { return read_record<Cell>(r, "Cell", cell_fields()); }
void Codec<Cell>::write(Writer& w, const Cell& v) { write_record(w, v, cell_fields()); }

Result<CellPicture> Codec<CellPicture>::read(Reader& r) {
  return read_record<CellPicture>(r, "CellPicture", picture_fields());
}
void Codec<CellPicture>::write(Writer& w, const CellPicture& v) { write_record(w, v, picture_fields()); }

Result<CellStore> Codec<CellStore>::read(Reader& r) {
  auto parts = read_record<StoreParts>(r, "CellStore", store_fields());
  QUARN_TRY(parts);
  // Each cell is filed by its row, whatever band the document put it in;
  // the count is the cells filed.
  CellStore store;
  // The builder works on the store by reference, so flush must follow the last set and come before
  // the store is returned. Rows may reach it out of order when a document misplaces them: row 70
  // under band 0 is set before row 3 under band 1.
  quarn_model::StoreBuilder cells(store);
  for (auto& [key, band] : parts->bands)
    for (auto& row : band.rows.rows)
      for (auto& [col, cell] : row.cells) cells.set(row.row, col, std::move(cell));
  cells.flush();
  return store;
}

void Codec<CellStore>::write(Writer& w, const CellStore& v) {
  w.begin_object();
  w.key("bands");
  write_bands(w, v);
  w.key("len");
  w.u64(v.len());
  w.end_object();
}

}  // namespace quarn_core::json

namespace quarn_model::cellmap {

std::optional<CellRef> parse_key(std::string_view key) {
  auto p = quarn_core::addr::parse_a1_prefix(key);
  // The parser accepts a leading address and reports what follows it, so a key such as "A1:B2" is
  // turned down for its leftover text.
  if (!p || !p->rest.empty()) return std::nullopt;
  return CellRef{p->row, p->col};
}

std::string invalid_key_message(std::string_view key) { return fmt::format("invalid cell reference `{}`", key); }

}  // namespace quarn_model::cellmap

namespace quarn_model::picture_map {

void serialize(json::Writer& w, const cell::PictureMap& m) {
  w.begin_array();
  for (const auto& [pos, pic] : m) {
    w.begin_array();
    json::Codec<quarn_core::CellRef>::write(w, pos);
    // A null handle is written as an empty picture, since the reader expects a pair. It therefore
    // reads back as a handle to an empty picture, not as null.
    if (pic)
      json::Codec<cell::CellPicture>::write(w, *pic);
    else
      json::Codec<cell::CellPicture>::write(w, cell::CellPicture{});
    w.end_array();
  }
  w.end_array();
}

json::Result<cell::PictureMap> deserialize(json::Reader& r) {
  auto k = r.peek();
  QUARN_TRY(k);
  // Checked before begin_array so that another kind of value is reported as a type error naming a
  // sequence.
  if (*k != json::Kind::Array) return std::unexpected(r.invalid_type("a sequence"));
  if (auto b = r.begin_array(); !b) return std::unexpected(std::move(b.error()));
  std::vector<std::pair<quarn_core::CellRef, cell::PictureRef>> pairs;
  for (;;) {
    auto more = r.next_element();
    QUARN_TRY(more);
    if (!*more) break;
    auto t = json::read_tuple<quarn_core::CellRef, cell::CellPicture>(r, "a tuple of size 2", "a tuple of size 2");
    QUARN_TRY(t);
    pairs.emplace_back(std::get<0>(*t), cell::PictureRef::make(std::move(std::get<1>(*t))));
  }
  // Equal positions stay in reading order, so the assignment below ends with the last one. Pairs
  // B1 p, A1 q, B1 r give A1 q and B1 r.
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  cell::PictureMap out;
  for (auto& [pos, pic] : pairs) out.insert_or_assign(pos, std::move(pic));
  return out;
}

}  // namespace quarn_model::picture_map
