/*
 * Turns bytes into base64 text and back, and joins both directions to the JSON reader and writer.
 * Encoding packs three bytes into a 24-bit group and cuts it into four 6-bit symbols. Decoding
 * looks each character up in a table built at compile time and collects 6-bit values until a whole
 * byte is ready. The JSON codecs go through deserialize and serialize, and differ in how they
 * treat a null handle.
 */
#include "model/b64.h"

#include <array>

#include "core/try.h"

namespace quarn_model::b64 {

namespace json = quarn_core::json;

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Negative, so that no marker can collide with a symbol value of 0 to 63.
constexpr int8_t kSkip = -2, kPad = -3, kBad = -1;

constexpr std::array<int8_t, 256> make_table() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = kBad;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  for (char c : {'\t', '\n', '\f', '\r', ' '}) t[static_cast<unsigned char>(c)] = kSkip;
  t['='] = kPad;
  return t;
}
constexpr auto kTable = make_table();

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Each started group of three takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.resize((bytes.size() + 2) / 3 * 4);
  std::size_t o = 0, i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t g = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out[o++] = kAlphabet[(g >> 18) & 63];
    out[o++] = kAlphabet[(g >> 12) & 63];
    out[o++] = kAlphabet[(g >> 6) & 63];
    out[o++] = kAlphabet[g & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One leftover byte gives two symbols and two "=", two bytes give three and one; the absent
    // bytes count as zero bits.
    const uint32_t g = (uint32_t{bytes[i]} << 16) | (rest == 2 ? uint32_t{bytes[i + 1]} << 8 : 0);
    out[o++] = kAlphabet[(g >> 18) & 63];
    out[o++] = kAlphabet[(g >> 12) & 63];
    out[o++] = rest == 2 ? kAlphabet[(g >> 6) & 63] : '=';
    out[o++] = '=';
  }
  return out;
}

std::string encode(std::string_view bytes) {
  return encode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<Bytes> decode(std::string_view text) {
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : text) {
    const int8_t v = kTable[c];
    if (v == kSkip || v == kPad) continue;
    if (v == kBad) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
      // Clearing the bits already written leaves at most 6 pending, so long text cannot overflow
      // acc.
      acc &= (1u << bits) - 1;
    }
  }
  // Fewer than 8 pending bits at the end are dropped, whatever their value.
  return out;
}

json::Result<Bytes> deserialize(json::Reader& r) {
  auto k = r.peek();
  QUARN_TRY(k);
  if (*k != json::Kind::String) return std::unexpected(r.invalid_type("a string"));
  auto s = r.string();
  QUARN_TRY(s);
  auto bytes = decode(*s);
  if (!bytes) return std::unexpected(r.error("invalid base64"));
  return std::move(*bytes);
}

void serialize(json::Writer& w, std::span<const std::uint8_t> bytes) { w.string(encode(bytes)); }

json::Result<SharedBytes> SharedCodec::read(json::Reader& r) {
  auto b = deserialize(r);
  QUARN_TRY(b);
  return SharedBytes::make(std::move(*b));
}

// A null handle is written as the empty string, which reads back as a present, empty byte string.
void SharedCodec::write(json::Writer& w, const SharedBytes& b) {
  if (b)
    serialize(w, *b);
  else
    serialize(w, {});
}

json::Result<SharedBytes> OptCodec::read(json::Reader& r) {
  auto n = r.take_null();
  QUARN_TRY(n);
  if (*n) return SharedBytes{};
  return SharedCodec::read(r);
}

void OptCodec::write(json::Writer& w, const SharedBytes& b) {
  if (b)
    serialize(w, *b);
  else
    w.null();
}

}  // namespace quarn_model::b64
