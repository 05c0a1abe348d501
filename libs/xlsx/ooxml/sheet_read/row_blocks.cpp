// Blocks of a worksheet's rows, gathered on helper threads and read in order.

#include "xlsx/ooxml/sheet_read/row_blocks.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/workers.h"

namespace quarn_xlsx::sheet_read {

namespace {

constexpr std::string_view kDataStart = "<sheetData";
constexpr std::string_view kRowEnd = "</row>";
// A block is parsed as the rows of a sheet: inside the root's second
// element, closed by the reader's mark, that element then closed and an
// empty element after it, which shows that nothing in the rows closed the
// element early.
constexpr std::string_view kOpen = "<w><s>";
constexpr std::string_view kAfter = "_after_";
const std::string kClose = "<" + std::string(RowReader::kBlockEnd) + "/></s><" + std::string(kAfter) + "/></w>";
constexpr std::string_view kBlockWatch[] = {"row", RowReader::kBlockEnd};
// sheetData is looked for this far into the part.
constexpr std::size_t kMaxPrologue = 8u << 20;
// A row longer than this is left to the parse.
constexpr std::size_t kMaxRowBytes = 16u << 20;

bool all_space(std::string_view s) { return std::all_of(s.begin(), s.end(), xml::is_space); }

// Whether the text holds "<!" or "<?" (a comment, section, declaration
// or instruction): the marks are rare in a sheet's rows, "<" is not.
bool has_declaration(std::string_view s) {
  for (const char mark : {'!', '?'}) {
    const char* const end = s.data() + s.size();
    for (const char* p = s.data();; ++p) {
      p = static_cast<const char*>(std::memchr(p, mark, static_cast<std::size_t>(end - p)));
      if (p == nullptr) break;
      if (p > s.data() && p[-1] == '<') return true;
    }
  }
  return false;
}

}  // namespace

struct RowFeed::State {
  struct Block {
    std::string text;        // kOpen, the rows, kClose
    std::size_t bytes = 0;   // the rows' own
    GatheredRows rows;
    enum class Step : std::uint8_t { Waiting, Gathering, Done } step = Step::Waiting;
    bool ok = false;
    std::string_view own() const { return std::string_view(text).substr(kOpen.size(), bytes); }
  };
  enum class Mode : std::uint8_t { Prologue, Rows, Parse };

  State(xml::ChunkedParse& p, RowReader& r, RowFeedOptions o) : parse(p), rows(r), options(o) {
    if (options.helpers == 0)
      options.helpers = std::max<std::size_t>(quarn_core::workers::count(0), 3) - 2;
    options.block_bytes = std::max<std::size_t>(options.block_bytes, 1);
  }
  ~State() {
    {
      const std::lock_guard<std::mutex> hold(lock);
      quit = true;
    }
    work.notify_all();
    for (std::thread& t : helpers) t.join();
  }

  xml::ChunkedParse& parse;
  RowReader& rows;
  RowFeedOptions options;
  Mode mode = Mode::Prologue;
  // Prologue: the text so far; Rows: the rows not yet in a block.
  std::string held;
  std::size_t searched = 0;  // Prologue: bytes of `held` searched for sheetData
  // Elements the text before the rows may hold open at most (its "<").
  std::size_t prologue_elements = 0;
  // A block was refused: what follows it goes to the parse.
  bool refused = false;
  std::size_t read_blocks = 0;

  // Blocks out, in document order, and emptied ones kept for their storage.
  std::deque<std::unique_ptr<Block>> out;
  std::vector<std::unique_ptr<Block>> spare;
  std::mutex lock;
  std::condition_variable work, done;
  std::vector<std::thread> helpers;
  bool started = false;
  bool quit = false;

  // Blocks out at once: enough to keep every helper busy while the caller
  // reads one. Fresh memory costs more than the work it holds here, so
  // the blocks are few and small and their storage is reused.
  std::size_t window() const { return helpers.size() + 2; }

  // ---- gathering, on any thread ----

  void gather(Block& b) const {
    b.ok = false;
    GatheredRows& g = b.rows;
    g.used = 0;
    g.ended = g.mark_closed = g.refused = false;
    try {
      // Each element takes at least three bytes ("<a>").
      if (prologue_elements + b.bytes / 3 + 2 * xml::kMaxTaken + 8 >= xml::kMaxElements) return;
      if (has_declaration(b.own())) return;
      RowReader reader(g);
      auto root = xml::parse_events(b.text, kBlockWatch, reader);
      if (!root || g.refused || !g.ended || !g.mark_closed) return;
      if (root->children.size() != 2 || root->children[1].name != kAfter || !all_space(root->text)) return;
      const xml::El& s = root->children[0];
      b.ok = s.name == "s" && s.children.empty() && all_space(s.text);
    } catch (...) {
      // Left to the parse, which meets the same trouble where it belongs.
      b.ok = false;
    }
  }

  void help() {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
      Block* next = nullptr;
      work.wait(hold, [&] {
        if (quit) return true;
        for (auto& b : out)
          if (b->step == Block::Step::Waiting) {
            next = b.get();
            return true;
          }
        return false;
      });
      if (next == nullptr) return;
      next->step = Block::Step::Gathering;
      hold.unlock();
      gather(*next);
      hold.lock();
      next->step = Block::Step::Done;
      done.notify_all();
    }
  }

  void start_helpers() {
    started = true;
    for (std::size_t k = 0; k < options.helpers; ++k) {
      try {
        helpers.emplace_back([this] { help(); });
      } catch (const std::system_error&) {
        break;  // the caller gathers what no helper takes
      }
    }
  }

  // ---- the caller's side ----

  std::expected<void, IoError> to_parse(std::string_view text) {
    if (text.empty()) return {};
    return parse.feed(text);
  }

  // Everything from here on goes to the parse.
  std::expected<void, IoError> parse_the_rest() {
    QUARN_TRY(drain());
    mode = Mode::Parse;
    std::string rest;
    rest.swap(held);
    return to_parse(rest);
  }

  // The oldest block out, read into the sheet (or, after a refusal, fed to
  // the parse).
  std::expected<void, IoError> read_front() {
    Block& b = *out.front();
    {
      std::unique_lock<std::mutex> hold(lock);
      if (b.step == Block::Step::Waiting) {
        b.step = Block::Step::Gathering;
        hold.unlock();
        gather(b);
        hold.lock();
        b.step = Block::Step::Done;
      } else {
        done.wait(hold, [&] { return b.step == Block::Step::Done; });
      }
    }
    std::unique_ptr<Block> taken;
    {
      const std::lock_guard<std::mutex> hold(lock);
      taken = std::move(out.front());
      out.pop_front();
    }
    std::expected<void, IoError> r;
    if (!refused && taken->ok) {
      parse.passed(taken->bytes);
      for (std::size_t i = 0; i < taken->rows.used; ++i) rows.read(taken->rows.rows[i]);
      ++read_blocks;
    } else {
      refused = true;
      r = to_parse(taken->own());
    }
    spare.push_back(std::move(taken));
    return r;
  }

  std::expected<void, IoError> drain() {
    while (!out.empty()) QUARN_TRY(read_front());
    return {};
  }

  // A block of the rows `first` and `then`, which follow each other.
  std::expected<void, IoError> submit(std::string_view first, std::string_view then) {
    while (out.size() >= window() && !refused) QUARN_TRY(read_front());
    if (refused) {
      QUARN_TRY(drain());
      QUARN_TRY(to_parse(first));
      return to_parse(then);
    }
    std::unique_ptr<Block> b;
    if (spare.empty()) {
      b = std::make_unique<Block>();
    } else {
      b = std::move(spare.back());
      spare.pop_back();
    }
    b->text.clear();
    b->text.reserve(kOpen.size() + first.size() + then.size() + kClose.size());
    b->text.append(kOpen).append(first).append(then).append(kClose);
    b->bytes = first.size() + then.size();
    b->step = Block::Step::Waiting;
    if (!started) start_helpers();
    {
      const std::lock_guard<std::mutex> hold(lock);
      out.push_back(std::move(b));
    }
    work.notify_one();
    return {};
  }

  // Before the rows: looks for the sheetData start tag.
  std::expected<void, IoError> prologue() {
    for (;;) {
      const std::size_t p = held.find(kDataStart, searched);
      if (p == std::string::npos) {
        searched = held.size() >= kDataStart.size() ? held.size() - kDataStart.size() + 1 : 0;
        if (held.size() > kMaxPrologue) return parse_the_rest();
        return {};
      }
      const std::size_t after = p + kDataStart.size();
      if (after >= held.size()) {
        searched = p;
        return {};
      }
      const char next = held[after];
      if (next != '>' && next != '/' && !xml::is_space(next)) {
        searched = after;  // another name that starts so
        continue;
      }
      // The tag's ">", outside quoted values.
      std::size_t gt = after;
      for (; gt < held.size() && held[gt] != '>'; ++gt) {
        if (held[gt] == '<') return parse_the_rest();
        if (held[gt] != '"' && held[gt] != '\'') continue;
        gt = held.find(held[gt], gt + 1);
        if (gt == std::string::npos) break;
      }
      if (gt == std::string::npos || gt >= held.size()) {
        searched = p;
        return {};
      }
      const std::string_view before(held.data(), gt + 1);
      // A plain UTF-8 text: no mark of another encoding, no comment, section
      // or document type, a declaration only at the start.
      const std::size_t mark = before.starts_with("\xEF\xBB\xBF") ? 3 : 0;
      const bool plain = held[gt - 1] != '/' && before.size() > mark && before[mark] == '<' &&
                         before.find("<!") == std::string_view::npos &&
                         before.find("<?", mark + 1) == std::string_view::npos;
      if (!plain) return parse_the_rest();
      QUARN_TRY(parse.feed_to_end(before));
      const std::size_t elements = static_cast<std::size_t>(std::count(before.begin(), before.end(), '<'));
      held.erase(0, gt + 1);
      searched = 0;
      if (parse.depth() != 2) {
        mode = Mode::Parse;
        std::string rest;
        rest.swap(held);
        return to_parse(rest);
      }
      prologue_elements = elements;
      mode = Mode::Rows;
      std::string rows_so_far;
      rows_so_far.swap(held);
      return cut_rows(rows_so_far);
    }
  }

  // Inside the rows: the held rows and the next piece cut into blocks. The
  // piece is copied once, into its blocks. sheetData's end is not looked
  // for: what follows it holds no row end, so it stays held until the
  // part ends, and a block that took it in would be refused (it closes
  // the element early).
  std::expected<void, IoError> cut_rows(std::string_view piece) {
    const std::size_t block = options.block_bytes;
    std::size_t start = 0;
    while (!refused && held.size() + (piece.size() - start) >= block) {
      const std::string_view rest = piece.substr(start);
      // The last row end within a block's length, else the first after it.
      const std::size_t want = held.size() < block ? block - held.size() : 0;
      std::size_t cut = rest.substr(0, want).rfind(kRowEnd);
      if (cut == std::string_view::npos) cut = rest.find(kRowEnd, want > kRowEnd.size() ? want - kRowEnd.size() : 0);
      if (cut == std::string_view::npos) {
        refused = held.size() + rest.size() > kMaxRowBytes;
        break;
      }
      QUARN_TRY(submit(held, rest.substr(0, cut + kRowEnd.size())));
      held.clear();
      start += cut + kRowEnd.size();
    }
    held.append(piece.substr(start));
    if (refused) return parse_the_rest();
    return {};
  }
};

RowFeed::RowFeed(xml::ChunkedParse& parse, RowReader& rows, RowFeedOptions options)
    : state_(std::make_unique<State>(parse, rows, options)) {}

RowFeed::~RowFeed() = default;

std::expected<void, IoError> RowFeed::feed(std::string_view piece) {
  State& st = *state_;
  switch (st.mode) {
    case State::Mode::Parse: return st.to_parse(piece);
    case State::Mode::Prologue: st.held.append(piece); return st.prologue();
    case State::Mode::Rows: return st.cut_rows(piece);
  }
  return {};
}

std::expected<void, IoError> RowFeed::finish() {
  State& st = *state_;
  if (st.mode == State::Mode::Parse) return {};
  return st.parse_the_rest();
}

std::size_t RowFeed::blocks_read() const { return state_->read_blocks; }

}  // namespace quarn_xlsx::sheet_read
