#include "xlsx/container/archive.h"

#include <libdeflate.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/try.h"

namespace quarn_xlsx::archive {

std::string describe(zip_error_t* err) {
  switch (zip_error_code_zip(err)) {
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
    case ZIP_ER_WRITE:
    case ZIP_ER_TELL: return "i/o error";
    case ZIP_ER_NOENT: return "specified file not found in archive";
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD: return "provided password is incorrect";
    case ZIP_ER_COMPNOTSUPP:
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_OPNOTSUPP: return fmt::format("unsupported Zip archive: {}", zip_error_strerror(err));
    default: return fmt::format("invalid Zip archive: {}", zip_error_strerror(err));
  }
}

std::string describe_code(int code) {
  zip_error_t err;
  zip_error_init_with_code(&err, code);
  std::string s = describe(&err);
  zip_error_fini(&err);
  return s;
}

// ---- Entry ----

// The library inflates through layers of its own that copy every byte and
// check it with a slow checksum: a deflated entry is read as it is stored
// and inflated here, checked as the library checks it. Its damage reads
// as the library's would: data that does not inflate is a zlib error at
// once, and data that ends early, or inflates to other bytes than the
// directory's checksum, a CRC error once the bytes have been read.
struct Entry::Inflating {
  z_stream stream{};
  std::uint32_t expected_crc = 0;
  std::uint32_t crc = 0;
  bool input_done = false;
  bool ended = false;
  std::array<unsigned char, 1u << 16> input;

  explicit Inflating(std::uint32_t crc_) : expected_crc(crc_) {}
  Inflating(const Inflating&) = delete;
  Inflating& operator=(const Inflating&) = delete;
  ~Inflating() { inflateEnd(&stream); }
};

namespace {

std::string zlib_error(int code) {
  zip_error_t err;
  zip_error_init(&err);
  zip_error_set(&err, ZIP_ER_ZLIB, code);
  std::string s = describe(&err);
  zip_error_fini(&err);
  return s;
}

}  // namespace

Entry::Entry(zip_file* f, std::unique_ptr<Inflating> inflating) : f_(f), inflating_(std::move(inflating)) {}

Entry::Entry(Entry&& o) noexcept : f_(std::exchange(o.f_, nullptr)), inflating_(std::move(o.inflating_)) {}

Entry& Entry::operator=(Entry&& o) noexcept {
  if (this != &o) {
    if (f_ != nullptr) zip_fclose(f_);
    f_ = std::exchange(o.f_, nullptr);
    inflating_ = std::move(o.inflating_);
  }
  return *this;
}

Entry::~Entry() {
  if (f_ != nullptr) zip_fclose(f_);
}

std::expected<std::size_t, std::string> Entry::read(char* p, std::size_t n) {
  if (inflating_) return inflate_into(p, n);
  const zip_int64_t got = zip_fread(f_, p, n);
  if (got < 0) return std::unexpected(describe(zip_file_get_error(f_)));
  return static_cast<std::size_t>(got);
}

std::expected<std::size_t, std::string> Entry::inflate_into(char* p, std::size_t n) {
  Inflating& in = *inflating_;
  z_stream& z = in.stream;
  // The read after the entry's last bytes tells whether they were its own.
  const auto at_end = [&]() -> std::expected<std::size_t, std::string> {
    if (in.crc != in.expected_crc) return std::unexpected(describe_code(ZIP_ER_CRC));
    return std::size_t{0};
  };
  if (in.ended) return at_end();
  // zlib counts in 32 bits.
  n = std::min<std::size_t>(n, std::numeric_limits<uInt>::max());
  z.next_out = reinterpret_cast<Bytef*>(p);
  z.avail_out = static_cast<uInt>(n);
  while (z.avail_out > 0 && !in.ended) {
    if (z.avail_in == 0 && !in.input_done) {
      const zip_int64_t got = zip_fread(f_, in.input.data(), in.input.size());
      if (got < 0) return std::unexpected(describe(zip_file_get_error(f_)));
      in.input_done = got == 0;
      z.next_in = in.input.data();
      z.avail_in = static_cast<uInt>(got);
    }
    const int r = ::inflate(&z, Z_NO_FLUSH);
    if (r == Z_STREAM_END) {
      in.ended = true;
    } else if (r == Z_BUF_ERROR && in.input_done) {
      // The stored data ends before the stream does: what inflated is the
      // entry's, which its checksum then refuses.
      in.ended = true;
    } else if (r != Z_OK && r != Z_BUF_ERROR) {
      return std::unexpected(zlib_error(r));
    }
  }
  const std::size_t got = n - z.avail_out;
  in.crc = static_cast<std::uint32_t>(libdeflate_crc32(in.crc, p, got));
  // A read that ends the entry still gives its bytes.
  if (got == 0 && in.ended) return at_end();
  return got;
}

// ---- Archive ----

std::expected<Archive, std::string> Archive::open(std::string_view bytes) {
  if (bytes.empty()) return std::unexpected(describe_code(ZIP_ER_NOZIP));
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (src == nullptr) {
    std::string s = describe(&err);
    zip_error_fini(&err);
    return std::unexpected(std::move(s));
  }
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (za == nullptr) {
    std::string s = describe(&err);
    zip_error_fini(&err);
    zip_source_free(src);
    return std::unexpected(std::move(s));
  }
  zip_error_fini(&err);
  return Archive(za);
}

Archive::Archive(Archive&& o) noexcept : za_(std::exchange(o.za_, nullptr)) {}

Archive& Archive::operator=(Archive&& o) noexcept {
  if (this != &o) {
    if (za_ != nullptr) zip_discard(za_);
    za_ = std::exchange(o.za_, nullptr);
  }
  return *this;
}

Archive::~Archive() {
  if (za_ != nullptr) zip_discard(za_);
}

std::uint64_t Archive::size() const {
  return static_cast<std::uint64_t>(std::max<zip_int64_t>(zip_get_num_entries(za_, 0), 0));
}

std::optional<std::string_view> Archive::name(std::uint64_t index) const {
  const char* n = zip_get_name(za_, index, 0);
  if (n == nullptr) return std::nullopt;
  return std::string_view(n);
}

std::optional<std::string_view> Archive::stored_name(std::uint64_t index) const {
  const char* n = zip_get_name(za_, index, ZIP_FL_ENC_RAW);
  if (n == nullptr) return std::nullopt;
  return std::string_view(n);
}

std::optional<std::uint64_t> Archive::declared_size(std::uint64_t index) const {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za_, index, 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0) return std::nullopt;
  return st.size;
}

std::optional<std::uint64_t> Archive::find(std::string_view name) const {
  const std::string z(name);
  const zip_int64_t i = zip_name_locate(za_, z.c_str(), 0);
  if (i < 0) return std::nullopt;
  return static_cast<std::uint64_t>(i);
}

std::expected<Entry, std::string> Archive::open_entry(std::uint64_t index) const {
  // A plain deflated entry with its checksum is read as stored and
  // inflated by the entry itself; the library reads any other.
  zip_stat_t st;
  zip_stat_init(&st);
  constexpr zip_uint64_t kKnown = ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD | ZIP_STAT_CRC;
  if (zip_stat_index(za_, index, 0, &st) == 0 && (st.valid & kKnown) == kKnown && st.comp_method == ZIP_CM_DEFLATE &&
      st.encryption_method == ZIP_EM_NONE) {
    auto inflating = std::make_unique<Entry::Inflating>(st.crc);
    if (inflateInit2(&inflating->stream, -MAX_WBITS) == Z_OK) {
      zip_file_t* f = zip_fopen_index(za_, index, ZIP_FL_COMPRESSED);
      if (f == nullptr) return std::unexpected(describe(zip_get_error(za_)));
      return Entry(f, std::move(inflating));
    }
  }
  zip_file_t* f = zip_fopen_index(za_, index, 0);
  if (f == nullptr) return std::unexpected(describe(zip_get_error(za_)));
  return Entry(f, nullptr);
}

std::expected<Entry, std::string> Archive::open_entry(std::string_view name) const {
  const auto index = find(name);
  if (!index) return std::unexpected(describe_code(ZIP_ER_NOENT));
  return open_entry(*index);
}

std::expected<std::string, std::string> read_up_to(Entry& entry, std::uint64_t limit) {
  constexpr std::size_t kChunk = 1u << 16;
  std::string out;
  while (out.size() < limit) {
    const std::size_t old = out.size();
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(limit - old, kChunk));
    std::expected<std::size_t, std::string> got;
    out.resize_and_overwrite(old + want, [&](char* p, std::size_t) {
      got = entry.read(p + old, want);
      return old + (got ? *got : 0);
    });
    QUARN_TRY(got);
    if (*got == 0) break;
  }
  return out;
}

}  // namespace quarn_xlsx::archive
