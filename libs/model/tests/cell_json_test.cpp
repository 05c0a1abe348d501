/*
 * Tests the JSON forms of cells, cell stores, cell-keyed maps and picture maps, and the base64
 * coding used for picture data. Expected results are largely exact compact texts and exact error
 * messages, so key order, number spelling and wording are all pinned here. The helpers read,
 * error_of and compact carry documents in and out, and store tests call rebuild after reading
 * before they look at the bands. The last test makes seeded random edits to a valid document and
 * checks the store's invariants on those that still read.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/b64.h"
#include "model/cellmap.h"

namespace cell_json_test {

namespace {

namespace json = quarn_core::json;
using quarn_core::CellError;
using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_model::Cell;
using quarn_model::CellPicture;
using quarn_model::CellStore;
using quarn_model::Formula;
using quarn_model::FormulaRef;
using quarn_model::PyCode;
using quarn_model::PyCodeRef;
using quarn_model::PyOutput;

// T appears only in the result type, so each call has to name it.
template <class T>
json::Result<T> read(std::string_view text) {
  return json::from_text<T>(text);
}

// Success becomes the text "<ok>", which lets a table of cases hold both outcomes in one string
// column.
template <class T>
std::string error_of(std::string_view text) {
  auto r = read<T>(text);
  return r ? std::string("<ok>") : r.error().message;
}

std::string compact(const CellStore& s) { return json::to_text(s, json::Layout::Compact); }

const char kNum1[] = R"({"t":"Number","v":1.0})";

TEST(CellStoreJson, WriteForms) {
  EXPECT_EQ(compact(CellStore()), R"({"bands":{},"len":0})");
  CellStore s;
  s.set(2, 1, Cell(Value::number(1)));
  EXPECT_EQ(compact(s),
            R"({"bands":{"0":{"rows":{"2":{"1":{"value":{"t":"Number","v":1.0},"formula":null,"style":0}}}}},"len":1})");
  // Row 100 belongs to band 1, since 100 / 64 = 1, but its key stays the sheet row 100 and not the
  // offset 36 within the band.
  CellStore h;
  h.set(100, 0, Cell(Value::number(1), 3));
  EXPECT_EQ(compact(h), R"({"bands":{"1":{"rows":{"100":{"0":{"value":{"t":"Number","v":1.0},"formula":null,"style":3}}}}},"len":1})");

  Formula f = Formula::make("A1+1");
  Cell fc = Cell::with_formula(f);
  // A formula without a result yet has the Empty value. The dynamic key is left out while false,
  // whereas a missing array is written as null.
  EXPECT_EQ(json::to_text(fc, json::Layout::Compact),
            R"({"value":{"t":"Empty"},"formula":{"text":"A1+1","array":null},"style":0})");
  // fc was made before these changes, so from here f is written on its own. The corners are
  // zero-based: rows 0 to 1 of column 0 are A1:A2.
  f.dynamic = true;
  f.array = RangeRef{{0, 0}, {1, 0}};
  EXPECT_EQ(json::to_text(f, json::Layout::Compact),
            R"({"text":"A1+1","array":{"start":{"row":0,"col":0},"end":{"row":1,"col":0}},"dynamic":true})");

  // The py key appears only on a cell that has code. Unlike a formula's dynamic flag, object and
  // stale are written even when false.
  Cell p(Value::number(2));
  PyCode code = PyCode::make("x");
  code.output = PyOutput{Value::number(2), "int", "2", true};
  p.py = PyCodeRef::make(code);
  EXPECT_EQ(json::to_text(p, json::Layout::Compact),
            R"({"value":{"t":"Number","v":2.0},"formula":null,"style":0,"py":{"code":"x","object":false,)"
            R"("output":{"value":{"t":"Number","v":2.0},"typeName":"int","preview":"2","convertible":true},"stale":false}})");
}

// Both rows lie in band 0, so their keys are siblings. As text "10" sorts before "2", the reverse
// of the row order, and the cell's keys are likewise sorted instead of keeping their declared
// order.
TEST(CellStoreJson, TreeFormSortsKeys) {
  CellStore s;
  s.set(2, 0, Cell(Value::number(1)));
  s.set(10, 0, Cell(Value::number(2)));
  const std::string printed = json::compact(json::to_tree(s));
  EXPECT_LT(printed.find("\"10\""), printed.find("\"2\""));
  EXPECT_LT(printed.find("\"formula\""), printed.find("\"style\""));
  EXPECT_LT(printed.find("\"style\""), printed.find("\"value\""));
}

TEST(CellStoreJson, RoundTrip) {
  CellStore s;
  s.set(0, 0, Cell(Value::text("héllo \"q\"")));
  s.set(0, 5, Cell(Value::error(CellError::Div0), 2));
  // Has no value, but its style alone makes it a cell that must come back.
  s.set(70, 3, Cell(Value(), 9));
  Formula f = Formula::make("SUM(A1:A3)");
  f.array = RangeRef{{1, 1}, {2, 2}};
  f.dynamic = true;
  Cell fc = Cell::with_formula(f);
  fc.value = Value::boolean(true);
  s.set(1'000'000, 16'000, fc);
  Cell pc(Value::text("DataFrame"));
  PyCode code = PyCode::make("df = xl(\"A1:B2\")");
  code.object = true;
  code.stale = true;
  code.output = PyOutput{Value::array(quarn_core::Array::row({Value::number(1), Value::text("a")})), "DataFrame", "...", false};
  pc.py = PyCodeRef::make(code);
  s.set(5, 5, pc);
  Formula legacy = Formula::make("G2*2");
  legacy.legacy = true;
  // The three cells share one formula whose text G2*2 belongs to row 1, column 7. A cell's own
  // text follows from its distance to that place: row 2 is one row further down and so reads G3*2.
  const FormulaRef run = FormulaRef::make(Formula::placed_from(legacy, {1, 7}));
  for (uint32_t r = 2; r <= 4; ++r) s.set(r, 7, Cell::with_formula(run));

  for (auto layout : {json::Layout::Pretty, json::Layout::Compact}) {
    const std::string text = json::to_text(s, layout);
    auto back = read<CellStore>(text);
    ASSERT_TRUE(back) << back.error().text();
    back->rebuild();
    EXPECT_EQ(back->len(), s.len());
    // Positions are compared in iteration order, so a cell filed in the wrong place shows up even
    // when the counts agree.
    std::vector<CellRef> a, b;
    for (auto [pos, cell] : s.iter()) a.push_back(pos);
    for (auto [pos, cell] : back->iter()) b.push_back(pos);
    EXPECT_EQ(a, b);
    // A read formula has no tree; otherwise everything comes back.
    const Cell* rf = back->get(1'000'000, 16'000);
    ASSERT_NE(rf, nullptr);
    EXPECT_FALSE(rf->formula->held_tree());
    EXPECT_EQ(rf->formula->text_at({}), "SUM(A1:A3)");
    EXPECT_EQ(rf->formula->array, f.array);
    EXPECT_TRUE(rf->formula->dynamic);
    // A cell read back holds an unparsed formula, so comparing with fc itself would not do. The
    // expected formula is built from the text alone and then given the array range and mode of f.
    Cell want = fc;
    Formula untreed = Formula::unparsed(f.text_at({}));
    untreed.array = f.array;
    untreed.keep_mode(f);
    want.formula = FormulaRef::make(untreed);
    EXPECT_EQ(*rf, want);
    EXPECT_EQ(*back->get(5, 5), pc);
    // The cells of a placed run come back with their own texts.
    for (uint32_t r = 2; r <= 4; ++r) {
      const Cell* held = back->get(r, 7);
      ASSERT_NE(held, nullptr);
      EXPECT_FALSE(held->formula->is_placed());
      EXPECT_EQ(held->formula->text_at({}), "G" + std::to_string(r + 1) + "*2");
      EXPECT_TRUE(held->formula->legacy);
    }
    EXPECT_EQ(*back->get(0, 0), *s.get(0, 0));
    // Compared in compact form for both layouts: pretty input must lead to the same document.
    EXPECT_EQ(compact(*back), compact(s));
  }
  // The tree form reads back the same.
  auto from_tree = json::from_tree<CellStore>(json::to_tree(s));
  ASSERT_TRUE(from_tree);
  EXPECT_EQ(compact(*from_tree), compact(s));
}

// A store whose rows were shifted writes the text of a store given the
// same cells directly: the document groups rows by 64, whatever bands hold
// them.
TEST(CellStoreJson, ShiftedRowsWriteAsCellsSetDirectly) {
  CellStore shifted;
  // r * 10 + c differs for each cell, so a cell that ends up in the wrong place changes the text.
  for (uint32_t r = 0; r < 300; ++r)
    for (uint32_t c = 0; c < 3; ++c) shifted.set(r, c, Cell(Value::number(r * 10.0 + c)));
  // None of the shifts is a multiple of 64, so rows leave the groups of 64 they were set in. Rows
  // 247 to 249 are emptied before the rows from 250 on move up by 3 into their place.
  shifted.shift_rows(100, 1);
  shifted.shift_rows(37, 5);
  shifted.take_range({{247, 0}, {249, 2}});
  shifted.shift_rows(250, -3);
  shifted.shift_rows(0, 70);
  CellStore direct;
  for (auto [pos, cell] : shifted.iter()) direct.set(pos.row, pos.col, cell);
  const std::string text = json::to_text(shifted, json::Layout::Compact);
  EXPECT_EQ(text, json::to_text(direct, json::Layout::Compact));
  auto back = read<CellStore>(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_TRUE(back->diff(shifted).empty());
}

TEST(CellStoreJson, ReaderRepairsAndTolerates) {
  // Filed under the wrong band, a wrong len, an empty cell and a repeated key.
  const std::string text = std::string(R"({"len": 7, "bands": {"0": {"rows": {"100": {"2": {"value": )") + kNum1 +
                           R"(, "formula": null, "style": 0}}, "1": {"0": {"value": {"t": "Empty"}, "formula": null, "style": 0},)"
                           R"( "1": {"value": {"t": "Empty"}, "style": 5}, "1": {"value": {"t": "Empty"}, "style": 6}}}}}, "extra": [1, {"a": 2}]})";
  // The document has four cell entries: row 100 column 2, row 1 column 0, and row 1 column 1
  // twice. The empty one is dropped and the repeat replaces its predecessor, which leaves two. The
  // unknown key "extra" is skipped with its whole nested value.
  auto s = read<CellStore>(text);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->len(), 2u);  // the cells filed, whatever the document counted
  s->rebuild();
  EXPECT_EQ(s->len(), 2u);
  ASSERT_NE(s->get(100, 2), nullptr);
  EXPECT_EQ(s->bands().front().origin, 0);  // row 1 stays in band 0
  EXPECT_EQ(s->bands().back().origin, 64);  // row 100 goes to its own band
  EXPECT_EQ(s->get(1, 1)->style, 6u);  // the later of the repeated keys
  // Both cells of row 1 have the Empty value; this one also has style 0 and is not kept, while its
  // neighbour stays for its style.
  EXPECT_EQ(s->get(1, 0), nullptr);
}

TEST(CellJson, ReadingRulesAndMessages) {
  struct Case {
    const char* text;
    std::string message;  // "<ok>" when it reads
  };
  const std::string v = kNum1;
  // value and style are required, formula and py may be left out or null. In the positional form
  // only the trailing py can be dropped: three elements read, two stop with length 2 because style
  // is missing. 4294967296 is 2^32, one more than a u32 holds.
  const Case cell_cases[] = {
      {R"({"value": {"t":"Empty"}, "formula": null, "style": 0, "py": null})", "<ok>"},
      {R"({"value": {"t":"Empty"}, "style": 0})", "<ok>"},
      {R"({"value": {"t":"Empty"}, "formula": null})", "missing field `style`"},
      {R"({"formula": null, "style": 0})", "missing field `value`"},
      {R"({"value": {"t":"Empty"}, "style": 0, "style": 1})", "duplicate field `style`"},
      {R"({"value": {"t":"Empty"}, "style": null})", "invalid type: null, expected u32"},
      {R"({"value": {"t":"Empty"}, "style": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"([{"t":"Empty"}, null, 0])", "<ok>"},
      {R"([{"t":"Empty"}, null])", "invalid length 2, expected struct Cell with 4 elements"},
      {R"([{"t":"Empty"}, 0])", "invalid type: integer `0`, expected struct Formula"},
      {R"("x")", "invalid type: string \"x\", expected struct Cell"},
  };
  for (const auto& c : cell_cases) EXPECT_EQ(error_of<Cell>(c.text), c.message) << c.text;

  // A left-out array key reads, but the positional form still has to give that element: ["1"]
  // stops with length 1 while ["1", null] reads.
  const Case formula_cases[] = {
      {R"({"text": "=1+1"})", "<ok>"},
      {R"({"text": "1", "dynamic": null})", "invalid type: null, expected a boolean"},
      {R"({"array": null})", "missing field `text`"},
      {R"({"text": 5})", "invalid type: integer `5`, expected a string"},
      {R"(["1", null])", "<ok>"},
      {R"(["1"])", "invalid length 1, expected struct Formula with 4 elements"},
  };
  for (const auto& c : formula_cases) EXPECT_EQ(error_of<Formula>(c.text), c.message) << c.text;

  auto f = read<Formula>(R"({"text": "=1+1"})");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->text_at({}), "=1+1");  // taken as stored
  EXPECT_FALSE(f->dynamic);
  // Reading leaves no tree in the formula, so expr has to produce one from the stored text,
  // leading equals sign included.
  EXPECT_TRUE(f->expr({}));

  // Every key of PyCode may be left out, and so may every element of its positional form.
  auto empty_code = read<PyCode>("{}");
  ASSERT_TRUE(empty_code);
  EXPECT_EQ(*empty_code, PyCode{});
  EXPECT_TRUE(read<PyCode>("[]"));
  auto crlf = read<PyCode>(R"({"code": "a\r\nb"})");
  ASSERT_TRUE(crlf);
  EXPECT_EQ(crlf->code, "a\r\nb");  // no normalising on reading
  // Keys are matched by exact case: "typename" is not "typeName", so it is skipped as unknown and
  // the output keeps its defaults.
  auto out = read<PyOutput>(R"({"typename": "x"})");
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, PyOutput{});
  EXPECT_EQ(error_of<PyOutput>("5"), "invalid type: integer `5`, expected struct PyOutput");

  // Empty data is valid base64, so this fails on the missing alt and not on the data.
  EXPECT_EQ(error_of<CellPicture>(R"({"data": "", "mime": "image/png"})"), "missing field `alt`");
  EXPECT_EQ(error_of<CellPicture>(R"({"data": "a-b=", "mime": "", "alt": ""})"), "invalid base64");
  EXPECT_EQ(error_of<CellPicture>(R"(["AAAA", ""])"), "invalid length 2, expected struct CellPicture with 3 elements");
  EXPECT_EQ(error_of<CellStore>(R"({"bands": {"0": []}, "len": 0})"),
            "invalid length 0, expected struct Band with 1 element");
  EXPECT_EQ(error_of<CellStore>(R"({"bands": {}})"), "missing field `len`");
  EXPECT_EQ(error_of<CellStore>(R"([{}])"), "invalid length 1, expected struct CellStore with 2 elements");
  // A find result of 0 means the message starts with that text; the rest of the wording is left
  // open here.
  EXPECT_EQ(error_of<CellStore>(R"({"bands": {}, "len": -1})").find("invalid"), 0u);
  EXPECT_EQ(error_of<CellStore>(R"({"bands": {}, "len": 1.5})").find("invalid type"), 0u);
  // A band key must be plain decimal digits that fit a u32. Signs, blanks, fractions and the empty
  // key are refused, and 4294967296 is one too large.
  for (const char* key : {"-1", "x", "", "4294967296", " 1", "1.0"}) {
    const std::string t = std::string(R"({"bands": {")") + key + R"(": {"rows": {}}}, "len": 0})";
    EXPECT_EQ(error_of<CellStore>(t).find("invalid value: string"), 0u) << key;
  }
  // The largest u32 still reads as a band key, and leading zeros are allowed in a row key. The row
  // holds no cells, so nothing has to be filed under these numbers.
  EXPECT_EQ(error_of<CellStore>(R"({"bands": {"4294967295": {"rows": {"007": {}}}}, "len": 0})"), "<ok>");
}

TEST(CellMapJson, KeysAndOrder) {
  // The map orders its keys by row and then column, which gives A1, B1, A2 in streamed text. The
  // tree sorts the key texts instead and gives A1, A2, B1.
  std::map<CellRef, std::string> m{{{0, 1}, "b1"}, {{1, 0}, "a2"}, {{0, 0}, "a1"}};
  json::Writer w(json::Layout::Compact);
  quarn_model::cellmap::serialize(w, m);
  EXPECT_EQ(w.text(), R"({"A1":"a1","B1":"b1","A2":"a2"})");
  json::Writer t = json::Writer::tree();
  quarn_model::cellmap::serialize(t, m);
  EXPECT_EQ(json::compact(t.take_tree()), R"({"A1":"a1","A2":"a2","B1":"b1"})");

  auto read_map = [](std::string_view text) {
    json::Reader r(text);
    return quarn_model::cellmap::deserialize<std::string>(r);
  };
  auto back = read_map(R"({"A2":"a2","B1":"b1","A1":"a1"})");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, m);

  // Lower case and dollar signs are accepted. XFD1048576 is the last cell of the sheet, held
  // zero-based as row 1048575, column 16383.
  auto ok = read_map(R"({"a1": "x", "$B$2": "y", "XFD1048576": "z"})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 3u);
  EXPECT_EQ(ok->at({1'048'575, 16'383}), "z");
  // The first three keys lie just outside the sheet: row 0, the column after XFD and the row after
  // 1048576. The others are a range, a sheet name, stray blanks and an empty key.
  for (const char* key : {"A0", "XFE1", "A1048577", "A1:B2", "Sheet1!A1", " A1", "A1 ", ""}) {
    auto bad = read_map(std::string("{\"") + key + "\": \"v\"}");
    ASSERT_FALSE(bad) << key;
    EXPECT_EQ(bad.error().message, fmt::format("invalid cell reference `{}`", key));
  }
  // Two spellings of one cell are settled by the order of the key texts and not by their place in
  // the document: "dollar" comes later in the text, yet "lower" is kept.
  auto both = read_map(R"({"a1": "lower", "$A$1": "dollar"})");
  ASSERT_TRUE(both);
  EXPECT_EQ(both->at({0, 0}), "lower");  // "a1" sorts after "$A$1"
  // For an identical key the later entry in the document counts.
  auto twice = read_map(R"({"A1": "first", "A1": "second"})");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->at({0, 0}), "second");
}

TEST(PictureMapJson, OrderAndRepeats) {
  // Bytes 1, 2, 3 are AQID in base64, the data used in the documents below.
  auto pic = [](std::string alt) { return CellPicture{{1, 2, 3}, "image/png", std::move(alt)}; };
  const std::string p = R"({"data": "AQID", "mime": "image/png", "alt": ")";
  // The document is a list of pairs, each a position and a picture. The third pair gives its
  // position as [1, 1], the positional form of the first pair's key, so it names the same cell and
  // replaces picture "one".
  const std::string text = "[[{\"row\":1,\"col\":1}," + p + "one\"}], [{\"row\":0,\"col\":0}," + p +
                           "two\"}], [[1, 1]," + p + "three\"}]]";
  json::Reader r(text);
  auto m = quarn_model::picture_map::deserialize(r);
  ASSERT_TRUE(m) << m.error().text();
  ASSERT_EQ(m->size(), 2u);
  EXPECT_EQ(*m->at({0, 0}), pic("two"));
  EXPECT_EQ(*m->at({1, 1}), pic("three"));

  // Pairs are written in position order, so row 0 comes first although the document began with row
  // 1.
  json::Writer w(json::Layout::Compact);
  quarn_model::picture_map::serialize(w, *m);
  EXPECT_EQ(w.text(), R"([[{"row":0,"col":0},{"data":"AQID","mime":"image/png","alt":"two"}],)"
                      R"([{"row":1,"col":1},{"data":"AQID","mime":"image/png","alt":"three"}]])");
  // A pair that has a position but no picture is refused.
  json::Reader bad(R"([[{"row":0,"col":0}]])");
  EXPECT_FALSE(quarn_model::picture_map::deserialize(bad));
}

TEST(Base64, EncodeAndDecode) {
  using quarn_model::b64::decode;
  using quarn_model::b64::encode;
  EXPECT_EQ(encode(std::string_view("")), "");
  EXPECT_EQ(encode(std::string_view("f")), "Zg==");
  EXPECT_EQ(encode(std::string_view("fo")), "Zm8=");
  EXPECT_EQ(encode(std::string_view("foo")), "Zm9v");
  // The length is passed because the third byte is zero and would end a plain C string.
  EXPECT_EQ(encode(std::string_view("\xFF\xFE\x00\x01", 4)), "//4AAQ==");

  // Keeps a refused input (nullopt) apart from one that decodes to no bytes, as "" does.
  auto text = [](std::optional<quarn_model::b64::Bytes> b) -> std::optional<std::string> {
    if (!b) return std::nullopt;
    return std::string(b->begin(), b->end());
  };
  struct Case {
    const char* in;
    std::optional<std::string> out;
  };
  // "Zg==Zg==" shows that padding does not end the data. Its four symbols Z, g, Z, g have the
  // values 25, 32, 25, 32, whose 24 bits regroup into the bytes 0x66, 0x06, 0x60. Decoding each
  // half separately would give "ff" instead.
  const Case cases[] = {
      {"", std::string()},
      {"Zm9v", std::string("foo")},
      {"Zm8=", std::string("fo")},
      {"Zg==", std::string("f")},
      {" Zm\r\n9v\t", std::string("foo")},  // layout white space is skipped
      {"Zg = =", std::string("f")},
      {"Zh==", std::string("f")},  // leftover low bits are ignored
      {"Zm9vYmFy", std::string("foobar")},
      // Layout is lenient: "=" is skipped anywhere and the bits of an
      // incomplete last group are dropped (n symbols give 6n/8 bytes).
      {"Z", std::string()},
      {"Zg", std::string("f")},
      {"Zm8", std::string("fo")},
      {"Zg=", std::string("f")},
      {"Zg===", std::string("f")},
      {"Zm9v=", std::string("foo")},
      {"Zg==Zg==", std::string("f\x06\x60", 3)},
      {"Z===", std::string()},
      {"====", std::string()},
      // Characters are strict.
      {"Zm-v", std::nullopt},      // URL-safe alphabet
      {"Zm_v", std::nullopt},
      {"Zm9\xC3\xA9", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(text(decode(c.in)), c.out) << c.in;
  // The zero byte counts as a character and is refused. It needs an explicit length, which the
  // table's C strings cannot give.
  EXPECT_EQ(text(decode(std::string_view("Zm9v\0", 5))), std::nullopt);

  // The fixed seed repeats the same arrays on each run. Lengths range from 0 to 39, so whole
  // groups and both kinds of padding can occur.
  std::mt19937 rng(5);
  for (int i = 0; i < 300; ++i) {
    quarn_model::b64::Bytes b(rng() % 40);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    auto back = decode(encode(b));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, b);
  }
}

// An absent value and an empty one must stay distinct in both directions: null reads as none,
// while "" reads as a present value with no bytes.
TEST(Base64, Fields) {
  using quarn_model::b64::OptCodec;
  json::Reader r1("null");
  auto none = OptCodec::read(r1);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  json::Reader r2("\"\"");
  auto empty = OptCodec::read(r2);
  ASSERT_TRUE(empty);
  ASSERT_TRUE(*empty);
  EXPECT_TRUE((*empty)->empty());
  json::Writer w(json::Layout::Compact);
  // Wrapped in an array so that both values fit in one document.
  w.begin_array();
  OptCodec::write(w, *none);
  OptCodec::write(w, *empty);
  w.end_array();
  EXPECT_EQ(w.text(), R"([null,""])");
  json::Reader r3("\"Zm9v\\n\"");  // an escaped line feed is skipped layout
  auto foo = quarn_model::b64::deserialize(r3);
  ASSERT_TRUE(foo);
  EXPECT_EQ(foo->size(), 3u);
  json::Reader r4("5");
  EXPECT_FALSE(quarn_model::b64::deserialize(r4));
}

// Mutated cell-store documents either fail to read or read into a store
// that, after the repair, keeps the band invariants.
TEST(CellStoreJson, MutatedDocumentsNeverBreakTheStore) {
  // The cells sit on the edges: rows 63 and 64 lie on either side of the first band boundary,
  // 16383 is the last column and 1048575 the last row.
  CellStore s;
  s.set(0, 0, Cell(Value::number(1)));
  s.set(63, 2, Cell(Value::text("x"), 4));
  s.set(64, 16'383, Cell::with_formula(Formula::make("A1*2")));
  s.set(1'048'575, 0, Cell(Value(), 7));
  Cell pc(Value::number(1));
  PyCode code = PyCode::make("xl('A1')");
  code.output = PyOutput{Value::number(1), "int", "1", true};
  pc.py = PyCodeRef::make(code);
  s.set(200, 3, pc);
  const std::string base = json::to_text(s, json::Layout::Compact);

  // Besides punctuation and key names, these include 1048576 and 16384, the first row and column
  // numbers past the sheet, the largest u32, and the byte 0xFF, which never occurs in valid UTF-8.
  const std::string tokens[] = {"{", "}", "[", "]", ",", ":", "\"", "0", "64", "1048576", "16384", "4294967295",
                                "-1", "null", "true", "\"rows\"", "\"bands\"", "\"len\"", "1e9", "\xFF", "\\u0000",
                                "{\"t\":\"Empty\"}", "\"style\":0"};
  std::mt19937 rng(2024);
  int read_ok = 0;
  for (int i = 0; i < 4000; ++i) {
    std::string doc = base;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      // May equal the size, which is a valid position for both erase and insert. Erase also stops
      // at the end when fewer characters are left than asked for.
      const std::size_t at = rng() % (doc.size() + 1);
      switch (rng() % 4) {
        case 0: doc.erase(at, 1 + rng() % 8); break;
        case 1: doc.insert(at, tokens[rng() % std::size(tokens)]); break;
        case 2:
          // Guarded because at the position equal to the size there is only the terminator, which
          // must not be overwritten.
          if (at < doc.size()) doc[at] = static_cast<char>(rng() % 128);
          break;
        default: {
          // Swap in a digit to move cells between bands, rows and columns.
          const std::size_t d = doc.find_first_of("0123456789", at);
          if (d != std::string::npos) doc[d] = static_cast<char>('0' + rng() % 10);
        }
      }
    }
    auto r = read<CellStore>(doc);
    if (!r) {
      // A refused document must say why; an empty message counts as a failure of the test.
      EXPECT_FALSE(r.error().message.empty());
      continue;
    }
    ++read_ok;
    CellStore st = std::move(*r);
    // Reads and iteration are safe before the repair too.
    for (auto [pos, cell] : st.iter()) (void)cell.has_content();
    (void)st.used_range();
    st.rebuild();
    uint64_t n = 0;
    // Walks the repaired bands and recounts the cells in n for the comparison with len. Rows are
    // stored as offsets from their band's origin, so sheet row 100 is origin 64 plus 36, and the
    // sum must stay on the sheet. A band without rows or a row without cells must not remain.
    for (const auto& band : st.bands()) {
      ASSERT_FALSE(band.band->rows().empty());
      for (const auto row : band.band->rows()) {
        ASSERT_LT(row.row, 64u);
        ASSERT_LE(band.origin + row.row, quarn_core::addr::kLastRow);
        ASSERT_FALSE(row.cols.empty());
        // Columns and cells are parallel lists: cols[k] is the column of cells[k].
        ASSERT_EQ(row.cols.size(), row.cells.size());
        for (std::size_t k = 0; k < row.cols.size(); ++k) {
          ASSERT_LE(row.cols[k], quarn_core::addr::kLastCol);
          if (k > 0) {
            // Strictly ascending, which rules out a repeated column as well as a wrong order.
            ASSERT_LT(row.cols[k - 1], row.cols[k]);
          }
          ASSERT_FALSE(row.cells[k].is_empty());
          ++n;
        }
      }
    }
    ASSERT_EQ(n, st.len());
    // The repaired store writes and reads back unchanged.
    const std::string again = compact(st);
    auto back = read<CellStore>(again);
    ASSERT_TRUE(back) << again;
    EXPECT_EQ(compact(*back), again);
  }
  // Keeps the loop meaningful: if nearly all edited documents were refused, the invariant checks
  // above would hardly run.
  EXPECT_GT(read_ok, 50);
}

}  // namespace
}  // namespace cell_json_test
