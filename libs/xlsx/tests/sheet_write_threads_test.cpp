#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "xlsx/ooxml/sheet_write.h"
#include "xlsx/ooxml/write.h"

namespace quarn_xlsx::write {
namespace sheet_write_threads_test {
namespace {

using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_core::value::CellError;
using quarn_model::cell::Cell;
using quarn_model::cell::Formula;
using quarn_model::features::LineInfo;
using quarn_model::workbook::Workbook;
namespace f = quarn_model::features;

// The header of a PNG of w by h pixels, all a picture needs to be saved.
quarn_model::PictureRef picture(std::uint8_t w, std::string alt) {
  std::vector<std::uint8_t> data = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 0x0d, 'I', 'H', 'D', 'R',
                                    0,    0,   0,   w,   0,    0,    0,    1};
  data.resize(data.size() + 13, 0);
  return quarn_model::PictureRef::make(quarn_model::cell::CellPicture{std::move(data), "image/png", std::move(alt)});
}

// Random sheets large enough to be written in several blocks of rows, with
// everything a block's cells number across the save or look up elsewhere:
// shared strings (some repeating across blocks and sheets), pictures in
// cells (one shared by several), Python cells, table headers, spill values,
// formulas of every result kind (dynamic and array ones too), formats in
// and out of the table, hidden, tall, formatted and grouped rows (with and
// without cells, some runs across block edges), and merges.
Workbook random_book(std::uint32_t seed) {
  std::mt19937 rng(seed);
  const auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  Workbook wb;
  for (int i = 0; i < 3; ++i) {
    quarn_model::Style st;
    st.num_fmt = quarn_model::NumFmt(fmt::format("0.{}", std::string(static_cast<std::size_t>(i) + 1, '0')));
    wb.styles.intern(st);
  }
  wb.sheets.push_back(quarn_model::SheetRef::make("Second"));
  const auto shared_picture = picture(3, "shared");
  std::vector<std::string> texts;
  for (int i = 0; i < 400; ++i) texts.push_back(fmt::format("t{}{}", i, i % 7 == 0 ? " <&>\x01_x0041_" : ""));

  for (std::size_t si = 0; si < wb.sheets.size(); ++si) {
    auto& s = *wb.sheet_mut(si);
    const std::uint32_t rows = 1500 + pick(1500);
    const std::uint32_t width = 30 + pick(30);
    for (std::uint32_t r = 0; r < rows; ++r) {
      // Some stretches of rows stay empty, whole bands among them.
      if (r % 700 > 600) continue;
      for (std::uint32_t c = 0; c < width; ++c) {
        if (pick(4) == 0) continue;
        Cell cell;
        switch (pick(20)) {
          case 0: cell.value = Value::boolean(pick(2) == 1); break;
          case 1: cell.value = Value::error(pick(2) == 0 ? CellError::Spill : CellError::Div0); break;
          case 2: cell.value = Value::number(std::ldexp(static_cast<double>(rng()), -static_cast<int>(pick(60)))); break;
          case 3: case 4: case 5: case 6: case 7: cell.value = Value::text(texts[pick(pick(2) == 0 ? 20 : 400)]); break;
          case 8: {
            Formula fm = Formula::make(fmt::format("A{}*2+SUM(B1:B{})", r + 1, pick(100) + 1));
            fm.dynamic = pick(8) == 0;
            cell = Cell::with_formula(std::move(fm));
            switch (pick(5)) {
              case 0: cell.value = Value::text(texts[pick(50)]); break;
              case 1: cell.value = Value::boolean(true); break;
              case 2: cell.value = Value::error(CellError::Calc); break;
              case 3: break;  // no cached value
              default: cell.value = Value::number(r * 0.5); break;
            }
            break;
          }
          case 9:
            if (pick(20) == 0) {
              quarn_model::python::PyCode code;
              code.code = fmt::format("x = {}", r);
              code.object = pick(2) == 1;
              cell.py = quarn_model::cell::PyCodeRef::make(code);
              cell.value = Value::number(r);
            } else {
              cell.value = Value::number(static_cast<double>(pick(100000)));
            }
            break;
          default: cell.value = Value::number(r * 10.0 + c + 0.25); break;
        }
        if (pick(5) == 0) cell.style = pick(6);
        s.set_cell(r, c, std::move(cell));
      }
      // Pictures over plain cells and empty positions (a formula cell cannot hold one).
      const auto place = [&](std::uint32_t c, const quarn_model::PictureRef& picture) {
        const Cell* there = s.cells.get(r, c);
        if (!there || (!there->formula && !there->py)) s.cell_pictures[CellRef{r, c}] = picture;
      };
      if (pick(40) == 0) place(pick(width + 3), shared_picture);
      if (pick(60) == 0)
        place(pick(width), picture(static_cast<std::uint8_t>(1 + r % 200), ""));
    }
    for (int k = 0; k < 12; ++k) {
      const std::uint32_t first = pick(rows + 200);
      LineInfo info;
      switch (k % 4) {
        case 0: info.hidden = true; break;
        case 1: info.size = 15.0f + static_cast<float>(pick(30)); info.custom = pick(2) == 1; break;
        case 2: info.style = pick(5); break;
        default: info.outline = static_cast<std::uint8_t>(1 + pick(8)); info.collapsed = pick(2) == 1; break;
      }
      s.rows.assign(first, first + pick(300), info);
    }
    for (int k = 0; k < 5; ++k) {
      const std::uint32_t r = pick(rows), c = pick(width);
      s.merges.push_back(RangeRef{{r, c}, {r + 1 + pick(3), c + pick(3)}});
    }
    // A table whose header row covers stored cells and empty ones.
    f::Table t;
    t.name = fmt::format("Data{}", si);
    const std::uint32_t top = 100 + pick(rows);
    t.range = RangeRef{{top, 2}, {top + 20, 2 + pick(8)}};
    s.tables.push_back(t);
    // A spill range over cells partly stored, its values kept beside them.
    const std::uint32_t anchor = 50 + pick(rows);
    Formula spill = Formula::make("SEQUENCE(40,3)");
    spill.dynamic = true;
    Cell a = Cell::with_formula(std::move(spill));
    a.value = Value::number(1);
    s.set_cell(anchor, width + 1, std::move(a));
    s.spill_ranges[CellRef{anchor, width + 1}] = RangeRef{{anchor, width + 1}, {anchor + 39, width + 3}};
    for (std::uint32_t r = anchor; r < anchor + 40; ++r)
      for (std::uint32_t c = width + 1; c <= width + 3; ++c)
        if (r != anchor || c != width + 1) s.spill_values[CellRef{r, c}] = Value::text(texts[(r + c) % 30]);
  }
  return wb;
}

// A workbook saved on one thread and on several is the same package, and
// the sheets really were written in blocks on several.
TEST(SheetWriteThreads, SavesTheSameBytesOnAnyNumberOfThreads) {
  for (std::uint32_t seed : {1u, 2u}) {
    const Workbook wb = random_book(seed);
    {
      Out out;
      out.threads = 4;
      EXPECT_GT(sheet_write::write_sheet(wb, 0, true, out).xml.size(), 3u) << seed;
    }
    const auto one = write_xlsx_named(wb, XlsxKind::Xlsx, "book.xlsx", 1);
    ASSERT_TRUE(one.has_value()) << seed << (one ? "" : one.error().message());
    const auto many = write_xlsx_named(wb, XlsxKind::Xlsx, "book.xlsx", 3);
    ASSERT_TRUE(many.has_value()) << seed;
    EXPECT_TRUE(*one == *many) << "seed " << seed;
  }
}

// Cells that pass the part's cap stop being written soon after, on one
// thread as on several blocks, and the sheet says so; under the cap the
// same sheet is written whole.
TEST(SheetWriteThreads, StopsOnceThePartPassesItsCap) {
  Workbook wb;
  auto& s = *wb.sheet_mut(0);
  // 40,000 formulas caching a 200-character text: about 9 MB of cells.
  const std::string cached(200, 'x');
  for (std::uint32_t r = 0; r < 10'000; ++r)
    for (std::uint32_t c = 0; c < 4; ++c) {
      Cell cell = Cell::with_formula(Formula::make("\"" + cached + "\""));
      cell.value = Value::text(cached);
      s.set_cell(r, c, std::move(cell));
    }
  const auto prep = sheet_write::prepare(s);
  constexpr std::uint64_t kCap = 1u << 20;
  for (std::size_t threads : {1u, 4u}) {
    Out out;
    out.threads = threads;
    Pieces text(1);
    EXPECT_FALSE(sheet_write::write_sheet_data(s, wb, 0, prep, out, text, kCap)) << threads;
    // At most a report's worth of bytes past the cap, not the whole sheet.
    EXPECT_LT(pieces::size(text), 3 * kCap) << threads;

    Out whole;
    whole.threads = threads;
    Pieces all(1);
    EXPECT_TRUE(sheet_write::write_sheet_data(s, wb, 0, prep, whole, all, 64 * kCap)) << threads;
    EXPECT_GT(pieces::size(all), 8 * kCap) << threads;
    EXPECT_TRUE(all.back().ends_with("</sheetData>")) << threads;
  }
}

}  // namespace
}  // namespace sheet_write_threads_test
}  // namespace quarn_xlsx::write
