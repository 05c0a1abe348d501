#pragma once
// Protection password hashes, interchangeable with workbook and sheet
// protection in OOXML files: the legacy 16-bit verifier and the salted,
// iterated SHA-2 hash. A password handed to these functions is only hashed:
// it is never kept, printed or logged, and the working copies made from it
// are wiped before they are freed.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.h"

namespace quarn_model::features {

// A salted, iterated SHA-2 hash as stored: Base64 texts exactly as they
// arrived, decoded only when a password is verified.
struct IteratedHash {
  std::string algorithm;  // "SHA-512"
  std::string hash;       // Base64 of the final digest
  std::string salt;       // Base64 of the salt bytes
  std::uint32_t spin_count = 0;
  friend bool operator==(const IteratedHash&, const IteratedHash&) = default;
};

// The special members are defined in the model library, so the variant's
// copy, move, destroy and compare code is compiled once.
class PasswordHash {
 public:
  using Iterated = IteratedHash;

  PasswordHash(const PasswordHash&);
  PasswordHash(PasswordHash&&) noexcept;
  PasswordHash& operator=(const PasswordHash&);
  PasswordHash& operator=(PasswordHash&&) noexcept;
  ~PasswordHash();

  // The legacy verifier of a password.
  static PasswordHash legacy(std::uint16_t verifier) { return PasswordHash(verifier); }
  static PasswordHash iterated(IteratedHash h) { return PasswordHash(std::move(h)); }
  // SHA-512 with 100,000 iterations over the password and the given salt
  // bytes (used whole, whatever their length).
  static PasswordHash new_sha512(std::string_view password, std::span<const std::uint8_t> salt);

  bool is_legacy() const { return std::holds_alternative<std::uint16_t>(v_); }
  // Valid only for the matching kind.
  std::uint16_t legacy_value() const { return std::get<std::uint16_t>(v_); }
  const IteratedHash& iterated_value() const { return std::get<IteratedHash>(v_); }

  // Whether the password matches; a message when the stored hash cannot be
  // verified (damaged, unsupported algorithm, spin count over the limit).
  std::expected<bool, std::string> verify(std::string_view password) const;

  friend bool operator==(const PasswordHash&, const PasswordHash&);

 private:
  explicit PasswordHash(std::uint16_t v);
  explicit PasswordHash(IteratedHash h);
  std::variant<std::uint16_t, IteratedHash> v_;
};

namespace password {

// Verifying refuses hashes stored with more iterations than this.
inline constexpr std::uint32_t kMaxSpinCount = 10'000'000;
// New hashes use this many iterations.
inline constexpr std::uint32_t kNewSpinCount = 100'000;

enum class Digest : std::uint8_t { Sha256, Sha384, Sha512 };

// The password's UTF-16 code units, little-endian, written into `out`, which
// must hold two bytes per byte of the password; ill-formed UTF-8 counts as
// U+FFFD. Gives the number of bytes written. Both protection hashes and the
// key derivation of encrypted files hash the password in this form.
std::size_t utf16le(std::string_view password, std::span<std::uint8_t> out);
// The legacy 16-bit verifier over the password's UTF-16 code units; every
// unit takes part, however long the password.
std::uint16_t legacy_hash(std::string_view password);
// H0 = H(salt + UTF-16LE password), H(i+1) = H(H(i) + i as u32 LE), the
// result H(spin_count): 32, 48 or 64 bytes.
std::vector<std::uint8_t> iterated(Digest digest, std::string_view password, std::span<const std::uint8_t> salt,
                                   std::uint32_t spin_count);
// The first 16 bytes of the SHA-512 digest of the seed.
std::array<std::uint8_t, 16> salt_from(std::span<const std::uint8_t> seed);
// A salt for a new hash: the seed joins, NUL-separated, what is protected
// (`label`, e.g. "workbook"), a process-wide counter advanced by every call,
// the document's number, the current time and 16 bytes from the operating
// system's random source, so that salts cannot be predicted. Fails only
// when the random source cannot be read.
std::expected<std::array<std::uint8_t, 16>, std::string> new_salt(std::string_view label, std::uint64_t document);

// The model's base64 (b64::encode / b64::decode), under the names the
// password code uses for stored hashes and salts.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace password

}  // namespace quarn_model::features

namespace quarn_model {
using features::PasswordHash;
namespace password = features::password;
}  // namespace quarn_model

namespace quarn_core::json {

// {"Legacy": 52811} or {"Iterated": {"algorithm": ..., "hash": ...,
// "salt": ..., "spin_count": ...}}.
template <>
struct Codec<quarn_model::features::PasswordHash> {
  static Result<quarn_model::features::PasswordHash> read(Reader& r);
  static void write(Writer& w, const quarn_model::features::PasswordHash& h);
};

}  // namespace quarn_core::json
