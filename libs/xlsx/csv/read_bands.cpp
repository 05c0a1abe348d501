// A long text read on several threads: cut at line ends into stretches,
// its records found on each, then typed a band of rows at a time.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/workers.h"
#include "model/cell.h"
#include "model/store.h"
#include "model/style/style.h"
#include "xlsx/csv/read.h"
#include "xlsx/csv/records.h"
#include "xlsx/csv/typing.h"
#include "xml/reader.h"

namespace quarn_xlsx::csv {

namespace {

using quarn_model::Cell;
using quarn_model::style::StyleId;

// Where the records of the text start: the first of every `every` records
// (record 0, every, 2 * every...) and how many there are.
struct RecordStarts {
  std::vector<std::size_t> starts;
  std::size_t records = 0;
};

// The text is cut into stretches at line ends and each stretch read on a
// thread of its own as if a record started there; a stretch whose start the
// reading before it ran past (the line end was inside quotes) is read again
// from where that reading ended.
RecordStarts record_starts(std::string_view text, std::uint8_t delimiter, std::uint8_t quote, std::size_t workers,
                           std::size_t stretch_bytes, std::size_t every) {
  std::vector<std::size_t> from{0};
  for (std::size_t p = stretch_bytes; p < text.size(); p += stretch_bytes) {
    std::size_t i = text.find_first_of("\r\n", std::max(p, from.back()));
    if (i == std::string_view::npos) break;
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    if (i + 1 >= text.size()) break;
    from.push_back(i + 1);
  }
  const std::size_t n = from.size();
  std::vector<std::vector<std::size_t>> starts(n);
  std::vector<std::size_t> ends(n);
  // What can end a record, and the first byte of the quote: until one of
  // those is a quote, a record ends at its line end.
  const char quote_byte = utf8_of(quote).front();
  const char stop_bytes[] = {'\n', '\r', quote_byte};
  const quarn_xml::ByteSet stops(std::string_view(stop_bytes, sizeof stop_bytes));
  auto read = [&](std::size_t k, std::size_t begin) {
    const std::size_t stop = k + 1 < n ? from[k + 1] : text.size();
    starts[k].clear();
    // Records without a quote are found by their line ends alone.
    std::size_t pos = begin;
    while (pos < stop) {
      std::size_t i = stops.find(text, pos);
      if (i < text.size() && text[i] == quote_byte) break;
      starts[k].push_back(pos);
      if (i + 1 < text.size() && text[i] == '\r' && text[i + 1] == '\n') ++i;
      pos = std::min(i + 1, text.size());
    }
    // From the first record holding a quote on, field by field.
    RecordReader reader(text, delimiter, quote);
    reader.seek(pos);
    Record rec;
    while (reader.pos() < stop) {
      starts[k].push_back(reader.pos());
      reader.next(rec);
    }
    ends[k] = std::max(reader.pos(), begin);
  };
  quarn_core::workers::run(n, workers, [&](std::size_t k, std::size_t) { read(k, from[k]); });
  for (std::size_t k = 1; k < n; ++k)
    if (ends[k - 1] != from[k]) read(k, ends[k - 1]);
  RecordStarts out;
  for (const auto& s : starts) out.records += s.size();
  out.starts.reserve((out.records + every - 1) / every);
  std::size_t seen = 0;  // records in the stretches before
  for (auto& s : starts) {
    for (std::size_t i = (every - seen % every) % every; i < s.size(); i += every) out.starts.push_back(s[i]);
    seen += s.size();
    std::vector<std::size_t>().swap(s);
  }
  return out;
}

// One band's cells as the threads read them, built whole (its rows as
// offsets from its origin), each cell's style 1 + the index of its format
// in `formats` (the formats in the order first met).
struct BandCells {
  quarn_model::Band band;
  std::size_t cells = 0;
  std::vector<std::string_view> formats;
  bool cut_fields = false;
};

// What one thread keeps between its bands, apart from the others' (it
// writes its lists' ends for every cell).
struct alignas(quarn_core::workers::kCacheLine) BandWorker {
  TypeMemo memo;
  std::vector<quarn_model::Band::RowCount> rows;
  std::size_t last_cells = 0;  // the cells of its last band: the room the next gets at once
};

// The `count` records from `first` (at most one band of them) typed into
// the band's cells.
void read_band(std::string_view text, const Settled& settled, std::size_t first, std::size_t count,
               BandWorker& worker, BandCells& out) {
  RecordReader reader(text, settled.delimiter, settled.quote);
  reader.seek(first);
  // Each record is read two records ahead of its typing, and what the
  // typing of a field will look up is brought in meanwhile (the texts of a
  // column of many distinct ones lie all over memory).
  std::array<Record, 3> recs;
  const auto fetch = [&](std::size_t k, int stage) {
    const Record& r = recs[k % recs.size()];
    for (std::size_t c = 0; c < r.count; ++c) settled.typer->fetch(r.fields[c], c, worker.memo, stage);
  };
  const auto read_ahead = [&](std::size_t k) {
    reader.next(recs[k % recs.size()]);
    fetch(k, 0);
  };
  for (std::size_t k = 0; k < std::min<std::size_t>(count, 2); ++k) read_ahead(k);
  worker.rows.clear();
  // The band keeps these lists as they are: bands of a file mostly hold
  // alike many cells, so they are mostly filled to the room given.
  std::vector<std::uint32_t> cols;
  std::vector<Cell> cells;
  cols.reserve(worker.last_cells);
  cells.reserve(worker.last_cells);
  for (std::size_t k = 0; k < count; ++k) {
    if (k + 2 < count) read_ahead(k + 2);
    if (k + 1 < count) fetch(k + 1, 1);
    const Record& rec = recs[k % recs.size()];
    const std::size_t before = cells.size();
    for (std::size_t c = 0; c < rec.count; ++c) {
      Typed typed = settled.typer->type(rec.fields[c], c, worker.memo);
      if (typed.value.is_empty()) continue;
      StyleId style = 0;
      if (typed.format) {
        const auto it = std::find(out.formats.begin(), out.formats.end(), *typed.format);
        style = static_cast<StyleId>(it - out.formats.begin()) + 1;
        if (it == out.formats.end()) out.formats.push_back(*typed.format);
      }
      cols.push_back(static_cast<std::uint32_t>(c));
      cells.emplace_back(std::move(typed.value), style);
    }
    if (cells.size() > before)
      worker.rows.push_back({static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(cells.size() - before)});
  }
  out.cut_fields = reader.cut_fields();
  out.cells = cells.size();
  worker.last_cells = cells.size();
  // Exactly as many slots as cells.
  if (cols.capacity() != cols.size()) cols.shrink_to_fit();
  if (cells.capacity() != cells.size()) cells.shrink_to_fit();
  out.band = quarn_model::Band::of_rows(worker.rows, std::move(cols), std::move(cells));
}

}  // namespace

// The sheet's cells read in bands on several threads, as the single reading
// stores them; none when the text holds more records than the grid rows
// (the single reading then finds what it leaves out).
std::optional<quarn_model::CellStore> read_bands(Workbook& wb, const Settled& settled, std::size_t threads,
                                                 std::size_t stretch_bytes, const ReleaseFn& release,
                                                 ReadReport& report) {
  const std::size_t workers = quarn_core::workers::count(threads);
  constexpr std::size_t kRows = quarn_model::store::kBandRows;
  const RecordStarts starts =
      record_starts(settled.text, settled.delimiter, settled.quote, workers, stretch_bytes, kRows);
  if (starts.records > kMaxRows) return std::nullopt;
  const std::size_t nbands = starts.starts.size();
  std::vector<BandCells> bands(nbands);
  {
    TextPool pool;
    std::vector<BandWorker> kept(workers);
    for (BandWorker& w : kept) w.memo.share(&pool);
    const auto read = [&](std::size_t b, std::size_t worker) {
      const std::size_t count = std::min(kRows, starts.records - b * kRows);
      read_band(settled.text, settled, starts.starts[b], count, kept[worker], bands[b]);
    };
    if (!release) {
      quarn_core::workers::run(nbands, workers, read);
    } else {
      // The bytes of the bands read go as the reading moves on, a window of
      // bands at a time (fewer calls, each of which stops every thread for a
      // moment), and the reading keeps within twice that window: the text
      // and the cells made of it are never both held whole.
      const std::size_t window = workers * 32;
      quarn_core::workers::run_ordered(nbands, workers, 2 * window, read, [&](std::size_t b) {
        if (b + 1 == nbands)
          release(settled.text.size());
        else if ((b + 1) % window == 0)
          release(starts.starts[b + 1]);
      });
    }
  }
  // Formats become styles in the order the single reading meets them: by
  // band, and within a band in the order first met.
  std::vector<std::pair<std::string_view, StyleId>> styles;
  for (const BandCells& band : bands)
    for (const std::string_view code : band.formats) {
      if (std::any_of(styles.begin(), styles.end(), [&](const auto& s) { return s.first == code; })) continue;
      styles.emplace_back(code, wb.styles.derive(0, [&](quarn_model::style::Style& st) {
                            st.num_fmt = quarn_model::style::NumFmt(code);
                          }));
    }
  std::vector<quarn_model::CellStore::BandEntry> entries(nbands);
  quarn_core::workers::run(nbands, workers, [&](std::size_t b, std::size_t) {
    BandCells& band = bands[b];
    if (band.band.row_count() == 0) return;
    if (!band.formats.empty()) {
      std::vector<StyleId> ids;
      for (const std::string_view code : band.formats)
        ids.push_back(std::find_if(styles.begin(), styles.end(), [&](const auto& s) { return s.first == code; })->second);
      band.band.map_styles([&](StyleId s) { return s == 0 ? s : ids[s - 1]; });
    }
    entries[b] = {static_cast<std::int64_t>(b) << quarn_model::store::kBandShift,
                  quarn_model::BandRef::make(std::move(band.band))};
  });
  std::uint64_t len = 0;
  bool cut_fields = false;
  std::vector<quarn_model::CellStore::BandEntry> filed;
  filed.reserve(nbands);
  for (std::size_t b = 0; b < nbands; ++b) {
    len += bands[b].cells;
    cut_fields = cut_fields || bands[b].cut_fields;
    if (entries[b].band) filed.push_back(std::move(entries[b]));
  }
  if (cut_fields) warn_cut_fields(report);
  return quarn_model::CellStore::from_parts(std::move(filed), len);
}

}  // namespace quarn_xlsx::csv
