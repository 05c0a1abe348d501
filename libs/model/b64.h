#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks) for byte
// data inside JSON text, and its JSON field codecs.
//
// Decoding is strict about characters and lenient about layout, since other
// writers break and pad these texts in odd ways: white space (tab, line
// feed, form feed, carriage return, space) and "=" are skipped wherever they
// stand, any other character outside the alphabet (URL-safe "-" and "_",
// every non-ASCII byte) refuses the whole text, and the bits of an
// incomplete last group are dropped, so n symbols give floor(6n / 8) bytes.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "model/cell.h"

namespace quarn_model::b64 {

using Bytes = std::vector<std::uint8_t>;
using SharedBytes = cell::Shared<Bytes>;

// Never fails; the output has exactly 4 * ceil(n / 3) characters.
std::string encode(std::span<const std::uint8_t> bytes);
std::string encode(std::string_view bytes);
// None when the text holds a character outside the alphabet (see above).
std::optional<Bytes> decode(std::string_view text);

// JSON: a string of base64 text; a text that does not decode fails the read
// with "invalid base64".
quarn_core::json::Result<Bytes> deserialize(quarn_core::json::Reader& r);
void serialize(quarn_core::json::Writer& w, std::span<const std::uint8_t> bytes);

// Field codecs: json::field<b64::Codec>("data", &CellPicture::data).
struct Codec {
  static quarn_core::json::Result<Bytes> read(quarn_core::json::Reader& r) { return deserialize(r); }
  static void write(quarn_core::json::Writer& w, const Bytes& b) { serialize(w, b); }
};
// A shared byte string in a new handle.
struct SharedCodec {
  static quarn_core::json::Result<SharedBytes> read(quarn_core::json::Reader& r);
  static void write(quarn_core::json::Writer& w, const SharedBytes& b);
};
// Null is none (a null handle); the empty string is a present, empty byte
// string.
struct OptCodec {
  static quarn_core::json::Result<SharedBytes> read(quarn_core::json::Reader& r);
  static void write(quarn_core::json::Writer& w, const SharedBytes& b);
};

}  // namespace quarn_model::b64
