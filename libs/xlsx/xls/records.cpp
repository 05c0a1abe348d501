/*
 * Splits the byte stream into records and decodes typed fields from them. Records hands out slices
 * of the stream: next_record() takes one physical record from raw(), then keeps taking more while
 * the next kind is CONTINUE. A Cursor built over those slices reads across them, and its numeric
 * reads end in settle() and enter(), which step from one part to the next. Strings go through
 * chars(), which handles part boundaries by itself because a width byte may stand there. Failures
 * come back as values and end the caller's read.
 */
#include "xlsx/xls/records.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "core/try.h"
#include "core/unicode.h"
#include "xlsx/container/binary.h"

namespace quarn_xlsx::xls {

IoError invalid(std::string_view detail) { return IoError::invalid("XLS: " + std::string(detail)); }

}  // namespace quarn_xlsx::xls

namespace quarn_xlsx::xls::records {

namespace {

namespace uc = quarn_core::unicode;

std::unexpected<IoError> short_record() { return std::unexpected(invalid("record is shorter than its contents")); }

}  // namespace

// ---- records ----------------------------------------------------------------

Result<std::optional<Raw>> Records::raw() {
  // Tested before any subtraction, so size() - pos_ below can't wrap around when the start
  // position lies past the end of the stream.
  if (pos_ >= stream_.size()) return std::optional<Raw>();
  if (stream_.size() - pos_ < 4) return std::unexpected(invalid("truncated record header"));
  const std::uint16_t kind = binary::le16(stream_, pos_);
  const std::size_t len = binary::le16(stream_, pos_ + 2);
  if (stream_.size() - pos_ - 4 < len) return std::unexpected(invalid("truncated record"));
  Raw r{kind, stream_.substr(pos_ + 4, len)};
  // pos_ moves after both length checks, so a failed read leaves it at the damaged header.
  pos_ += 4 + len;
  return std::optional<Raw>(r);
}

Result<std::optional<Record>> Records::next_record() {
  auto first = raw();
  QUARN_TRY(first);
  if (!*first) return std::optional<Record>();
  // The vector is reused, which is why the parts of the previous Record stop being valid here.
  parts_.clear();
  parts_.push_back((*first)->body);
  // Two bytes are enough to look at the next kind. If it is CONTINUE with a cut-off header, raw()
  // reports the damage. Past kMaxParts the joining stops, and the next CONTINUE comes back as a
  // record of its own.
  while (stream_.size() - pos_ >= 2 && parts_.size() < kMaxParts) {
    if (binary::le16(stream_, pos_) != kContinue) break;
    auto next = raw();
    QUARN_TRY(next);
    parts_.push_back((*next)->body);
  }
  return std::optional<Record>(Record{(*first)->kind, parts_});
}

// ---- cursor -------------------------------------------------------------------

Cursor::Cursor(std::span<const std::string_view> parts) : parts_(parts) {
  for (std::size_t i = 1; i < parts_.size(); ++i) later_ += parts_[i].size();
  if (!parts_.empty()) {
    at_ = reinterpret_cast<const unsigned char*>(parts_[0].data());
    end_ = at_ + parts_[0].size();
  }
}

// Keeps later_ equal to the bytes after the current part, which remaining() relies on. It
// subtracts one part's size, so index must be index_ + 1; a jump over parts would leave later_ too
// high.
void Cursor::enter(std::size_t index) {
  index_ = index;
  later_ -= parts_[index].size();
  at_ = reinterpret_cast<const unsigned char*>(parts_[index].data());
  end_ = at_ + parts_[index].size();
}

// Loops rather than stepping once, because a CONTINUE record may have an empty body.
bool Cursor::settle() {
  while (at_ == end_ && index_ + 1 < parts_.size()) enter(index_ + 1);
  return at_ != end_;
}

Result<std::uint64_t> Cursor::little(int bytes) {
  const auto n = static_cast<std::size_t>(bytes);
  std::uint64_t v = 0;
  // Fast path for a number that lies whole in the current part. The lowest byte comes first: 34 12
  // gives 0x1234.
  if (static_cast<std::size_t>(end_ - at_) >= n) {
    for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(at_[i]) << (8 * i);
    at_ += n;
    return v;
  }
  // A number may straddle a part boundary without any marker.
  for (std::size_t i = 0; i < n; ++i) {
    if (!settle()) return short_record();
    v |= static_cast<std::uint64_t>(*at_++) << (8 * i);
  }
  return v;
}

Result<std::uint8_t> Cursor::u8() {
  if (at_ != end_ || settle()) return *at_++;
  return short_record();
}

Result<std::uint16_t> Cursor::u16() {
  auto v = little(2);
  QUARN_TRY(v);
  return static_cast<std::uint16_t>(*v);
}

Result<std::uint32_t> Cursor::u32() {
  auto v = little(4);
  QUARN_TRY(v);
  return static_cast<std::uint32_t>(*v);
}

Result<double> Cursor::f64() {
  auto v = little(8);
  QUARN_TRY(v);
  return std::bit_cast<double>(*v);
}

Result<void> Cursor::skip(std::size_t n) {
  // Checked up front, so a skip either moves the full n bytes or fails without moving. It also
  // guarantees that settle() finds a byte on each turn of the loop below.
  if (remaining() < n) return short_record();
  while (n > 0) {
    settle();
    const std::size_t take = std::min(n, static_cast<std::size_t>(end_ - at_));
    at_ += take;
    n -= take;
  }
  return {};
}

std::string Cursor::rest() {
  std::string out;
  out.reserve(remaining());
  out.append(reinterpret_cast<const char*>(at_), static_cast<std::size_t>(end_ - at_));
  for (std::size_t i = index_ + 1; i < parts_.size(); ++i) out.append(parts_[i]);
  if (!parts_.empty()) {
    index_ = parts_.size() - 1;
    later_ = 0;
    at_ = end_ = reinterpret_cast<const unsigned char*>(parts_.back().data()) + parts_.back().size();
  }
  return out;
}

Result<std::string> Cursor::chars(std::uint32_t count, bool wide) {
  // Rejected before anything is reserved or decoded.
  if (count > kMaxChars) return std::unexpected(invalid("string too long"));
  std::string out;
  // A false count in a damaged file reserves no more than the record holds.
  out.reserve(std::min<std::size_t>(count, remaining()));
  // Each unpaired surrogate becomes U+FFFD, so the decoder never refuses.
  uc::Utf16Decoder utf16(out, uc::UnpairedSurrogate::Replace);
  std::uint32_t done = 0;
  while (done < count) {
    if (at_ == end_ && index_ + 1 < parts_.size()) {
      // A string continued in a new piece starts it with a fresh width byte.
      do {
        // Entered only while characters are still due, so a string that ends exactly at a boundary
        // leaves the next part's first byte unread. With 5 narrow characters and 3 in this part,
        // the next part gives a width byte and then the last 2.
        enter(index_ + 1);
      } while (at_ == end_ && index_ + 1 < parts_.size());
      if (at_ == end_) return short_record();
      wide = (*at_++ & 1) != 0;
    }
    if (!wide) {
      // The narrow characters that this piece holds, in one run.
      const std::size_t n = std::min<std::size_t>(count - done, static_cast<std::size_t>(end_ - at_));
      if (n == 0) return short_record();
      // A narrow byte is the low half of a UTF-16 unit whose high half is zero, so it goes to the
      // decoder unchanged.
      for (std::size_t i = 0; i < n; ++i) utf16.unit(at_[i]);
      at_ += n;
      done += static_cast<std::uint32_t>(n);
      continue;
    }
    // A wide character cut in half by a boundary is joined by little() without a width byte; the
    // byte is looked for only between characters.
    auto u = little(2);
    QUARN_TRY(u);
    utf16.unit(static_cast<std::uint16_t>(*u));
    ++done;
  }
  utf16.finish();
  return out;
}

Result<std::string> Cursor::string() {
  auto count = u16();
  QUARN_TRY(count);
  auto flags = u8();
  QUARN_TRY(flags);
  return chars(*count, (*flags & 1) != 0);
}

Result<std::string> Cursor::short_string() {
  auto count = u8();
  QUARN_TRY(count);
  auto flags = u8();
  QUARN_TRY(flags);
  return chars(*count, (*flags & 1) != 0);
}

Result<std::string> Cursor::rich_string() {
  auto count = u16();
  QUARN_TRY(count);
  auto flags = u8();
  QUARN_TRY(flags);
  std::uint64_t runs = 0;
  std::uint64_t phonetic = 0;
  if ((*flags & 0x08) != 0) {
    auto r = u16();
    QUARN_TRY(r);
    runs = *r;
  }
  if ((*flags & 0x04) != 0) {
    auto p = u32();
    QUARN_TRY(p);
    phonetic = *p;
  }
  auto text = chars(*count, (*flags & 1) != 0);
  if (!text) return text;
  // Four bytes per run plus the phonetic block, both stored after the characters. 2 runs and a
  // size of 10 give 18 bytes. The 64-bit sum can't overflow even with both fields at their
  // maximum.
  const std::uint64_t extra = 4 * runs + phonetic;
  if (remaining() < extra) return std::unexpected(invalid("string formatting runs past the end of the record"));
  if (auto s = skip(static_cast<std::size_t>(extra)); !s) return std::unexpected(std::move(s.error()));
  return text;
}

}  // namespace quarn_xlsx::xls::records
