#include "xlsx/container/package.h"

#include <libdeflate.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/try.h"
#include "core/unicode.h"
#include "xlsx/container/huge_pages.h"
#include "core/workers.h"

namespace quarn_xlsx::package {

namespace {

using archive::describe;
using archive::describe_code;

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::string_view strip_leading_slashes(std::string_view s) {
  const std::size_t first = s.find_first_not_of('/');
  return first == std::string_view::npos ? std::string_view() : s.substr(first);
}

}  // namespace

// ---- names ----

std::string percent_decode(std::string_view written) {
  namespace uc = quarn_core::unicode;
  if (written.find('%') == std::string_view::npos) return std::string(written);
  const std::string repaired = uc::to_valid_utf8(written);
  const std::string_view s = repaired;
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const int hi = i + 2 < s.size() && s[i] == '%' ? uc::hex_digit_value(s[i + 1]) : -1;
    const int lo = hi >= 0 ? uc::hex_digit_value(s[i + 2]) : -1;
    if (lo >= 0) {
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return uc::valid_utf8(out) ? out : repaired;
}

namespace {

// Characters a URI path segment cannot hold as they are. Bytes of UTF-8
// sequences stay: part names may be IRIs.
bool needs_escape(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return true;
  switch (c) {
    case '"': case '#': case '%': case '<': case '>': case '?':
    case '\\': case '^': case '`': case '{': case '|': case '}': return true;
    default: return false;
  }
}

}  // namespace

std::string normalize(std::string_view name) {
  std::string s(name);
  std::replace(s.begin(), s.end(), '\\', '/');
  const std::size_t first = s.find_first_not_of('/');
  s.erase(0, first == std::string::npos ? s.size() : first);
  for (char& c : s) c = quarn_core::unicode::ascii_lower(c);
  return s;
}

std::string stored_key(std::string_view stored) { return normalize(percent_decode(stored)); }

std::string uri(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "/";
  out.reserve(name.size() + 1);
  for (const char ch : strip_leading_slashes(name)) {
    const auto c = static_cast<unsigned char>(ch);
    if (needs_escape(c)) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

std::pair<std::string_view, std::string_view> split_dir(std::string_view name) {
  const std::string_view s = strip_leading_slashes(name);
  const std::size_t slash = s.rfind('/');
  if (slash == std::string_view::npos) return {std::string_view(), s};
  return {s.substr(0, slash), s.substr(slash + 1)};
}

std::string resolve(std::string_view folder, std::string_view target) {
  std::string t(target);
  std::replace(t.begin(), t.end(), '\\', '/');
  if (const std::size_t hash = t.find('#'); hash != std::string::npos) t.erase(hash);
  t = percent_decode(t);
  std::vector<std::string_view> segs;
  auto split = [](std::string_view s, auto&& each) {
    std::size_t i = 0;
    while (i <= s.size()) {
      const std::size_t slash = std::min(s.find('/', i), s.size());
      each(s.substr(i, slash - i));
      i = slash + 1;
    }
  };
  if (!t.starts_with('/'))
    split(folder, [&](std::string_view seg) {
      if (!seg.empty()) segs.push_back(seg);
    });
  split(t, [&](std::string_view seg) {
    if (seg.empty() || seg == ".") return;
    if (seg == "..") {
      if (!segs.empty()) segs.pop_back();
      return;
    }
    segs.push_back(seg);
  });
  std::string out;
  for (std::size_t k = 0; k < segs.size(); ++k) {
    if (k > 0) out.push_back('/');
    out += segs[k];
  }
  return out;
}

std::string rels_name(std::string_view part) {
  const auto [folder, file] = split_dir(part);
  return folder.empty() ? fmt::format("_rels/{}.rels", file) : fmt::format("{}/_rels/{}.rels", folder, file);
}

std::optional<RelsSource> rels_source(std::string_view key) {
  if (!key.ends_with(".rels")) return std::nullopt;
  const std::string_view b = key.substr(0, key.size() - 5);
  const std::size_t slash = b.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view file = b.substr(slash + 1);
  const std::string_view before = b.substr(0, slash);
  if (!before.ends_with("_rels")) return std::nullopt;
  std::string_view folder = before.substr(0, before.size() - 5);
  while (folder.ends_with('/')) folder.remove_suffix(1);
  RelsSource out;
  out.folder = std::string(folder);
  out.source = folder.empty() ? std::string(file) : fmt::format("{}/{}", folder, file);
  return out;
}

// ---- Package ----

Package::Package(Package&&) noexcept = default;
Package& Package::operator=(Package&&) noexcept = default;
Package::~Package() = default;

std::expected<Package, IoError> Package::open(std::string_view bytes) {
  auto ar = archive::Archive::open(bytes);
  if (!ar) return std::unexpected(IoError::zip(std::move(ar.error())));
  const std::uint64_t count = ar->size();
  if (count > kMaxEntries) return std::unexpected(IoError::too_large(fmt::format("{} zip entries", count)));
  Package pkg(std::move(*ar), count);
  pkg.index_.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i)
    if (const auto name = pkg.archive_.name(i)) pkg.index_.try_emplace(stored_key(*name), i);
  return pkg;
}

bool Package::has(std::string_view name) const { return index_.contains(normalize(name)); }

struct Package::OpenPart {
  archive::Entry entry;
  std::uint64_t declared = 0;   // the size the directory states, 0 when unknown
  std::uint64_t cap = 0;        // the part's own limit
  std::uint64_t remaining = 0;  // what the package budget still allows
  std::uint64_t allowed = 0;    // the smaller of the two
};

std::expected<std::optional<Package::OpenPart>, IoError> Package::open_part(std::string_view name,
                                                                            std::uint64_t limit) {
  const auto it = index_.find(normalize(name));
  if (it == index_.end()) return std::optional<OpenPart>();
  const std::uint64_t index = it->second;
  auto entry = archive_.open_entry(index);
  if (!entry) return std::unexpected(IoError::zip(fmt::format("{}: {}", name, entry.error())));
  OpenPart part{std::move(*entry)};
  part.cap = std::min(limit, kPartCap);
  part.declared = archive_.declared_size(index).value_or(0);
  if (part.declared > part.cap)
    return std::unexpected(IoError::part_too_large({std::string(name), part.declared},
                                                   fmt::format("{} expands to {} bytes", name, part.declared)));
  part.remaining = used_ >= kPackageBudget ? 0 : kPackageBudget - used_;
  part.allowed = std::min(part.cap, part.remaining);
  return std::optional<OpenPart>(std::move(part));
}

IoError Package::overrun(std::string_view name, const OpenPart& part) {
  used_ = kPackageBudget;
  if (part.remaining < part.cap) return IoError::too_large("package expands to more than 1 GB");
  return IoError::part_too_large({std::string(name), part.cap + 1},
                                 fmt::format("{} expands to more than {} bytes", name, part.cap));
}

std::expected<std::optional<std::string>, IoError> Package::read_limited(std::string_view name, std::uint64_t limit) {
  auto opened = open_part(name, limit);
  QUARN_TRY(opened);
  if (!*opened) return std::optional<std::string>();
  OpenPart& part = **opened;
  const std::uint64_t declared = part.declared;
  const std::uint64_t allowed = part.allowed;
  const std::uint64_t stop = allowed + 1;

  std::string out;
  // The byte past the declared size is reserved too: reading it (to see an
  // overrun) must not copy the whole part into a larger buffer.
  out.reserve(static_cast<std::size_t>(std::min(declared, kFirstReserve) + 1));
  huge_pages::prefer(out.data(), out.capacity());
  constexpr std::uint64_t kChunk = 1u << 20;
  constexpr std::uint64_t kTail = 1u << 16;
  while (out.size() < stop) {
    const std::size_t old = out.size();
    // The rest as declared plus one byte to see an overrun, in chunks; so
    // small parts never touch a large buffer.
    // At the declared end one more byte tells an overrun; it fits the
    // reservation, so a part as declared is never reallocated.
    const std::uint64_t expect = old < declared ? declared - old + 1 : old == declared ? 1 : kTail;
    const auto want = static_cast<std::size_t>(std::min({stop - old, expect, kChunk}));
    // Once the first reservation is filled, the data has borne out the
    // declared size that far: one step to it (and the byte that shows an
    // overrun) instead of doubling, which would hold both buffers at once.
    if (old + want > out.capacity() && old >= kFirstReserve && declared > old) {
      std::string bigger;
      bigger.reserve(static_cast<std::size_t>(std::min(declared + 1, stop)));
      huge_pages::prefer(bigger.data(), bigger.capacity());
      bigger.append(out);
      out.swap(bigger);
    }
    std::expected<std::size_t, std::string> got;
    out.resize_and_overwrite(old + want, [&](char* p, std::size_t) {
      got = part.entry.read(p + old, want);
      return old + (got ? *got : 0);
    });
    if (!got) {
      used_ = kPackageBudget;
      return std::unexpected(IoError::zip(fmt::format("{}: {}", name, got.error())));
    }
    if (*got == 0) break;
  }
  if (out.size() > allowed) return std::unexpected(overrun(name, part));
  used_ += out.size();
  return std::optional<std::string>(std::move(out));
}

namespace {

// Parts declared at least this long are inflated a piece ahead of their
// reader; below it a thread costs more than the overlap gains.
constexpr std::uint64_t kInflateAheadFrom = 4u << 20;
// The size of one piece, and of each of the read-ahead slots.
constexpr std::size_t kInflateChunk = 1u << 20;
constexpr std::size_t kAheadSlots = 3;
// The pieces read ahead: the first two short (64 KiB, then 256 KiB), so
// that the reader starts at once and has the next piece before it is done
// with the first, and the rest a whole slot.
constexpr std::size_t ahead_piece(std::uint64_t k) {
  return k == 0 ? std::size_t{64} << 10 : k == 1 ? std::size_t{256} << 10 : kInflateChunk;
}

// The next read of a part that has given `done` bytes so far: a piece of
// at most `piece` bytes, but never past `stop`, the byte after what the
// part may expand to, so that a forged size or a bomb inflates at most that
// one byte too many. At `stop` it reads nothing, which ends the part.
std::expected<std::size_t, std::string> read_next(archive::Entry& entry, char* p, std::uint64_t done,
                                                  std::uint64_t stop, std::size_t piece = kInflateChunk) {
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(piece, stop - done));
  if (want == 0) return std::size_t{0};
  return entry.read(p, want);
}

// One part inflated on a thread of its own while its reader takes the
// piece before: the thread fills the slots in turn, waiting while all of
// them are ahead of the reader, and stops after the read that ends the part
// (its end, a damaged read, `stop` bytes) or when the reader is gone. The
// destructor stops the thread and waits for it, so the entry may go after.
class InflateAhead {
 public:
  struct Slot {
    std::string bytes;
    std::expected<std::size_t, std::string> got = std::size_t{0};
  };

  // Throws std::system_error when the system refuses a thread.
  InflateAhead(archive::Entry& entry, std::uint64_t stop) : entry_(entry), stop_(stop) {
    for (Slot& s : slots_) s.bytes.resize_and_overwrite(kInflateChunk, [](char*, std::size_t n) { return n; });
    thread_ = std::thread([this] { produce(); });
  }
  InflateAhead(const InflateAhead&) = delete;
  InflateAhead& operator=(const InflateAhead&) = delete;
  ~InflateAhead() {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  // The next read in order; it stays as it is until the next call, which
  // hands its slot back to the thread.
  const Slot& next() {
    std::unique_lock<std::mutex> hold(lock_);
    released_ = taken_;
    changed_.notify_all();
    changed_.wait(hold, [&] { return filled_ > taken_ || failed_; });
    if (filled_ == taken_) std::rethrow_exception(failed_);
    return slots_[taken_++ % kAheadSlots];
  }

 private:
  void produce() {
    try {
      std::uint64_t done = 0;
      for (std::uint64_t k = 0;; ++k) {
        {
          std::unique_lock<std::mutex> hold(lock_);
          changed_.wait(hold, [&] { return quit_ || k < released_ + kAheadSlots; });
          if (quit_) return;
        }
        Slot& s = slots_[k % kAheadSlots];
        s.got = read_next(entry_, s.bytes.data(), done, stop_, ahead_piece(k));
        const bool last = !s.got || *s.got == 0;
        if (!last) done += *s.got;
        {
          const std::lock_guard<std::mutex> hold(lock_);
          filled_ = k + 1;
        }
        changed_.notify_all();
        if (last) return;
      }
    } catch (...) {
      // Memory ran out for an error text: the reader gets the exception.
      {
        const std::lock_guard<std::mutex> hold(lock_);
        failed_ = std::current_exception();
      }
      changed_.notify_all();
    }
  }

  archive::Entry& entry_;
  const std::uint64_t stop_;
  std::array<Slot, kAheadSlots> slots_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::uint64_t filled_ = 0;    // reads the thread has made
  std::uint64_t taken_ = 0;     // reads handed to the reader
  std::uint64_t released_ = 0;  // reads the reader is done with
  bool quit_ = false;
  std::exception_ptr failed_;
  std::thread thread_;
};

}  // namespace

std::expected<bool, IoError> Package::read_pieces(std::string_view name, std::uint64_t limit,
                                                  const std::function<bool(std::string_view)>& piece) {
  auto opened = open_part(name, limit);
  QUARN_TRY(opened);
  if (!*opened) return false;
  OpenPart& part = **opened;
  const std::uint64_t stop = part.allowed + 1;
  std::uint64_t total = 0;
  std::optional<IoError> failed;
  // One read under the guards of a whole read, whichever thread made it:
  // false once the part has ended, failed or been refused by `piece`.
  const auto take = [&](const std::expected<std::size_t, std::string>& got, const char* bytes) {
    if (!got) {
      used_ = kPackageBudget;
      failed = IoError::zip(fmt::format("{}: {}", name, got.error()));
      return false;
    }
    if (*got == 0) return false;
    total += *got;
    if (total > part.allowed) {
      failed = overrun(name, part);
      return false;
    }
    return piece(std::string_view(bytes, *got));
  };
  std::optional<InflateAhead> ahead;
  if (part.declared >= kInflateAheadFrom) {
    try {
      ahead.emplace(part.entry, stop);
    } catch (const std::system_error&) {
      // No thread to spare: the part is inflated between its pieces.
    }
  }
  if (ahead) {
    for (;;) {
      const InflateAhead::Slot& slot = ahead->next();
      if (!take(slot.got, slot.bytes.data())) break;
    }
    ahead.reset();
  } else {
    std::string buf;
    buf.resize_and_overwrite(kInflateChunk, [](char*, std::size_t n) { return n; });
    while (take(read_next(part.entry, buf.data(), total, stop), buf.data())) {
    }
  }
  if (failed) return std::unexpected(std::move(*failed));
  used_ += total;
  return true;
}

std::expected<std::optional<std::string>, IoError> Package::read_optional_limited(std::string_view name,
                                                                                  std::uint64_t limit) {
  const std::uint64_t before = used_;
  auto r = read_limited(name, limit);
  if (!r && r.error().kind() == IoError::Kind::Zip)
    used_ = std::min(kPackageBudget, sat_add(before, sat_add(std::min(limit, kPartCap), 1)));
  return r;
}

std::expected<std::optional<xml::El>, IoError> Package::read_xml(std::string_view name) {
  auto bytes = read_limited(name, kPartCap);
  QUARN_TRY(bytes);
  if (!*bytes) return std::optional<xml::El>();
  auto el = xml::parse(**bytes);
  if (!el) {
    if (el.error().kind() == IoError::Kind::Xml)
      return std::unexpected(IoError::xml(fmt::format("{}: {}", name, el.error().detail())));
    return std::unexpected(std::move(el.error()));
  }
  return std::optional<xml::El>(std::move(*el));
}

std::expected<std::vector<Rel>, IoError> Package::rels(std::string_view part) {
  const std::string_view folder = split_dir(part).first;
  auto bytes = read_limited(rels_name(part), kPartCap);
  QUARN_TRY(bytes);
  std::vector<Rel> out;
  if (!*bytes) return out;
  auto root = xml::parse(**bytes);
  if (!root) return out;
  for (const xml::El& r : root->kids("Relationship")) {
    const auto id = r.attr("Id");
    const auto target = r.attr("Target");
    if (!id || !target) continue;
    Rel rel;
    rel.id = std::string(*id);
    if (auto type = r.attr("Type")) {
      const std::size_t slash = type->rfind('/');
      rel.kind = std::string(slash == std::string_view::npos ? *type : type->substr(slash + 1));
    }
    const auto mode = r.attr("TargetMode");
    rel.external = mode && quarn_core::unicode::eq_ignore_ascii_case(*mode, "External");
    rel.target = rel.external ? std::string(*target) : resolve(folder, *target);
    out.push_back(std::move(rel));
  }
  return out;
}

// ---- ZipOut ----

ZipOut::ZipOut(ZipOut&& o) noexcept
    : za_(std::exchange(o.za_, nullptr)),
      src_(std::exchange(o.src_, nullptr)),
      threads_(o.threads_),
      data_(std::move(o.data_)) {}

ZipOut& ZipOut::operator=(ZipOut&& o) noexcept {
  if (this != &o) {
    release();
    za_ = std::exchange(o.za_, nullptr);
    src_ = std::exchange(o.src_, nullptr);
    threads_ = o.threads_;
    data_ = std::move(o.data_);
  }
  return *this;
}

ZipOut::~ZipOut() { release(); }

void ZipOut::release() {
  if (za_ != nullptr) zip_discard(za_);
  if (src_ != nullptr) zip_source_free(src_);
  za_ = nullptr;
  src_ = nullptr;
}

std::expected<ZipOut, IoError> ZipOut::create(std::size_t threads) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (src == nullptr) {
    std::string s = describe(&err);
    zip_error_fini(&err);
    return std::unexpected(IoError::zip(std::move(s)));
  }
  // Kept past zip_close, which would otherwise free it with the archive.
  zip_source_keep(src);
  zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  if (za == nullptr) {
    std::string s = describe(&err);
    zip_error_fini(&err);
    zip_source_free(src);
    zip_source_free(src);
    return std::unexpected(IoError::zip(std::move(s)));
  }
  zip_error_fini(&err);
  return ZipOut(za, src, quarn_core::workers::count(threads));
}

namespace {

// A source handing libzip an entry already deflated, with its sizes and
// checksum, so that the archive takes the bytes without compressing again.
zip_int64_t deflated_source(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* e = static_cast<ZipOut::Deflated*>(user);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      e->block = 0;
      e->pos = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      // The blocks one after another, as one stream.
      auto* out = static_cast<char*>(data);
      const auto want = static_cast<std::size_t>(std::min<zip_uint64_t>(len, std::numeric_limits<std::size_t>::max()));
      std::size_t n = 0;
      while (n < want && e->block < e->blocks.size()) {
        const std::string& b = e->blocks[e->block];
        const std::size_t take = std::min(want - n, b.size() - e->pos);
        std::copy_n(b.data() + e->pos, take, out + n);
        n += take;
        e->pos += take;
        if (e->pos == b.size()) {
          ++e->block;
          e->pos = 0;
        }
      }
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE: return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
      st->size = e->size;
      st->comp_size = 0;
      for (const std::string& b : e->blocks) st->comp_size += b.size();
      st->comp_method = ZIP_CM_DEFLATE;
      st->crc = e->crc;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR: {
      auto* err = static_cast<int*>(data);
      err[0] = ZIP_ER_INTERNAL;
      err[1] = 0;
      return 2 * sizeof(int);
    }
    case ZIP_SOURCE_FREE: return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default: return -1;
  }
}

// DEFLATE at level 6 (the compressor is made at that level). XML shrinks several times over, so a quarter-size
// buffer is tried first and the worst-case bound only when that is short.
std::optional<std::string> deflate6(libdeflate_compressor* c, std::string_view in) {
  std::string out;
  for (std::size_t cap : {in.size() / 4 + 4096, libdeflate_deflate_compress_bound(c, in.size())}) {
    // The buffer is written by the compressor only, so it is not cleared first.
    std::size_t n = 0;
    out.resize_and_overwrite(cap, [&](char* p, std::size_t len) {
      n = libdeflate_deflate_compress(c, in.data(), in.size(), p, len);
      return n;
    });
    if (n > 0) {
      out.shrink_to_fit();
      return out;
    }
  }
  return std::nullopt;
}

// The stretches of an entry's pieces that lie in [start, end), in order.
template <class F>
void each_stretch(const Pieces& pieces, std::size_t start, std::size_t end, F&& f) {
  std::size_t at = 0;
  for (const std::string& p : pieces) {
    const std::size_t from = std::max(start, at);
    const std::size_t to = std::min(end, at + p.size());
    if (from < to) f(std::string_view(p).substr(from - at, to - from));
    at += p.size();
    if (at >= end) break;
  }
}

// One stretch [start, end) of a part cut into kDeflateStretch stretches: a raw
// DEFLATE run at level 6 that starts from the 32 KiB before it (as its
// window) and ends on a byte with a sync flush, or finishes the stream when
// it is the last, so the stretches side by side are one stream. The text is
// fed as it lies in the entry's pieces: the compressor's output does not
// depend on how its input is cut.
std::optional<std::string> deflate_piece(const Pieces& all, std::size_t total, std::size_t start, std::size_t end) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  constexpr std::size_t kWindow = 32768;
  bool ok = true;
  if (start > 0) {
    std::string window;
    window.reserve(kWindow);
    each_stretch(all, start - std::min(start, kWindow), start, [&](std::string_view s) { window += s; });
    ok = deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(window.data()), static_cast<uInt>(window.size())) ==
         Z_OK;
  }
  const bool last = end == total;
  const auto n = static_cast<uLong>(end - start);
  std::string out;
  if (ok) {
    // The bound covers one finishing call; a sync flush adds its few bytes.
    out.resize_and_overwrite(deflateBound(&z, n) + 64, [&](char* p, std::size_t cap) {
      z.next_out = reinterpret_cast<Bytef*>(p);
      z.avail_out = static_cast<uInt>(cap);
      std::size_t fed = 0;
      each_stretch(all, start, end, [&](std::string_view s) {
        fed += s.size();
        const bool closing = fed == end - start;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.data()));
        z.avail_in = static_cast<uInt>(s.size());
        const int r = deflate(&z, !closing ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH);
        if (!closing) ok = ok && r == Z_OK && z.avail_in == 0;
        else ok = ok && (last ? r == Z_STREAM_END : r == Z_OK && z.avail_in == 0 && z.avail_out > 0);
      });
      ok = ok && fed == end - start;
      return ok ? cap - z.avail_out : 0;
    });
  }
  deflateEnd(&z);
  if (!ok) return std::nullopt;
  // The piece stays until the archive is written: no room for the bound kept.
  out.shrink_to_fit();
  return out;
}

// What one thread deflates at a time: an entry whole, or one piece
// [start, end) of an entry longer than a piece.
struct Job {
  Job(ZipOut::Deflated* e, std::size_t from, std::size_t to) : entry(e), start(from), end(to) {}
  ZipOut::Deflated* entry;
  std::size_t start;
  std::size_t end;
  std::string bytes;
  std::uint32_t crc = 0;
  bool ok = false;
};

// Frees a thread's compressor when the thread is done.
struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorFree>;

void run_job(Job& job, Compressor& compressor) {
  const Pieces& all = job.entry->plain;
  const std::size_t total = job.entry->size;
  std::optional<std::string> deflated;
  try {
    if (total > kDeflatePiece) {
      deflated = deflate_piece(all, total, job.start, job.end);
    } else {
      // Made on first use: it holds sizeable tables.
      if (!compressor) compressor.reset(libdeflate_alloc_compressor(6));
      // A short entry in several pieces is joined: the compressor takes one text.
      if (compressor) deflated = deflate6(compressor.get(), all.size() == 1 ? all.front() : pieces::joined(all));
    }
  } catch (const std::bad_alloc&) {
    return;  // not ok
  }
  if (!deflated) return;
  job.bytes = std::move(*deflated);
  std::uint32_t crc = 0;
  each_stretch(all, job.start, job.end, [&](std::string_view s) { crc = libdeflate_crc32(crc, s.data(), s.size()); });
  job.crc = crc;
  job.ok = true;
}

// Less text than this for each thread more, and starting it costs more than
// it saves.
constexpr std::size_t kTextPerThread = 256 * 1024;

}  // namespace

bool ZipOut::deflate_entries() {
  std::vector<Job> jobs;
  std::size_t text = 0;
  for (Deflated& d : data_) {
    const std::size_t n = pieces::size(d.plain);
    d.size = n;
    text += n;
    if (n <= kDeflatePiece) {
      jobs.emplace_back(&d, 0, n);
      continue;
    }
    for (std::size_t start = 0; start < n; start += kDeflateStretch)
      jobs.emplace_back(&d, start, std::min(n, start + kDeflateStretch));
  }
  // The longest first, so that no thread starts a long one when the others
  // are nearly done. The order of work never changes a byte of the result.
  std::vector<std::size_t> order(jobs.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return jobs[a].end - jobs[a].start > jobs[b].end - jobs[b].start;
  });
  const std::size_t threads = std::min(threads_, std::max<std::size_t>(1, text / kTextPerThread));
  std::vector<Compressor> compressors(threads);
  quarn_core::workers::run(order.size(), threads,
               [&](std::size_t k, std::size_t worker) { run_job(jobs[order[k]], compressors[worker]); });
  // Each entry's pieces in order, with their checksums joined.
  bool ok = true;
  for (std::size_t k = 0; k < jobs.size();) {
    Deflated& d = *jobs[k].entry;
    d.blocks.clear();
    for (bool first = true; k < jobs.size() && jobs[k].entry == &d; ++k, first = false) {
      Job& job = jobs[k];
      ok = ok && job.ok;
      d.crc = first ? job.crc
                    : static_cast<std::uint32_t>(
                          crc32_combine(d.crc, job.crc, static_cast<z_off_t>(job.end - job.start)));
      d.blocks.push_back(std::move(job.bytes));
    }
    d.plain = Pieces();  // the text is not needed any more
  }
  return ok;
}

std::expected<void, IoError> ZipOut::add(std::string_view name, std::string bytes) {
  Pieces whole;
  whole.push_back(std::move(bytes));
  return add(name, std::move(whole));
}

std::expected<void, IoError> ZipOut::add(std::string_view name, Pieces bytes) {
  const std::string entry(name);
  if (zip_name_locate(za_, entry.c_str(), ZIP_FL_ENC_RAW) >= 0)
    return std::unexpected(IoError::zip(fmt::format("invalid Zip archive: Duplicate filename: {}", name)));
  Deflated& d = data_.emplace_back();
  d.plain = std::move(bytes);
  zip_source_t* s = zip_source_function(za_, deflated_source, &d);
  if (s == nullptr) {
    data_.pop_back();
    return std::unexpected(IoError::zip(describe(zip_get_error(za_))));
  }
  const zip_int64_t idx = zip_file_add(za_, entry.c_str(), s, ZIP_FL_ENC_UTF_8);
  if (idx < 0) {
    zip_source_free(s);
    data_.pop_back();
    if (zip_error_code_zip(zip_get_error(za_)) == ZIP_ER_EXISTS)
      return std::unexpected(IoError::zip(fmt::format("invalid Zip archive: Duplicate filename: {}", name)));
    return std::unexpected(IoError::zip(describe(zip_get_error(za_))));
  }
  const auto u = static_cast<zip_uint64_t>(idx);
  // DOS date 33 is 1980-01-01, time 0 is midnight: contents alone decide
  // the entry bytes.
  if (zip_set_file_compression(za_, u, ZIP_CM_DEFLATE, 6) != 0 || zip_file_set_dostime(za_, u, 0, 33, 0) != 0 ||
      zip_file_set_external_attributes(za_, u, 0, ZIP_OPSYS_DOS, 0) != 0)
    return std::unexpected(IoError::zip(describe(zip_get_error(za_))));
  return {};
}

std::expected<std::string, IoError> ZipOut::finish() {
  if (za_ == nullptr) return std::unexpected(IoError::zip(describe_code(ZIP_ER_INVAL)));
  if (!deflate_entries()) return std::unexpected(IoError::zip(describe_code(ZIP_ER_MEMORY)));
  if (zip_close(za_) != 0) {
    std::string s = describe(zip_get_error(za_));
    zip_discard(za_);
    za_ = nullptr;
    return std::unexpected(IoError::zip(std::move(s)));
  }
  za_ = nullptr;
  data_.clear();
  std::string out;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(src_, &st) == 0 && (st.valid & ZIP_STAT_SIZE) != 0 && st.size > 0) {
    if (zip_source_open(src_) != 0) return std::unexpected(IoError::zip(describe(zip_source_error(src_))));
    out.resize(static_cast<std::size_t>(st.size));
    const zip_int64_t got = zip_source_read(src_, out.data(), st.size);
    zip_source_close(src_);
    if (got < 0 || static_cast<zip_uint64_t>(got) != st.size)
      return std::unexpected(IoError::zip(describe(zip_source_error(src_))));
  } else {
    // An archive without entries is its end record alone.
    out.assign("PK\x05\x06", 4);
    out.append(18, '\0');
  }
  zip_source_free(src_);
  src_ = nullptr;
  return out;
}

}  // namespace quarn_xlsx::package
