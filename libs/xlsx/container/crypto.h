#pragma once
// Password-protected OOXML packages: a compound file holding the
// EncryptionInfo and EncryptedPackage streams, under the agile and the
// standard AES encryption of ECMA-376 / MS-OFFCRYPTO. Every other scheme is
// refused with its name.
//
//   if (auto bad = crypto::check_encryption(bytes); !bad) ...  // needs no password
//   auto zip = crypto::decrypt(bytes, password);                // the plain package
//
// Only a failed password verifier is WrongPassword; anything that goes
// wrong once the password is known to be right, a failed integrity check
// included, is Damaged. The password goes into the key derivation and
// nowhere else: no error text carries it, and the keys derived from it are
// wiped when they go. A file may ask for at most 10,000,000 spins of the
// password hash.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarn_xlsx::xml {
struct El;
}

namespace quarn_xlsx::crypto {

inline constexpr std::uint32_t kMaxSpinCount = 10'000'000;
// The password the encryption format documents for a workbook encrypted
// only to mark it write-protected: part of the format, not a secret. A
// package that opens with it needs no password from the user.
inline constexpr std::string_view kWriteProtectionPassword = "VelvetSweatshop";
inline constexpr std::size_t kSegmentSize = 4096;

class DecryptError {
 public:
  enum class Kind : std::uint8_t { WrongPassword, Unsupported, Damaged };

  static DecryptError wrong_password() { return DecryptError(Kind::WrongPassword, {}); }
  // `what` names the scheme or feature the file uses ("RC4", "certificate").
  static DecryptError unsupported(std::string what) { return DecryptError(Kind::Unsupported, std::move(what)); }
  static DecryptError damaged(std::string detail) { return DecryptError(Kind::Damaged, std::move(detail)); }

  Kind kind() const { return kind_; }
  // The scheme's name or the damage; empty for a wrong password.
  const std::string& text() const { return text_; }
  friend bool operator==(const DecryptError&, const DecryptError&) = default;

 private:
  DecryptError(Kind k, std::string t) : kind_(k), text_(std::move(t)) {}
  Kind kind_;
  std::string text_;
};

template <class T>
using Result = std::expected<T, DecryptError>;

// Bytes wiped when they go: keys, hashes and decrypted verifier values.
class Secret {
 public:
  Secret() = default;
  explicit Secret(std::size_t n) : bytes_(n, 0) {}
  explicit Secret(std::span<const std::uint8_t> b) : bytes_(b.begin(), b.end()) {}
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  Secret(Secret&& o) noexcept : bytes_(std::move(o.bytes_)) {}
  Secret& operator=(Secret&& o) noexcept;
  ~Secret();

  std::span<std::uint8_t> span() { return bytes_; }
  std::span<const std::uint8_t> span() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }
  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  void resize(std::size_t n, std::uint8_t fill);

 private:
  std::vector<std::uint8_t> bytes_;
};

using Bytes = std::vector<std::uint8_t>;
using Span = std::span<const std::uint8_t>;

// Equal length and equal bytes, in time that does not depend on where they
// differ.
bool equal_secret(Span a, Span b);

class Hash {
 public:
  enum Value : std::uint8_t { Sha1, Sha256, Sha384, Sha512 };
  constexpr Hash(Value v) : v_(v) {}  // NOLINT: used like the enumeration
  constexpr operator Value() const { return v_; }

  // "SHA1"/"SHA-1" ... "SHA512"/"SHA-512", case included.
  static Result<Hash> from_name(std::string_view name);
  std::size_t digest_size() const;
  std::size_t block_size() const;  // of HMAC
  // The digest of the pieces one after another.
  Secret digest(std::initializer_list<Span> pieces) const;

 private:
  Value v_;
};

// One parameter set of the agile descriptor.
struct Params {
  Bytes salt;  // 1 to 64 bytes
  std::size_t key_bytes = 16;
  Hash hash = Hash::Sha1;

  static Result<Params> read(const xml::El& el);
  // hash(salt ‖ block key) with this set's hash, or the salt itself, cut or
  // filled with 0x36 to 16 bytes.
  std::array<std::uint8_t, 16> iv(std::optional<Span> block_key) const;
};

struct StandardHeader {
  std::array<std::uint8_t, 16> salt{};
  std::array<std::uint8_t, 16> verifier{};       // still encrypted
  std::array<std::uint8_t, 32> verifier_hash{};  // still encrypted
  std::size_t key_bytes = 16;
};

struct AgileDescriptor {
  Params key_data;
  Params password;
  std::uint32_t spin_count = 0;
  Bytes verifier_hash_input;
  Bytes verifier_hash_value;
  Bytes encrypted_key_value;
  Bytes hmac_key;
  Bytes hmac_value;
};

struct Streams {
  std::string info;     // EncryptionInfo
  std::string package;  // EncryptedPackage
};

struct Scheme {
  enum class Kind : std::uint8_t { Agile, Standard };
  Kind kind = Kind::Agile;
  std::string_view rest;  // the stream after the version (agile: after 8 bytes)
};

// Nothing when decrypt can try a password on the file.
std::optional<DecryptError> check_encryption(std::string_view bytes);
Result<std::string> decrypt(std::string_view bytes, std::string_view password);

Result<Streams> streams(std::string_view bytes);
Result<Scheme> scheme(std::string_view info);
Result<StandardHeader> standard_header(std::string_view rest);
Result<AgileDescriptor> agile_descriptor(std::string_view xml);
Result<Bytes> base64(std::string_view text);
DecryptError malformed(std::string detail);

// H0 = hash(salt ‖ password as UTF-16LE), then H = hash(i ‖ H) for each
// spin i as 4 little-endian bytes.
Secret iterated_hash(Hash hash, Span salt, std::string_view password, std::uint32_t spin_count);
// The key of an agile password set for one block key.
Secret agile_key(const Params& password_set, Span password_hash, Span block_key);
// The CryptoAPI-style key of standard encryption (SHA-1, 50,000 spins).
Secret standard_key(std::string_view password, Span salt, std::size_t key_bytes);
Secret hmac(Hash hash, Span key, Span message);

// The declared size and the bytes after the 8-byte prefix.
struct PackageParts {
  std::uint64_t size = 0;
  std::string_view data;
};
Result<PackageParts> package_parts(std::string_view encrypted_package);

// An expanded AES key (128, 192 or 256 bits) that only decrypts.
class Aes {
 public:
  static Result<Aes> create(Span key);
  Aes(Aes&&) noexcept;
  Aes& operator=(Aes&&) noexcept;
  ~Aes();

  Result<void> decrypt_ecb(std::span<std::uint8_t> bytes) const;
  Result<void> decrypt_cbc(Span iv, std::span<std::uint8_t> bytes) const;

 private:
  struct State;
  explicit Aes(State* s) : s_(s) {}
  State* s_ = nullptr;
};

}  // namespace quarn_xlsx::crypto
