/*
 * Splits a part into records and decodes the fields of their payloads. Records::next takes one
 * header at a time, swallows extension and alternate-content blocks with all they contain, and
 * hands on only the records outside them. A Bytes then walks one payload: each read checks the
 * length, returns a value and moves forward, and finish confirms that nothing is left. Record
 * payloads and taken bytes are views into the part, so its buffer must outlive them. ImportCounts
 * keeps the running totals of text and cells that bound an import.
 */
#include "xlsx/xlsb/records.h"

#include <bit>

#include <fmt/format.h>

#include "core/saturate.h"
#include "core/try.h"
#include "core/unicode.h"
#include "xlsx/container/binary.h"

namespace quarn_xlsx::xlsb {

namespace {

namespace uc = quarn_core::unicode;

// Each end type is its begin type plus one, which next relies on to work out the end it must wait
// for.
constexpr std::uint16_t kFrtBegin = 35;
constexpr std::uint16_t kFrtEnd = 36;
constexpr std::uint16_t kAcBegin = 37;
constexpr std::uint16_t kAcEnd = 38;

constexpr std::string_view kSkippedBlocks = "Unsupported XLSB future-record and alternate-content blocks were skipped.";

IoError truncated() { return invalid("truncated record or string"); }
IoError trailing_bytes() { return invalid("unexpected bytes after record payload"); }

}  // namespace

IoError invalid(std::string_view message) { return IoError::invalid(fmt::format("XLSB: {}", message)); }

// ---- records ----------------------------------------------------------------

Result<Record> Records::header() {
  const auto* p = reinterpret_cast<const unsigned char*>(rest_.data());
  const std::size_t n = rest_.size();
  std::size_t i = 0;
  // Read without a length check: next calls this only when rest_ is not empty.
  std::uint16_t type = p[i++];
  // A set high bit means a second byte follows, holding the upper bits. 0x9C 0x01 gives (1 << 7) |
  // 0x1C = 156. A second byte of zero is refused, since the type would then have fitted in one
  // byte.
  if ((type & 0x80) != 0) {
    if (i >= n) return std::unexpected(truncated());
    const unsigned b2 = p[i++] & 0x7Fu;
    if (b2 == 0) return std::unexpected(invalid("invalid two-byte record type"));
    type = static_cast<std::uint16_t>((b2 << 7) | (type & 0x7Fu));
  }
  std::uint32_t size = 0;
  // The size comes seven bits at a time, lowest first, in at most four bytes: 0xAC 0x02 gives 44 +
  // 2 * 128 = 300. Four bytes hold 28 bits, so the shift stays within 32.
  for (unsigned k = 0; k < 4; ++k) {
    if (i >= n) return std::unexpected(truncated());
    const unsigned b = p[i++];
    size |= static_cast<std::uint32_t>(b & 0x7Fu) << (7 * k);
    if ((b & 0x80u) == 0) break;
  }
  // i never exceeds n, so the subtraction cannot wrap, whereas rest_ is shortened only after the
  // whole record is known to be present.
  if (n - i < size) return std::unexpected(truncated());
  Record r{type, rest_.substr(i, size)};
  rest_.remove_prefix(i + size);
  return r;
}

// An empty optional means the part ended cleanly between records.
Result<std::optional<Record>> Records::next(ReadReport& report) {
  while (true) {
    if (rest_.empty()) {
      if (!ends_.empty()) return std::unexpected(invalid("unterminated extension block"));
      return std::optional<Record>();
    }
    // Counted before filtering, so records inside skipped blocks use up the limit too.
    if (++count_ > kMaxRecords) return std::unexpected(IoError::too_large("XLSB part contains too many records"));
    auto rec = header();
    QUARN_TRY(rec);
    const std::uint16_t type = rec->type;
    const std::string_view payload = rec->payload;
    if (type == kFrtBegin || type == kAcBegin) {
      if (type == kFrtBegin) {
        if (payload.size() < 4) return std::unexpected(truncated());
        if (payload.size() > 4) return std::unexpected(trailing_bytes());
      } else {
        if (payload.size() < 2) return std::unexpected(truncated());
        // The list is a 16-bit count and four bytes per version, and must fill the payload
        // exactly: 2 versions need 2 + 8 = 10 bytes.
        const std::size_t versions = binary::le16(payload, 0);
        if (versions == 0) return std::unexpected(invalid("empty alternate-content version list"));
        if (payload.size() - 2 < 4 * versions) return std::unexpected(truncated());
        if (payload.size() - 2 > 4 * versions) return std::unexpected(trailing_bytes());
      }
      if (ends_.size() >= kMaxNesting) return std::unexpected(invalid("extension blocks nested too deeply"));
      // ends_ is a stack of awaited end types, so blocks may nest but must close innermost first.
      ends_.push_back(static_cast<std::uint16_t>(type + 1));
      report.warn(kSkippedBlocks);
      continue;
    }
    if (type == kFrtEnd || type == kAcEnd) {
      if (ends_.empty() || !payload.empty() || ends_.back() != type)
        return std::unexpected(invalid("mismatched extension block end"));
      ends_.pop_back();
      continue;
    }
    // Inside a block the record is dropped and the loop goes on; its header was still parsed to
    // find where the next one starts.
    if (ends_.empty()) return std::optional<Record>(*rec);
  }
}

// Goes through next, so complete extension blocks after the end record are tolerated, while an
// ordinary record or an unclosed block is an error.
Result<void> Records::end(std::size_t trailing, ReadReport& report) {
  if (trailing != 0) return std::unexpected(invalid("records after part end"));
  auto rec = next(report);
  QUARN_TRY(rec);
  if (*rec) return std::unexpected(invalid("records after part end"));
  return {};
}

// ---- fields ---------------------------------------------------------------

Result<std::uint8_t> Bytes::u8() {
  // As in the other reads, the length is checked first and a failed read leaves the cursor where
  // it was.
  if (rest_.empty()) return std::unexpected(truncated());
  const auto v = static_cast<std::uint8_t>(rest_[0]);
  rest_.remove_prefix(1);
  return v;
}

Result<std::uint16_t> Bytes::u16() {
  if (rest_.size() < 2) return std::unexpected(truncated());
  const std::uint16_t v = binary::le16(rest_, 0);
  rest_.remove_prefix(2);
  return v;
}

Result<std::uint32_t> Bytes::u32() {
  if (rest_.size() < 4) return std::unexpected(truncated());
  const std::uint32_t v = binary::le32(rest_, 0);
  rest_.remove_prefix(4);
  return v;
}

Result<double> Bytes::f64() {
  if (rest_.size() < 8) return std::unexpected(truncated());
  // Takes the eight bytes as they are, NaN and infinity included; callers that need a finite
  // number must test for it.
  const double v = std::bit_cast<double>(binary::le64(rest_, 0));
  rest_.remove_prefix(8);
  return v;
}

Result<std::string_view> Bytes::take(std::size_t n) {
  if (rest_.size() < n) return std::unexpected(truncated());
  const std::string_view v = rest_.substr(0, n);
  rest_.remove_prefix(n);
  return v;
}

Result<void> Bytes::skip(std::size_t n) {
  if (rest_.size() < n) return std::unexpected(truncated());
  rest_.remove_prefix(n);
  return {};
}

Result<std::optional<std::string>> Bytes::string(std::uint32_t limit, bool nullable) {
  auto count = u32();
  QUARN_TRY(count);
  // Must come before the limit check, which would otherwise reject the null marker as an enormous
  // length.
  if (nullable && *count == 0xFFFFFFFFu) return std::optional<std::string>();
  if (*count > limit) return std::unexpected(IoError::too_large("XLSB string length exceeds its limit"));
  // The count is in UTF-16 units of two bytes, so 5 units take 10 bytes. The limit applies to
  // units as well, not to the decoded size.
  auto units = take(2 * static_cast<std::size_t>(*count));
  QUARN_TRY(units);
  auto text = uc::decode_utf16(*units, uc::ByteOrder::Little, uc::UnpairedSurrogate::Refuse);
  if (!text) return std::unexpected(invalid("invalid UTF-16 string"));
  return text;
}

Result<std::string> Bytes::text(std::uint32_t limit) {
  // With nullable false a successful result always holds a string, which is why the double
  // dereference below is valid.
  auto s = string(limit, false);
  QUARN_TRY(s);
  return std::move(**s);
}

Result<void> Bytes::finish() const {
  if (!rest_.empty()) return std::unexpected(trailing_bytes());
  return {};
}

// ---- import limits ----------------------------------------------------------

Result<void> ImportCounts::add_text(std::size_t bytes) {
  // Saturating, because a sum that wrapped round could fall back under the limit.
  text_bytes = quarn_core::saturate::sat_add(text_bytes, bytes);
  if (text_bytes > kMaxTextBytes) return std::unexpected(IoError::too_large("XLSB decoded text exceeds 64 MiB"));
  return {};
}

Result<void> ImportCounts::add_cell() {
  if (++cells > kMaxCells) return std::unexpected(IoError::too_large("XLSB exceeds 1 million imported cells"));
  return {};
}

// ---- rich strings -------------------------------------------------------------

Result<std::string> rich_string(Bytes& bytes) {
  // Keeps the plain text alone. Formatting runs and the phonetic block are stepped over, in that
  // order, so that the caller's finish finds the payload used up.
  constexpr std::uint32_t kMaxRuns = 32767;
  auto flags = bytes.u8();
  QUARN_TRY(flags);
  auto text = bytes.text(kTextUnits);
  QUARN_TRY(text);
  // Bit 0 says formatting runs follow, four bytes each: 3 runs skip 12 bytes after their count.
  if ((*flags & 0x01) != 0) {
    auto runs = bytes.u32();
    QUARN_TRY(runs);
    if (*runs > kMaxRuns) return std::unexpected(invalid("too many rich-text runs"));
    if (auto s = bytes.skip(4 * static_cast<std::size_t>(*runs)); !s) return std::unexpected(std::move(s.error()));
  }
  if ((*flags & 0x02) != 0) {
    // The phonetic text is decoded and then dropped, so invalid UTF-16 in it still fails the
    // string.
    if (auto phonetic = bytes.text(kTextUnits); !phonetic) return std::unexpected(std::move(phonetic.error()));
    auto runs = bytes.u32();
    QUARN_TRY(runs);
    if (*runs > kMaxRuns) return std::unexpected(invalid("too many phonetic runs"));
    // Each run is at least its three 16-bit positions; whatever a writer
    // puts after them belongs to the phonetic block, which takes the rest
    // of its record.
    constexpr std::size_t kPhoneticRun = 6;
    // 3 runs need at least 18 bytes.
    if (bytes.left() < kPhoneticRun * static_cast<std::size_t>(*runs)) return std::unexpected(truncated());
    (void)bytes.skip(bytes.left());
  }
  return std::move(*text);
}

}  // namespace quarn_xlsx::xlsb
