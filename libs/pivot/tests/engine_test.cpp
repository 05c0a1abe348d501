// The pivot engine through its own interface: source reading, items and
// trees, accumulators, calculated fields, aggregation with show-as modes,
// the three layouts and the report grid.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/unicode.h"
#include "core/value.h"
#include "functions/tests/fn_test_support.h"
#include "functions/tests/nist_data.h"
#include "pivot/compute.h"
#include "pivot/items.h"
#include "pivot/source.h"
#include "pivot/tests/support.h"
#include "pivot/calc.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_pivot {
namespace {

using quarn_core::CellError;
using quarn_model::PivotFunc;
using quarn_model::PivotLayout;
using quarn_model::PivotShowAs;
using quarn_model::PivotField;
using quarn_model::PivotSort;
using quarn_model::PivotValue;

using namespace testing;  // NOLINT: the builders read as part of each case

TEST(PivotSource, ReadsRangesTablesAndNames) {
  Workbook wb = sales_book();
  for (const char* text : {"=Data!A1:D7", "  Data!a1:d7 ", "'Data'!A1:D7", "==A1:D7"}) {
    const auto src = read_source(wb, text, 0);
    ASSERT_TRUE(src) << text << ": " << src.error();
    EXPECT_EQ(src->range, *quarn_core::RangeRef::parse("A1:D7")) << text;
    EXPECT_EQ(src->records.size(), 6u);
  }
  const auto src = read_source(wb, "Data!A:B", 0);
  ASSERT_TRUE(src);
  EXPECT_EQ(src->range, *quarn_core::RangeRef::parse("A1:B7"));
  EXPECT_EQ(read_source(wb, "Nope!A1:B2", 0).error(), kBadReference);
  EXPECT_EQ(read_source(wb, "", 0).error(), kBadReference);
  EXPECT_EQ(range_text("My Sheet", *quarn_core::RangeRef::parse("B2")), "'My Sheet'!$B$2:$B$2");
  // A chain of four names is followed; a fifth fails.
  wb.names = {defined("n_a", "n_b"), defined("n_b", "n_c"), defined("n_c", "n_d"), defined("n_d", "n_e"),
              defined("n_e", "Data!A1:B3")};
  EXPECT_TRUE(read_source(wb, "n_b", 0));
  EXPECT_EQ(read_source(wb, "n_a", 0).error(), kBadReference);
}

TEST(PivotSource, HeadersAndFlags) {
  Workbook wb;
  auto* s = wb.sheet_mut(0);
  s->set_value(0, 0, txt("Sales"));
  s->set_value(0, 1, txt("sales"));
  s->set_value(0, 2, txt("Sales"));
  s->set_value(1, 0, num(1));
  s->set_value(1, 1, txt("x"));
  s->set_value(2, 1, txt(""));
  const auto src = read_source(wb, "A1:C4", 0);
  ASSERT_TRUE(src);
  EXPECT_EQ(src->names, (std::vector<std::string>{"Sales", "sales2", "Sales3"}));
  EXPECT_EQ(src->col("SALES2"), 1u);
  EXPECT_EQ(src->records.size(), 2u);  // the empty row is no record, the "" row is
  EXPECT_EQ(src->numeric, (std::vector<bool>{true, false, false}));
  s->set_value(0, 1, txt("  "));
  EXPECT_EQ(read_source(wb, "A1:C4", 0).error(), kBadFieldName);
  EXPECT_EQ(read_source(wb, "A1:J1000001", 0).error(), kSourceTooLarge);
}

// Records kept in blocks read back as written, rows dropped anywhere (the
// first of a block among them), for narrow rows, rows filling blocks
// exactly and rows wider than a block.
TEST(PivotSource, RecordsAcrossBlocks) {
  for (const std::size_t width : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 16, (std::size_t{1} << 16) + 5}) {
    Records records(width);
    std::vector<std::vector<double>> want;
    const std::size_t rows = width > 8 ? 5 : 200'000;
    for (std::size_t r = 0; r < rows + rows / 4; ++r) {
      for (std::size_t c = 0; c < width; ++c) records.add_value(num(static_cast<double>(r * 7 + c)));
      if (r % 4 == 3 || r == 65'536 || r == 65'537) {
        records.drop_row();
        continue;
      }
      records.keep_row();
      want.push_back({static_cast<double>(r * 7), static_cast<double>(r * 7 + width - 1)});
    }
    ASSERT_EQ(records.size(), want.size()) << width;
    for (std::size_t r = 0; r < want.size(); ++r) {
      const auto row = records[r];
      ASSERT_EQ(row.size(), width);
      ASSERT_EQ(row.front().as_number(), want[r][0]) << width << " row " << r;
      ASSERT_EQ(row.back().as_number(), want[r][1]) << width << " row " << r;
    }
  }
}

// A source long enough to be read in many blocks (on several threads),
// empty rows dropped in some blocks and a whole block of them in another:
// the records are the non-empty rows in sheet order, and a read without
// rows tells the same of the fields.
TEST(PivotSource, LongSourceReadInBlocks) {
  Workbook wb;
  auto* s = wb.sheet_mut(0);
  s->set_value(0, 0, txt("N"));
  s->set_value(0, 1, txt("T"));
  constexpr std::uint32_t kRows = 100'000;
  const auto empty_row = [](std::uint32_t r) { return r % 9'973 == 5 || (r >= 40'000 && r < 60'000); };
  std::vector<std::uint32_t> want;
  for (std::uint32_t r = 1; r <= kRows; ++r) {
    if (empty_row(r)) continue;
    s->set_value(r, 0, num(static_cast<double>(r)));
    if (r % 3 == 0) s->set_value(r, 1, txt("t" + std::to_string(r % 7)));
    want.push_back(r);
  }
  const std::string range = "A1:B" + std::to_string(kRows + 1);
  const auto src = read_source(wb, range, 0);
  ASSERT_TRUE(src);
  ASSERT_EQ(src->records.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto row = src->records[i];
    ASSERT_EQ(row[0].as_number(), want[i]) << i;
    ASSERT_EQ(row[1], s->value(want[i], 1)) << i;
  }
  EXPECT_EQ(src->numeric, (std::vector<bool>{true, false}));
  const auto fields = quarn_pivot::read_source(wb, range, 0, plain_header, SourceRows::Skipped);
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->names, src->names);
  EXPECT_EQ(fields->numeric, src->numeric);
  EXPECT_EQ(fields->dates, src->dates);
  EXPECT_TRUE(fields->records.empty());
}

// A report over records left in the sheet is the report over records kept:
// the same items in the same order and the same sums to the bit, over
// several blocks read on threads ahead of the summing, with empty rows,
// arrays, spilled values, errors, texts among numbers, filters, date
// groups and calculated fields; and it fails as the other does.
TEST(PivotSource, RecordsLeftInTheSheetGiveTheSameReports) {
  constexpr std::uint32_t kRows = 17'000;  // several blocks; more distinct ids than a report has columns
  Workbook wb;
  auto* s = wb.sheet_mut(0);
  s->name = "Data";
  const std::vector<std::string> heads = {"Region", "Date", "Amount", "Flag", "Id", "Note"};
  for (std::uint32_t c = 0; c < heads.size(); ++c) s->set_value(0, c, txt(heads[c]));
  std::mt19937 rng(20261219);
  for (std::uint32_t r = 1; r <= kRows; ++r) {
    if (r % 97 == 0) continue;  // no record
    const auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
    s->set_value(r, 0, txt((pick(2) == 0 ? "R" : "r") + std::to_string(pick(30))));
    s->set_value(r, 1, num(45000 + pick(400)));
    const std::uint32_t kind = pick(50);
    if (kind == 0) {
      s->set_value(r, 2, Value::error(CellError::Div0));
    } else if (kind == 1) {
      s->set_value(r, 2, txt("n/a"));
    } else if (kind == 2) {
      s->set_value(r, 2, Value::array(quarn_core::Array::unchecked(1, 1, {num(pick(1000) / 8.0)})));
    } else if (kind == 3) {
      s->spill_values[quarn_core::CellRef{r, 2}] = num(pick(1000) / 4.0);
    } else {
      s->set_value(r, 2, num(pick(1'000'000) / 100.0));
    }
    s->set_value(r, 3, Value::boolean(pick(3) == 0));
    s->set_value(r, 4, num(r));
    if (pick(5) == 0) s->set_value(r, 5, txt("note " + std::to_string(pick(7))));
  }
  const std::string range = "Data!A1:F" + std::to_string(kRows + 1);
  const auto pivot = [&](std::vector<PivotField> rows, std::vector<PivotField> cols, std::vector<PivotValue> vals) {
    PivotTable p;
    p.source = range;
    p.rows = std::move(rows);
    p.columns = std::move(cols);
    p.values = std::move(vals);
    return p;
  };
  PivotField quarters = field("Date");
  quarters.date_group = PivotDateGroup::Quarters;
  std::vector<PivotTable> cases = {
      pivot({field("Region")}, {quarters}, {value("Amount", PivotFunc::Sum, "Sum of Amount")}),
      pivot({field("Flag"), field("Region")}, {},
            {value("Amount", PivotFunc::Count, "Count"), value("Amount", PivotFunc::Average, "Mean")}),
      pivot({}, {field("Note")}, {value("Amount", PivotFunc::Max, "Max"), value("Twice", PivotFunc::Sum, "Twice")}),
      pivot({field("Region")}, {field("Id")}, {value("Amount", PivotFunc::Sum, "Sum")}),
  };
  cases[1].filters = {filter("Region", std::vector<std::string>{"R1", "r2", "R3"})};
  cases[2].calculated_fields = {{"Twice", "=Amount*2"}};
  cases[2].filters = {filter("Flag", std::vector<std::string>{"TRUE"})};
  for (std::size_t k = 0; k < cases.size(); ++k) {
    auto kept = read_source(wb, range, 0);
    auto left = quarn_pivot::read_source(wb, range, 0, plain_header, SourceRows::InSheet);
    ASSERT_TRUE(kept && left);
    EXPECT_TRUE(left->records.empty());
    EXPECT_EQ(left->rows_in_sheet.size(), kept->records.size());
    EXPECT_EQ(left->numeric, kept->numeric);
    const auto want = compute_from(wb, cases[k], *kept);
    const auto got = compute_from(wb, cases[k], std::move(*left));
    ASSERT_EQ(got.has_value(), want.has_value()) << k;
    EXPECT_EQ(want.has_value(), k + 1 < cases.size()) << k;  // the last has too many columns
    if (!want) {
      EXPECT_EQ(got.error(), want.error()) << k;
      EXPECT_EQ(want.error(), kWillNotFit) << k;
      continue;
    }
    ASSERT_EQ(got->cells.size(), want->cells.size()) << k;
    ASSERT_GT(want->cells.size(), 2u) << k;
    EXPECT_EQ(got->width, want->width) << k;
    for (std::size_t r = 0; r < want->cells.size(); ++r) {
      for (std::size_t c = 0; c < want->cells[r].size(); ++c) {
        const OutCell& a = got->cells[r][c];
        const OutCell& b = want->cells[r][c];
        ASSERT_TRUE(a.value.eq(b.value) && a.value.kind() == b.value.kind() && a.role == b.role)
            << k << " at " << r << "," << c << ": " << a.value.display() << " vs " << b.value.display();
        if (a.value.is_number()) {
          ASSERT_EQ(std::bit_cast<std::uint64_t>(a.value.as_number()), std::bit_cast<std::uint64_t>(b.value.as_number()));
        }
      }
    }
  }
}

// Blocks filed one after another, some short of full, read back in order.
TEST(PivotSource, RecordsOfAppendedBlocks) {
  Records records(3);
  const std::size_t full = records.block_rows();
  std::vector<double> want;
  double next = 0;
  for (const std::size_t rows : {full, full - 1, std::size_t{0}, std::size_t{1}, full, std::size_t{2}}) {
    std::vector<Value> block;
    for (std::size_t r = 0; r < rows; ++r) {
      want.push_back(next);
      for (int c = 0; c < 3; ++c) block.push_back(num(next + c));
      ++next;
    }
    records.append_block(std::move(block));
  }
  ASSERT_EQ(records.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ(records[i][0].as_number(), want[i]) << i;
    ASSERT_EQ(records[i][2].as_number(), want[i] + 2) << i;
  }
}

TEST(PivotItems, KeysLabelsAndOrder) {
  Workbook wb;
  FieldItems items;
  EXPECT_EQ(items.intern(wb, txt("East"), PivotDateGroup::None, "General", 0), 0u);
  EXPECT_EQ(items.intern(wb, txt("EAST"), PivotDateGroup::None, "General", 1), 0u);
  EXPECT_EQ(items.label(0), "East");
  EXPECT_NE(items.intern(wb, num(0.1 + 0.2), PivotDateGroup::None, "General", 2),
            items.intern(wb, num(0.3), PivotDateGroup::None, "General", 3));
  // 9, 10, A, b, TRUE, #N/A, (blank)
  FieldItems kinds;
  const std::vector<Value> values = {Value(), Value::error(CellError::NA), Value::boolean(true), txt("b"), txt("A"),
                                     num(10), num(9)};
  std::vector<std::uint32_t> list;
  for (const Value& v : values) list.push_back(kinds.intern(wb, v, PivotDateGroup::None, "General", 0));
  std::ranges::stable_sort(list, [&](std::uint32_t a, std::uint32_t b) { return kinds.compare(a, b) < 0; });
  std::vector<std::string> labels;
  for (const auto i : list) labels.emplace_back(kinds.label(i));
  EXPECT_EQ(labels, (std::vector<std::string>{"9", "10", "A", "b", "TRUE", "#N/A", "(blank)"}));
  // 2024-02-29 is serial 45351.
  const auto grouped = [&](double serial, PivotDateGroup group) {
    FieldItems one;
    const Value v = num(serial);
    const auto at = one.intern(wb, v, group, "General", 0);
    return std::pair{std::string(one.label(at)), one.number(at)};
  };
  EXPECT_EQ(grouped(45351, PivotDateGroup::Days), std::pair(std::string("29-Feb"), 229.0));
  EXPECT_EQ(grouped(45351, PivotDateGroup::Quarters).first, "Qtr1");
  EXPECT_EQ(grouped(-5, PivotDateGroup::Years), std::pair(std::string("-5"), -5.0));
  // Dates of one year are one item, apart from the number of the year.
  FieldItems years;
  const auto year = years.intern(wb, num(45351), PivotDateGroup::Years, "General", 0);
  EXPECT_EQ(years.intern(wb, num(45292), PivotDateGroup::Years, "General", 1), year);
  EXPECT_NE(years.intern(wb, num(2024), PivotDateGroup::Years, "General", 2), year);
  EXPECT_EQ(years.label(year), "2024");
}

TEST(PivotItems, Accumulators) {
  struct Case {
    std::vector<Value> values;
    PivotFunc func;
    Value want;
  };
  const auto e = [](CellError x) { return Value::error(x); };
  const std::vector<Case> cases = {
      {{}, PivotFunc::Average, e(CellError::Div0)},
      {{}, PivotFunc::Sum, num(0)},
      {{txt("a"), e(CellError::NA)}, PivotFunc::Count, num(2)},
      {{num(4)}, PivotFunc::StdDev, e(CellError::Div0)},
      {{num(4)}, PivotFunc::StdDevP, num(0)},
      {{num(1), e(CellError::NA), num(2)}, PivotFunc::Sum, e(CellError::NA)},
      {{num(1), e(CellError::NA), num(2)}, PivotFunc::CountNumbers, num(2)},
      {{num(1e200), num(1e200)}, PivotFunc::Product, e(CellError::Num)},
      {{num(2), num(4), num(4), num(4), num(5), num(5), num(7), num(9)}, PivotFunc::StdDevP, num(2)},
      {{num(-3), num(8)}, PivotFunc::Min, num(-3)},
      {{num(-3), num(8)}, PivotFunc::Max, num(8)},
      // Sums keep the digits a running total loses.
      {{num(0.1), num(1e16), num(-1e16)}, PivotFunc::Sum, num(0.1)},
      {{num(0.1), num(1e16), num(-1e16)}, PivotFunc::Average, num(0.1 / 3)},
  };
  // Each case alone in a cell of one slot, and every case a slot of one
  // wide cell (beside a slot that keeps nothing), one cell before it.
  std::vector<std::optional<PivotFunc>> all = {std::nullopt};
  for (const auto& c : cases) all.push_back(c.func);
  Accumulators wide(all);
  wide.add_cells(1);
  const std::size_t cell = wide.add_cells(1);
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const auto& c = cases[k];
    const std::array<std::optional<PivotFunc>, 1> funcs{c.func};
    Accumulators alone(funcs);
    const std::size_t one = alone.add_cells(1);
    for (const auto& v : c.values) {
      alone.add(one, 0, v);
      wide.add(cell, k + 1, v);
    }
    EXPECT_TRUE(alone.result(one, 0).eq(c.want))
        << quarn_model::features::name(c.func) << " " << alone.result(one, 0).display();
    EXPECT_TRUE(wide.result(cell, k + 1).eq(c.want))
        << quarn_model::features::name(c.func) << " " << wide.result(cell, k + 1).display();
    EXPECT_TRUE(wide.result(0, k + 1).eq(alone.result(alone.add_cells(1), 0))) << "an empty cell";
  }
}

// The variances and standard deviations of numbers far from zero that
// differ little keep their digits, as VAR.S and VAR.P do: a running
// (one-pass) update loses them. The references are exact rational
// arithmetic on the same doubles (Python's fractions), rounded once.
TEST(PivotItems, SpreadOfValuesFarFromZero) {
  const std::vector<double> offset = {1.7e15, 1.7e15 + 1, 1.7e15 + 2, 1.7e15 + 3, 1.7e15 + 10};
  const std::vector<double> group = {
      1000000000000.7, 1000000000000.9, 1000000000000.5, 1000000000000.4, 1000000000000.2, 1000000000000.2,
      1000000000000.0, 1000000000000.5, 1000000000000.8, 1000000000000.7, 1000000000000.9, 1000000000000.1,
      1000000000000.5, 1000000000000.8, 1000000000000.9, 1000000000000.0, 1000000000000.6, 1000000000000.2,
      1000000000000.7, 1000000000000.6, 1000000000000.2};
  const struct {
    const std::vector<double>* xs;
    PivotFunc func;
    double want;
  } cases[] = {
      {&offset, PivotFunc::Var, 15.7},
      {&offset, PivotFunc::VarP, 12.56},
      {&offset, PivotFunc::StdDev, std::sqrt(15.7)},
      {&offset, PivotFunc::StdDevP, std::sqrt(12.56)},
      {&group, PivotFunc::Var, 0.09148512021416709},
      {&group, PivotFunc::VarP, 0.08712868591825437},
      {&group, PivotFunc::StdDev, 0.30246507271777195},
  };
  for (const auto& c : cases) {
    const std::array<std::optional<PivotFunc>, 1> funcs{c.func};
    Accumulators acc(funcs);
    const std::size_t cell = acc.add_cells(1);
    for (const double x : *c.xs) acc.add(cell, 0, num(x));
    const Value got = acc.result(cell, 0);
    ASSERT_TRUE(got.is_number()) << quarn_model::features::name(c.func);
    EXPECT_NEAR(got.as_number(), c.want, 1e-14 * c.want) << quarn_model::features::name(c.func) << " " << got.display();
  }
}

// NIST's SmLs09 groups (values near 1e12 that differ in their last few
// digits): the pivot's variances and standard deviations are, bit for bit,
// VAR.S, VAR.P, STDEV.S and STDEV.P of the same numbers.
TEST(PivotItems, SpreadsAreTheWorksheetFunctionsBitForBit) {
  const auto set = nist_data::anova("SmLs09");
  NIST_REQUIRE(set, "SmLs09");
  const struct {
    PivotFunc func;
    const char* name;
  } funcs[] = {{PivotFunc::Var, "VAR.S"}, {PivotFunc::VarP, "VAR.P"}, {PivotFunc::StdDev, "STDEV.S"},
               {PivotFunc::StdDevP, "STDEV.P"}};
  ASSERT_EQ(set->groups.size(), 9u);
  for (std::size_t k = 0; k < set->groups.size(); ++k) {
    const std::vector<double>& group = set->groups[k];
    for (const auto& f : funcs) {
      const std::array<std::optional<PivotFunc>, 1> slot{f.func};
      Accumulators acc(slot);
      const std::size_t cell = acc.add_cells(1);
      for (const double x : group) acc.add(cell, 0, num(x));
      const Value got = acc.result(cell, 0);
      const Value want = fn_test::call_fn(f.name, {fn_test::ref(fn_test::col(group))});
      ASSERT_TRUE(got.is_number() && want.is_number()) << f.name << " group " << k;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(got.as_number()), std::bit_cast<std::uint64_t>(want.as_number()))
          << f.name << " group " << k << ": " << got.as_number() << " against " << want.as_number();
    }
  }
}

// The flat id map keeps every key through its growth, 0 and the top bits
// included, and finds nothing it was not given.
TEST(PivotItems, IdMapKeepsEveryKey) {
  IdMap map;
  EXPECT_EQ(map.find(0), nullptr);
  const auto key = [](std::uint64_t i) { return i == 0 ? 0 : (i << 32) ^ (i * 7919); };
  for (std::uint64_t i = 0; i < 10'000; ++i) {
    const auto [id, fresh] = map.try_emplace(key(i), static_cast<std::uint32_t>(i));
    ASSERT_TRUE(fresh) << i;
    EXPECT_EQ(*id, i);
  }
  EXPECT_EQ(map.size(), 10'000u);
  for (std::uint64_t i = 0; i < 10'000; ++i) {
    const auto [id, fresh] = map.try_emplace(key(i), 99);
    EXPECT_FALSE(fresh) << i;
    EXPECT_EQ(*id, i);
    ASSERT_NE(map.find(key(i)), nullptr);
    EXPECT_EQ(*map.find(key(i)), i);
  }
  EXPECT_EQ(map.find(~0ULL), nullptr);
  EXPECT_EQ(map.find(1), nullptr);
}

// The item order spelled out plainly: group the keys by their item at each
// level in first-appearance order, then sort the groups stably by the
// field's order. The trees the engine builds must match it node for node.
struct PlainNode {
  std::uint32_t item = 0;
  std::vector<PlainNode> children;
};

std::vector<PlainNode> plain_tree(const std::vector<Key>& keys, std::size_t level,
                                  const std::vector<PivotField>& fields, const std::vector<FieldItems>& items) {
  if (level >= fields.size()) return {};
  std::vector<std::uint32_t> order;
  std::map<std::uint32_t, std::vector<Key>> groups;
  for (const Key& key : keys) {
    if (key.size() <= level) continue;
    auto [it, fresh] = groups.try_emplace(key[level]);
    if (fresh) order.push_back(key[level]);
    it->second.push_back(key);
  }
  std::vector<PlainNode> nodes;
  for (const auto item : order) nodes.push_back(PlainNode{item, plain_tree(groups[item], level + 1, fields, items)});
  const FieldItems& field = items[level];
  std::ranges::stable_sort(nodes, [&](const PlainNode& a, const PlainNode& b) {
    switch (fields[level].sort) {
      case PivotSort::Asc:
        return field.compare(a.item, b.item) < 0;
      case PivotSort::Desc:
        return field.compare(b.item, a.item) < 0;
      case PivotSort::None:
        break;
    }
    return field.items()[a.item].first < field.items()[b.item].first;
  });
  return nodes;
}

void expect_same_tree(const Tree& tree, std::span<const Node> got, const std::vector<PlainNode>& want,
                      const std::string& at) {
  ASSERT_EQ(got.size(), want.size()) << at;
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].item, want[i].item) << at << "/" << i;
    expect_same_tree(tree, tree.children(got[i].id), want[i].children, at + "/" + std::to_string(got[i].item));
  }
}

// What makes two values one item, spelled out: the kind and the number's
// bits, or the lower-cased text.
std::string plain_identity(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Number:
      return "n" + std::to_string(std::bit_cast<std::uint64_t>(v.as_number()));
    case Value::Kind::Text:
      return "t" + quarn_core::unicode::lower(v.as_text());
    case Value::Kind::Bool:
      return v.as_bool() ? "lTRUE" : "lFALSE";
    case Value::Kind::Error:
      return "e" + std::string(quarn_core::value::error_text(v.as_error()));
    default:
      return "b";
  }
}

// Random fields of texts sharing long prefixes and differing in case,
// numbers (negative zero among them), logicals, errors and blanks, under
// every sort, an unsorted field following a listed order with repeated
// labels: one item per identity, also once the lookups are let go, and
// trees in the plain order.
TEST(PivotItems, RandomTreesMatchThePlainOrder) {
  std::mt19937 rng(20261218);
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  const std::vector<std::string> stems = {"prefix shared long ", "PREFIX SHARED LONG ", "pre", "", "\u00c9t\u00e9 ",
                                          "\u00e9T\u00c9 ", "\u212a", "k"};
  const auto random_value = [&]() -> Value {
    switch (pick(6)) {
      case 0:
      case 1:
        return txt(stems[pick(stems.size())] + std::string(1, static_cast<char>('a' + pick(4))) +
                   (pick(2) == 0 ? "" : std::string(pick(3), 'Z')));
      case 2:
        return num(pick(2) == 0 ? -0.0 : static_cast<double>(pick(7)) - 3);
      case 3:
        return Value::boolean(pick(2) == 0);
      case 4:
        return Value::error(pick(2) == 0 ? CellError::NA : CellError::Div0);
      default:
        return Value();
    }
  };
  Workbook wb;
  for (int round = 0; round < 40; ++round) {
    const std::size_t depth = 1 + pick(3);
    std::vector<PivotField> fields(depth);
    std::vector<FieldItems> items(depth);
    std::vector<std::map<std::string, std::uint32_t>> by_key(depth);
    std::vector<Value> kept;  // the values live while they are interned
    std::vector<Key> keys;
    PrefixTrie trie;
    for (std::uint32_t r = 0; r < 200; ++r) {
      Key key;
      std::uint32_t at = 0;
      for (std::size_t l = 0; l < depth; ++l) {
        const Value& v = kept.emplace_back(random_value());
        const std::uint32_t id = items[l].intern(wb, v, PivotDateGroup::None, "General", r);
        // The same identity always gives the same item.
        const auto identity = plain_identity(v);
        const auto [known, fresh] = by_key[l].try_emplace(identity, id);
        ASSERT_EQ(known->second, id) << identity;
        (void)fresh;
        key.push_back(id);
        at = trie.child(at, id);
      }
      if (std::ranges::find(keys, key) == keys.end()) keys.push_back(key);
    }
    // Tables let go are built anew: the values known keep their items.
    for (std::size_t l = 0; l < depth; ++l) {
      items[l].drop_lookups();
      for (int k = 0; k < 20; ++k) {
        const Value& v = kept.emplace_back(random_value());
        const std::uint32_t id = items[l].intern(wb, v, PivotDateGroup::None, "General", 200);
        ASSERT_EQ(by_key[l].try_emplace(plain_identity(v), id).first->second, id) << plain_identity(v);
      }
    }
    for (std::size_t l = 0; l < depth; ++l) {
      EXPECT_EQ(items[l].size(), by_key[l].size());
      fields[l].sort = std::array{PivotSort::Asc, PivotSort::Desc, PivotSort::None}[pick(3)];
      if (fields[l].sort == PivotSort::None && pick(2) == 0) {
        std::vector<std::string> listed;
        for (std::size_t k = 0; k < 6; ++k) {
          listed.emplace_back(items[l].label(static_cast<std::uint32_t>(pick(items[l].size()))));
        }
        items[l].follow(listed);
      }
    }
    const Tree tree = build_tree(trie, fields, items);
    expect_same_tree(tree, tree.top(), plain_tree(keys, 0, fields, items), std::to_string(round));
  }
}

}  // namespace
}  // namespace quarn_pivot
