/*
 * Hashes protection passwords, checks given ones against a stored hash, and reads and writes that
 * hash as JSON. Both schemes start from the password's UTF-16LE bytes: legacy_hash folds them into
 * 16 bits, while iterated runs them with a salt through repeated SHA-2 rounds. For a new hash, a
 * caller can take bytes from new_salt and pass them to new_sha512, which stores digest and salt as
 * Base64; verify decodes both, repeats the computation with the stored count and compares. The
 * salt counter is the one piece of state shared between calls.
 */
#include "model/features/password.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "core/try.h"
#include "core/unicode.h"
#include "model/b64.h"

namespace quarn_model::features {

namespace password {

namespace {

// Bytes derived from a password; wiped when they go.
struct SecretBytes {
  std::vector<std::uint8_t> bytes;
  SecretBytes() = default;
  // Deleting the copies also leaves the type without a move, so the bytes keep one owner and one
  // place to wipe.
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() {
    // A plain memset just before the memory is freed could be optimised away; OPENSSL_cleanse is
    // not.
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  }
};

// The password's UTF-16LE bytes, wiped when they go.
void utf16le_secret(std::string_view password, SecretBytes& out) {
  // Sized once for the worst case, so no reallocation leaves a stray copy of the password. "é" is
  // 2 bytes of UTF-8, gets a 4-byte buffer and fills 2; the shrink drops only zeros that were
  // never written.
  out.bytes.resize(password.size() * 2);
  out.bytes.resize(utf16le(password, out.bytes));
}

const EVP_MD* md_of(Digest d) {
  switch (d) {
    case Digest::Sha256: return EVP_sha256();
    case Digest::Sha384: return EVP_sha384();
    case Digest::Sha512: break;
  }
  return EVP_sha512();
}

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Fills the buffer from the operating system's random source.
bool os_random(std::span<std::uint8_t> out) {
  // Carries over into the /dev/urandom fallback, which fills only what getrandom left open. Both
  // calls may return fewer bytes than asked or be interrupted by a signal, hence the loops.
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = getrandom(out.data() + got, out.size() - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  if (got == out.size()) return true;
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  while (got < out.size()) {
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  ::close(fd);
  return got == out.size();
}

// Relaxed increments are enough: callers need distinct values, not an order with other memory.
std::atomic<std::uint64_t> g_salt_counter{0};

}  // namespace

std::size_t utf16le(std::string_view password, std::span<std::uint8_t> out) {
  std::size_t n = 0;
  const auto unit = [&](char32_t u) {
    out[n++] = static_cast<std::uint8_t>(u & 0xFF);
    out[n++] = static_cast<std::uint8_t>(u >> 8);
  };
  for (std::size_t i = 0; i < password.size();) {
    char16_t units[2];
    // decode moves `i` on, so the loop has no step of its own. U+1F600 gives the units D83D DE00,
    // written as 3D D8 00 DE.
    const std::size_t count = quarn_core::unicode::encode_utf16(quarn_core::unicode::decode(password, i), units);
    for (std::size_t k = 0; k < count; ++k) unit(units[k]);
  }
  return n;
}

std::uint16_t legacy_hash(std::string_view password) {
  // Each unit becomes one byte: its low byte, or its high byte when the low
  // byte is zero.
  SecretBytes units;
  utf16le_secret(password, units);
  SecretBytes bytes;
  // Reserving the final size keeps push_back from reallocating and freeing a buffer that was not
  // wiped.
  bytes.bytes.reserve(units.bytes.size() / 2);
  for (std::size_t k = 0; k + 1 < units.bytes.size(); k += 2)
    bytes.bytes.push_back(units.bytes[k] != 0 ? units.bytes[k] : units.bytes[k + 1]);
  // Rotates left by one within 15 bits: 0x4000 becomes 0x0001.
  auto rot = [](std::uint32_t h) { return ((h << 1) & 0x7FFF) | ((h >> 14) & 1); };
  std::uint32_t h = 0;
  // Runs from the last unit to the first. For "a", h becomes 0x61, the final rotation gives 0xC2,
  // and with the count 1 and the constant the result is 0xCE88. An empty password gives 0xCE4B.
  for (auto it = bytes.bytes.rbegin(); it != bytes.bytes.rend(); ++it) h = rot(h) ^ *it;
  // The unit count takes part whole; only the result is cut to 16 bits.
  const auto n = static_cast<std::uint64_t>(bytes.bytes.size());
  return static_cast<std::uint16_t>((rot(h) ^ n ^ 0xCE4B) & 0xFFFF);
}

std::vector<std::uint8_t> iterated(Digest digest, std::string_view password, std::span<const std::uint8_t> salt,
                                   std::uint32_t spin_count) {
  const EVP_MD* md = md_of(digest);
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  SecretBytes units;
  utf16le_secret(password, units);
  std::array<unsigned char, EVP_MAX_MD_SIZE> h{};
  unsigned int len = 0;
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), md, nullptr) == 1 &&
            EVP_DigestUpdate(ctx.get(), salt.data(), salt.size()) == 1 &&
            EVP_DigestUpdate(ctx.get(), units.bytes.data(), units.bytes.size()) == 1 &&
            EVP_DigestFinal_ex(ctx.get(), h.data(), &len) == 1;
  // With a spin count of 0 the first digest is the result. Each round initialises the same context
  // again and feeds only the `len` bytes of the last digest, not the whole array; the first
  // failure ends the loop.
  for (std::uint32_t i = 0; ok && i < spin_count; ++i) {
    // The round number goes in low byte first whatever the machine's byte order: round 258 is 02
    // 01 00 00.
    const unsigned char iter[4] = {static_cast<unsigned char>(i & 0xFF), static_cast<unsigned char>((i >> 8) & 0xFF),
                                   static_cast<unsigned char>((i >> 16) & 0xFF),
                                   static_cast<unsigned char>((i >> 24) & 0xFF)};
    ok = EVP_DigestInit_ex(ctx.get(), md, nullptr) == 1 && EVP_DigestUpdate(ctx.get(), h.data(), len) == 1 &&
         EVP_DigestUpdate(ctx.get(), iter, sizeof iter) == 1 && EVP_DigestFinal_ex(ctx.get(), h.data(), &len) == 1;
  }
  // A digest that libcrypto cannot compute (out of memory) yields no bytes,
  // which never matches a stored hash.
  std::vector<std::uint8_t> out;
  if (ok) out.assign(h.begin(), h.begin() + len);
  OPENSSL_cleanse(h.data(), h.size());
  return out;
}

// Equal seeds give equal salts, so a salt is only as distinct as the seed new_salt builds.
std::array<std::uint8_t, 16> salt_from(std::span<const std::uint8_t> seed) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> d{};
  unsigned int len = 0;
  std::array<std::uint8_t, 16> out{};
  if (EVP_Digest(seed.data(), seed.size(), d.data(), &len, EVP_sha512(), nullptr) == 1 && len >= out.size())
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = d[i];
  return out;
}

std::expected<std::array<std::uint8_t, 16>, std::string> new_salt(std::string_view label, std::uint64_t document) {
  std::array<std::uint8_t, 16> random{};
  // Read before the counter moves, so a call that fails here uses up no counter value.
  if (!os_random(random)) return std::unexpected(std::string("the system's random source could not be read"));
  const std::uint64_t counter = g_salt_counter.fetch_add(1, std::memory_order_relaxed) + 1;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  std::string seed(label);
  // The NULs keep neighbouring numbers apart: without them counter 1 with document 23 and counter
  // 12 with document 3 would both read "123".
  seed += '\0';
  seed += fmt::format("{}", counter);
  seed += '\0';
  seed += fmt::format("{}", document);
  seed += '\0';
  seed += fmt::format("{}", nanos);
  seed += '\0';
  seed.append(reinterpret_cast<const char*>(random.data()), random.size());
  auto salt = salt_from(std::span(reinterpret_cast<const std::uint8_t*>(seed.data()), seed.size()));
  OPENSSL_cleanse(random.data(), random.size());
  return salt;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) { return quarn_model::b64::encode(bytes); }

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) { return quarn_model::b64::decode(text); }

}  // namespace password

// A member whose move can throw would otherwise end the program through std::terminate when a hash
// is moved.
static_assert(std::is_nothrow_move_constructible_v<std::variant<std::uint16_t, IteratedHash>> &&
                  std::is_nothrow_move_assignable_v<std::variant<std::uint16_t, IteratedHash>>,
              "PasswordHash's moves are declared noexcept");

PasswordHash::PasswordHash(std::uint16_t v) : v_(v) {}
PasswordHash::PasswordHash(IteratedHash h) : v_(std::move(h)) {}
PasswordHash::PasswordHash(const PasswordHash&) = default;
PasswordHash::PasswordHash(PasswordHash&&) noexcept = default;
PasswordHash& PasswordHash::operator=(const PasswordHash&) = default;
PasswordHash& PasswordHash::operator=(PasswordHash&&) noexcept = default;
PasswordHash::~PasswordHash() = default;
// Hashes of different kinds are unequal, and iterated ones compare by their texts: "SHA-512" and
// "sha_512" differ here although verify treats them alike.
bool operator==(const PasswordHash&, const PasswordHash&) = default;

PasswordHash PasswordHash::new_sha512(std::string_view password, std::span<const std::uint8_t> salt) {
  auto digest = password::iterated(password::Digest::Sha512, password, salt, password::kNewSpinCount);
  // The count recorded must be the one just used, and must stay within kMaxSpinCount, or verify
  // would refuse the new hash.
  IteratedHash h{"SHA-512", password::base64_encode(digest), password::base64_encode(salt), password::kNewSpinCount};
  OPENSSL_cleanse(digest.data(), digest.size());
  return PasswordHash(std::move(h));
}

std::expected<bool, std::string> PasswordHash::verify(std::string_view password) const {
  if (const auto* v = std::get_if<std::uint16_t>(&v_)) return password::legacy_hash(password) == *v;
  const IteratedHash& h = std::get<IteratedHash>(v_);
  static constexpr std::string_view kDamaged = "the stored password hash is damaged";
  if (h.algorithm.empty()) return std::unexpected(std::string(kDamaged));
  // Checked before any hashing, since the running time grows with the count and a stored one can
  // reach 4,294,967,295.
  if (h.spin_count > password::kMaxSpinCount)
    return std::unexpected(fmt::format("the password uses a spin count of {}, more than the {} allowed", h.spin_count,
                                       password::kMaxSpinCount));
  const auto stored = password::base64_decode(h.hash);
  if (!stored) return std::unexpected(std::string(kDamaged));
  const auto salt = password::base64_decode(h.salt);
  if (!salt) return std::unexpected(std::string(kDamaged));
  // Accepts other spellings of the name: "sha_512" becomes "SHA_512", then "SHA-512". The error
  // message below still quotes the stored spelling.
  std::string norm = quarn_core::unicode::ascii_upper(h.algorithm);
  for (char& c : norm)
    if (c == '_') c = '-';
  password::Digest d;
  if (norm == "SHA-512") d = password::Digest::Sha512;
  else if (norm == "SHA-384") d = password::Digest::Sha384;
  else if (norm == "SHA-256") d = password::Digest::Sha256;
  else return std::unexpected(fmt::format("passwords hashed with {} aren't supported", h.algorithm));
  auto computed = password::iterated(d, password, *salt, h.spin_count);
  // The empty check keeps a failed computation from matching a stored hash that decodes to no
  // bytes. Lengths must agree before CRYPTO_memcmp, which takes one length for both sides and
  // whose time does not depend on where they differ.
  const bool same = !computed.empty() && computed.size() == stored->size() &&
                    CRYPTO_memcmp(computed.data(), stored->data(), computed.size()) == 0;
  OPENSSL_cleanse(computed.data(), computed.size());
  return same;
}

}  // namespace quarn_model::features

namespace quarn_core::json {

namespace {
using quarn_model::features::IteratedHash;
using quarn_model::features::PasswordHash;
// The order matters: read takes index 0 as the legacy form. The keys in write must match these
// names.
constexpr std::array<std::string_view, 2> kHashNames = {"Legacy", "Iterated"};
constexpr auto kIteratedFields =
    std::make_tuple(field("algorithm", &IteratedHash::algorithm), field("hash", &IteratedHash::hash),
                    field("salt", &IteratedHash::salt), field("spin_count", &IteratedHash::spin_count));
}  // namespace

Result<PasswordHash> Codec<PasswordHash>::read(Reader& r) {
  auto v = begin_variant(r, std::span<const std::string_view>(kHashNames));
  QUARN_TRY(v);
  // PasswordHash has no default constructor, so the value waits in an optional; both branches fill
  // it or return early.
  std::optional<PasswordHash> out;
  if (v->index == 0) {
    auto p = payload<std::uint16_t>(r, *v);
    QUARN_TRY(p);
    out = PasswordHash::legacy(*p);
  } else {
    if (!v->object) return std::unexpected(not_unit(r, "struct variant"));
    // The texts are taken as they stand. Bad Base64, an unknown algorithm or too high a count
    // still loads and is reported by verify.
    auto rec = read_record<IteratedHash>(r, "variant PasswordHash::Iterated", kIteratedFields);
    QUARN_TRY(rec);
    out = PasswordHash::iterated(std::move(*rec));
  }
  if (auto e = end_variant(r, *v); !e) return std::unexpected(std::move(e.error()));
  return std::move(*out);
}

void Codec<PasswordHash>::write(Writer& w, const PasswordHash& h) {
  w.begin_object();
  // The accessors throw on the wrong kind, so the kind is tested first.
  if (h.is_legacy()) {
    w.key("Legacy");
    w.u64(h.legacy_value());
  } else {
    w.key("Iterated");
    write_record(w, h.iterated_value(), kIteratedFields);
  }
  w.end_object();
}

}  // namespace quarn_core::json
