/*
 * Decrypts password-protected OOXML packages held in a compound file. decrypt takes out the two
 * streams, picks Standard or Agile encryption by the version, derives keys from the password,
 * tests it against the stored verifier and then decrypts the package within its own buffer. Agile
 * also checks an HMAC over the still encrypted stream, which therefore has to come before the
 * decryption. check_encryption runs the same parsing without a password. Derived keys and digests
 * are held in Secret, which wipes its bytes on destruction, and failures travel up as
 * DecryptError.
 */
#include "xlsx/container/crypto.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "model/b64.h"
#include "model/features/password.h"
#include "xlsx/container/binary.h"
#include "xlsx/container/cfb.h"
#include "xlsx/xml/xml.h"

namespace quarn_xlsx::crypto {

namespace {

constexpr std::string_view kPasswordEncryptor = "http://schemas.microsoft.com/office/2006/keyEncryptor/password";
// Fixed for Standard encryption, whose header parser reads no spin count; Agile takes its count
// from the descriptor.
constexpr std::uint32_t kStandardSpins = 50'000;

// The block keys that fix what each derived key or vector is for.
constexpr std::uint8_t kVerifierInputBlock[8] = {0xFE, 0xA7, 0xD2, 0x76, 0x3B, 0x4B, 0x9E, 0x79};
constexpr std::uint8_t kVerifierValueBlock[8] = {0xD7, 0xAA, 0x0F, 0x6D, 0x30, 0x61, 0x34, 0x4E};
constexpr std::uint8_t kKeyValueBlock[8] = {0x14, 0x6E, 0x0B, 0xE7, 0xAB, 0xAC, 0xD0, 0xD6};
// These two vary the IV under the one package key (see unlock_with); the three above vary the key
// derived from the password hash (see unlock).
constexpr std::uint8_t kHmacKeyBlock[8] = {0x5F, 0xB2, 0xAD, 0x01, 0x0C, 0xB9, 0xE1, 0xF6};
constexpr std::uint8_t kHmacValueBlock[8] = {0xA0, 0x67, 0x7F, 0x02, 0xB2, 0x2C, 0x84, 0x33};

Span bytes_of(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }
std::span<std::uint8_t> bytes_of(std::string& s) { return {reinterpret_cast<std::uint8_t*>(s.data()), s.size()}; }

// Shifted out byte by byte, so the result does not depend on the machine's byte order: 258 gives
// 02 01 00 00.
std::array<std::uint8_t, 4> le32_bytes(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

DecryptError damaged(std::string detail) { return DecryptError::damaged(std::move(detail)); }
std::unexpected<DecryptError> fail(DecryptError e) { return std::unexpected(std::move(e)); }

const EVP_MD* md_of(Hash h) {
  switch (h) {
    case Hash::Sha1: return EVP_sha1();
    case Hash::Sha256: return EVP_sha256();
    case Hash::Sha384: return EVP_sha384();
    case Hash::Sha512: return EVP_sha512();
  }
  return EVP_sha1();
}

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// One digest computation after another over one context.
class Digester {
 public:
  // The context is allocated once and started afresh by each run, which spares iterated_hash an
  // allocation per round.
  explicit Digester(Hash h) : md_(md_of(h)), ctx_(EVP_MD_CTX_new()), size_(h.digest_size()) {}
  // Writes the digest of the pieces into `out`, which holds the digest size.
  void run(std::initializer_list<Span> pieces, std::uint8_t* out) {
    unsigned int len = 0;
    bool ok = ctx_ && EVP_DigestInit_ex(ctx_.get(), md_, nullptr) == 1;
    for (Span p : pieces) ok = ok && EVP_DigestUpdate(ctx_.get(), p.data(), p.size()) == 1;
    // The output is written after the pieces have been consumed, which lets iterated_hash pass one
    // buffer as both input and output.
    ok = ok && EVP_DigestFinal_ex(ctx_.get(), out, &len) == 1;
    // Out of memory in libcrypto: a digest of zeros, which never verifies.
    if (!ok) std::fill(out, out + size_, std::uint8_t{0});
  }
  std::size_t size() const { return size_; }

 private:
  const EVP_MD* md_;
  MdCtx ctx_;
  std::size_t size_;
};

// The password's UTF-16 code units, little-endian.
Secret utf16le(std::string_view password) {
  // Sized for the worst case of one two-byte unit per input byte, then cut to the length the
  // encoder returns.
  Secret out(password.size() * 2);
  out.resize(quarn_model::password::utf16le(password, out.span()), 0);
  return out;
}

// Cut to n bytes, or filled up to n with 0x36.
void fit(Secret& s, std::size_t n) { s.resize(n, 0x36); }

std::string hex4(std::uint32_t v) { return fmt::format("{:04X}", v); }

}  // namespace

// ---- secrets -------------------------------------------------------------------

Secret& Secret::operator=(Secret&& o) noexcept {
  // The old bytes are wiped before the move, because the vector would release them uncleared. The
  // self check keeps an object from wiping its own content.
  if (this != &o) {
    if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
    bytes_ = std::move(o.bytes_);
  }
  return *this;
}

Secret::~Secret() {
  if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

void Secret::resize(std::size_t n, std::uint8_t fill) {
  // The tail is wiped while it still belongs to the vector; after the resize those bytes could no
  // longer be reached legally.
  if (n < bytes_.size()) OPENSSL_cleanse(bytes_.data() + n, bytes_.size() - n);
  bytes_.resize(n, fill);
}

bool equal_secret(Span a, Span b) {
  // A length mismatch may return early, since lengths are no secret. CRYPTO_memcmp takes the same
  // time wherever the first difference lies, so timing does not tell how much matched.
  if (a.size() != b.size()) return false;
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// ---- hashes ----------------------------------------------------------------------

Result<Hash> Hash::from_name(std::string_view name) {
  // The spelling is matched exactly, case included: "sha1" is refused as unsupported.
  if (name == "SHA1" || name == "SHA-1") return Hash(Sha1);
  if (name == "SHA256" || name == "SHA-256") return Hash(Sha256);
  if (name == "SHA384" || name == "SHA-384") return Hash(Sha384);
  if (name == "SHA512" || name == "SHA-512") return Hash(Sha512);
  return fail(DecryptError::unsupported(fmt::format("{} hash", name)));
}

std::size_t Hash::digest_size() const {
  switch (v_) {
    case Sha1: return 20;
    case Sha256: return 32;
    case Sha384: return 48;
    case Sha512: return 64;
  }
  return 20;
}

// hmac pads its key to this length, which is not the digest size: SHA-384 gives 48 bytes but works
// on blocks of 128.
std::size_t Hash::block_size() const { return v_ == Sha384 || v_ == Sha512 ? 128 : 64; }

Secret Hash::digest(std::initializer_list<Span> pieces) const {
  Digester d(*this);
  Secret out(d.size());
  d.run(pieces, out.data());
  return out;
}

// The first digest covers the salt and then the password; each round then hashes its 4-byte
// number, counted from 0, followed by the previous digest. Order and starting number are part of
// the format: with either changed, the right password would no longer verify. A spin count of 0
// leaves the first digest as the result.
Secret iterated_hash(Hash hash, Span salt, std::string_view password, std::uint32_t spin_count) {
  const Secret units = utf16le(password);
  Digester d(hash);
  Secret h(d.size());
  d.run({salt, units.span()}, h.data());
  for (std::uint32_t i = 0; i < spin_count; ++i) {
    const auto iter = le32_bytes(i);
    d.run({Span(iter), h.span()}, h.data());
  }
  return h;
}

// The costly iterated hash is computed once, and each block key draws a different key from it with
// one more digest.
Secret agile_key(const Params& password_set, Span password_hash, Span block_key) {
  Secret key = password_set.hash.digest({password_hash, block_key});
  fit(key, password_set.key_bytes);
  return key;
}

Secret standard_key(std::string_view password, Span salt, std::size_t key_bytes) {
  const Secret h = iterated_hash(Hash::Sha1, salt, password, kStandardSpins);
  const auto zero = le32_bytes(0);
  // Here the block number, 0, comes after the hash, whereas the rounds of iterated_hash put their
  // number before it.
  const Secret final_hash = Hash(Hash::Sha1).digest({h.span(), Span(zero)});
  // The 20-byte digest is XORed into the start of a 64-byte block of the pad value; the other 44
  // bytes stay as the pad, and the whole block is hashed.
  auto derive = [&](std::uint8_t pad) {
    Secret buf(64);
    std::fill(buf.data(), buf.data() + 64, pad);
    for (std::size_t i = 0; i < final_hash.size(); ++i) buf.data()[i] ^= final_hash.data()[i];
    return Hash(Hash::Sha1).digest({buf.span()});
  };
  const Secret x1 = derive(0x36);
  const Secret x2 = derive(0x5C);
  // Two SHA-1 digests give 40 bytes, enough for the longest AES key: a 16-byte key comes from x1
  // alone, a 32-byte one takes 12 bytes of x2 as well.
  Secret key(40);
  std::copy(x1.data(), x1.data() + 20, key.data());
  std::copy(x2.data(), x2.data() + 20, key.data() + 20);
  key.resize(key_bytes, 0);
  return key;
}

// Standard HMAC: the digest of the outer pad and of an inner digest over the inner pad and the
// message. A key longer than a block is replaced by its digest, a shorter one is filled with
// zeros. The message goes in as a piece of its own, so a large package is not copied.
Secret hmac(Hash hash, Span key, Span message) {
  const std::size_t block = hash.block_size();
  Secret k;
  if (key.size() > block) k = hash.digest({key});
  else k = Secret(key);
  k.resize(block, 0);
  Secret inner_pad(block);
  Secret outer_pad(block);
  for (std::size_t i = 0; i < block; ++i) {
    inner_pad.data()[i] = k.data()[i] ^ 0x36;
    outer_pad.data()[i] = k.data()[i] ^ 0x5C;
  }
  const Secret inner = hash.digest({inner_pad.span(), message});
  return hash.digest({outer_pad.span(), inner.span()});
}

// ---- AES -------------------------------------------------------------------------

struct Aes::State {
  EVP_CIPHER_CTX* ecb = nullptr;
  EVP_CIPHER_CTX* cbc = nullptr;
  // EVP_CIPHER_CTX_free accepts null, so a State with only one context allocated is still cleaned
  // up properly.
  ~State() {
    EVP_CIPHER_CTX_free(ecb);
    EVP_CIPHER_CTX_free(cbc);
  }
};

Result<Aes> Aes::create(Span key) {
  const EVP_CIPHER* ecb = nullptr;
  const EVP_CIPHER* cbc = nullptr;
  switch (key.size()) {
    case 16: ecb = EVP_aes_128_ecb(), cbc = EVP_aes_128_cbc(); break;
    case 24: ecb = EVP_aes_192_ecb(), cbc = EVP_aes_192_cbc(); break;
    case 32: ecb = EVP_aes_256_ecb(), cbc = EVP_aes_256_cbc(); break;
    default: return fail(damaged(fmt::format("a {}-byte AES key", key.size())));
  }
  auto state = std::make_unique<State>();
  state->ecb = EVP_CIPHER_CTX_new();
  state->cbc = EVP_CIPHER_CTX_new();
  // This IV only completes the setup; decrypt_cbc sets the real one before it decrypts anything.
  static constexpr std::uint8_t kZeroIv[16] = {};
  // Padding is switched off because the lengths are stored separately. With it on, OpenSSL would
  // hold back the last block and the length check in run_cipher would fail.
  const bool ok = state->ecb && state->cbc && EVP_DecryptInit_ex(state->ecb, ecb, nullptr, key.data(), nullptr) == 1 &&
                  EVP_DecryptInit_ex(state->cbc, cbc, nullptr, key.data(), kZeroIv) == 1 &&
                  EVP_CIPHER_CTX_set_padding(state->ecb, 0) == 1 && EVP_CIPHER_CTX_set_padding(state->cbc, 0) == 1;
  if (!ok) return fail(damaged("the AES cipher is not available"));
  // Ownership passes to the Aes, whose destructor deletes the state; until here the unique_ptr
  // covers the early return.
  return Aes(state.release());
}

// A moved-from Aes holds null. It may be destroyed or assigned to, but not used to decrypt, since
// those methods dereference s_ unchecked.
Aes::Aes(Aes&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
Aes& Aes::operator=(Aes&& o) noexcept {
  if (this != &o) {
    delete s_;
    s_ = std::exchange(o.s_, nullptr);
  }
  return *this;
}
Aes::~Aes() { delete s_; }

namespace {

bool run_cipher(EVP_CIPHER_CTX* ctx, std::span<std::uint8_t> bytes) {
  std::size_t done = 0;
  // EVP takes int lengths: large inputs go in pieces of whole blocks.
  constexpr std::size_t kPiece = std::size_t{1} << 30;
  while (done < bytes.size()) {
    const std::size_t n = std::min(kPiece, bytes.size() - done);
    int out = 0;
    // Decrypts in place, which OpenSSL allows when input and output start at the same address. The
    // context remembers the last ciphertext block, so CBC chains on across pieces.
    if (EVP_DecryptUpdate(ctx, bytes.data() + done, &out, bytes.data() + done, static_cast<int>(n)) != 1) return false;
    // With padding off and whole blocks going in, as many bytes must come out as went in; a lower
    // count would leave ciphertext in the buffer.
    if (static_cast<std::size_t>(out) != n) return false;
    done += n;
  }
  return true;
}

}  // namespace

// ECB carries nothing from one block to the next, so the context needs no reset between calls.
Result<void> Aes::decrypt_ecb(std::span<std::uint8_t> bytes) const {
  if (bytes.size() % 16 != 0) return fail(damaged("ciphertext isn't whole AES blocks"));
  if (!run_cipher(s_->ecb, bytes)) return fail(damaged("the AES cipher failed"));
  return {};
}

Result<void> Aes::decrypt_cbc(Span iv, std::span<std::uint8_t> bytes) const {
  if (iv.size() != 16) return fail(damaged("an IV that isn't one AES block"));
  if (bytes.size() % 16 != 0) return fail(damaged("ciphertext isn't whole AES blocks"));
  if (bytes.empty()) return {};
  // Passing just the IV keeps the cipher and key from create and starts a new chain, so calls do
  // not affect each other. The method is const but changes the shared context, so one Aes must not
  // serve two threads at once.
  if (EVP_DecryptInit_ex(s_->cbc, nullptr, nullptr, nullptr, iv.data()) != 1 || !run_cipher(s_->cbc, bytes))
    return fail(damaged("the AES cipher failed"));
  return {};
}

// ---- encryption information ------------------------------------------------------

DecryptError malformed(std::string detail) { return damaged(std::move(detail)); }

Result<Bytes> base64(std::string_view text) {
  auto decoded = quarn_model::b64::decode(text);
  if (!decoded) return fail(damaged("invalid base64"));
  return std::move(*decoded);
}

Result<Streams> streams(std::string_view bytes) {
  auto file = cfb::Compound::open(bytes);
  if (!file) return fail(damaged(std::move(file.error())));
  auto info = file->root_stream("EncryptionInfo");
  if (!info) return fail(damaged(std::move(info.error())));
  auto package = file->root_stream("EncryptedPackage");
  if (!package) return fail(damaged(std::move(package.error())));
  // Tested before the missing EncryptionInfo: a file with neither stream counts as damaged, while
  // one with a package but no EncryptionInfo is reported as rights management.
  if (!*package) return fail(damaged("no EncryptedPackage stream"));
  if (!*info) return fail(DecryptError::unsupported("rights-management"));
  return Streams{std::move(**info), std::move(**package)};
}

Result<Scheme> scheme(std::string_view info) {
  if (info.size() < 4) return fail(damaged("truncated EncryptionInfo"));
  const std::uint16_t major = binary::le16(info, 0);
  const std::uint16_t minor = binary::le16(info, 2);
  if (major == 4 && minor == 4) {
    if (info.size() < 8) return fail(damaged("truncated EncryptionInfo"));
    // For Agile the descriptor XML starts at byte 8, after four bytes that are skipped. For
    // Standard the rest starts at byte 4, with the flags that standard_header reads first.
    return Scheme{Scheme::Kind::Agile, info.substr(8)};
  }
  if ((major == 2 || major == 3 || major == 4) && minor == 2) return Scheme{Scheme::Kind::Standard, info.substr(4)};
  if ((major == 3 || major == 4) && minor == 3) return fail(DecryptError::unsupported("Extensible"));
  return fail(DecryptError::unsupported(fmt::format("version {}.{}", major, minor)));
}

Result<StandardHeader> standard_header(std::string_view rest) {
  const auto truncated = [] { return fail(damaged("truncated Standard encryption header")); };
  if (rest.size() < 4) return truncated();
  const std::uint32_t flags = binary::le32(rest, 0);
  // Tested first, so that an external provider is not reported as RC4. After that, both 0x04 and
  // 0x20 have to be set for the header to be read as AES.
  if ((flags & 0x10) != 0) return fail(DecryptError::unsupported("external"));
  if ((flags & 0x04) == 0 || (flags & 0x20) == 0) return fail(DecryptError::unsupported("RC4"));
  if (rest.size() < 8) return truncated();
  const std::uint32_t header_size = binary::le32(rest, 4);
  // The subtraction cannot wrap, as 8 bytes were proven just above. 20 is the end of the last
  // header field read below, the key bits at 16.
  if (header_size > rest.size() - 8 || header_size < 20) return truncated();
  const std::string_view header = rest.substr(8, header_size);
  const std::uint32_t alg = binary::le32(header, 8);
  const std::uint32_t alg_hash = binary::le32(header, 12);
  const std::uint32_t key_bits = binary::le32(header, 16);

  StandardHeader out;
  // A cipher code of 0 is accepted with 128 bits alone. A known AES code with a key length that
  // does not match it is damage, for example 0x660E with 256 bits; what remains is an unsupported
  // cipher.
  if (key_bits == 128 && (alg == 0 || alg == 0x660E)) out.key_bytes = 16;
  else if (key_bits == 192 && alg == 0x660F) out.key_bytes = 24;
  else if (key_bits == 256 && alg == 0x6610) out.key_bytes = 32;
  else if (alg == 0x660E || alg == 0x660F || alg == 0x6610)
    return fail(damaged(fmt::format("AES with a {}-bit key", key_bits)));
  else return fail(DecryptError::unsupported(fmt::format("cipher 0x{}", hex4(alg))));
  if (alg_hash != 0 && alg_hash != 0x8004) return fail(DecryptError::unsupported(fmt::format("hash 0x{}", hex4(alg_hash))));

  const std::string_view verifier = rest.substr(8 + header_size);
  if (verifier.size() < 4 || binary::le32(verifier, 0) != 16)
    return fail(damaged("a Standard salt that isn't 16 bytes"));
  // The copies below take as many bytes as their target arrays hold, so each offset plus array
  // size has to stay within these 72 bytes.
  if (verifier.size() < 72) return truncated();
  auto copy = [&](auto& to, std::size_t at) { std::copy_n(verifier.data() + at, to.size(), reinterpret_cast<char*>(to.data())); };
  copy(out.salt, 4);
  copy(out.verifier, 20);
  copy(out.verifier_hash, 40);
  return out;
}

Result<Params> Params::read(const xml::El& el) {
  // A missing cipher, chaining or hash name falls back to AES, CBC or SHA1, but block size, key
  // bits and salt have to be present.
  const std::string_view cipher = el.attr("cipherAlgorithm").value_or("AES");
  if (cipher != "AES") return fail(DecryptError::unsupported(std::string(cipher)));
  const std::string_view chaining = el.attr("cipherChaining").value_or("ChainingModeCBC");
  if (chaining != "ChainingModeCBC") return fail(DecryptError::unsupported(fmt::format("AES {}", chaining)));
  // A missing blockSize fails here too, because an empty optional does not equal 16.
  if (el.attr_u32("blockSize") != 16u) return fail(damaged("an AES block size that isn't 16"));
  Params p;
  const std::uint32_t bits = el.attr_u32("keyBits").value_or(0);
  switch (bits) {
    case 128: p.key_bytes = 16; break;
    case 192: p.key_bytes = 24; break;
    case 256: p.key_bytes = 32; break;
    default: return fail(damaged(fmt::format("AES with keyBits {}", bits)));
  }
  auto hash = Hash::from_name(el.attr("hashAlgorithm").value_or("SHA1"));
  if (!hash) return fail(std::move(hash.error()));
  p.hash = *hash;
  const auto salt_text = el.attr("saltValue");
  if (!salt_text) return fail(damaged("no saltValue"));
  auto salt = base64(*salt_text);
  if (!salt) return fail(std::move(salt.error()));
  if (salt->empty() || salt->size() > 64) return fail(damaged("a salt that isn't 1 to 64 bytes"));
  p.salt = std::move(*salt);
  return p;
}

std::array<std::uint8_t, 16> Params::iv(std::optional<Span> block_key) const {
  // Without a block key the salt itself serves as the IV, otherwise the digest of salt and block
  // key does. Both are brought to 16 bytes: an 8-byte salt gains 8 bytes of 0x36, a 64-byte digest
  // keeps its first 16.
  Secret v = block_key ? hash.digest({Span(salt), *block_key}) : Secret(Span(salt));
  fit(v, 16);
  std::array<std::uint8_t, 16> out{};
  std::copy_n(v.data(), 16, out.begin());
  return out;
}

namespace {

Result<Bytes> base64_attr(const xml::El& el, std::string_view name) {
  const auto text = el.attr(name);
  if (!text) return fail(damaged(fmt::format("no {}", name)));
  return base64(*text);
}

}  // namespace

Result<AgileDescriptor> agile_descriptor(std::string_view xml_bytes) {
  auto root = xml::parse(xml_bytes);
  if (!root) return fail(damaged(root.error().message()));
  AgileDescriptor d;
  const xml::El* key_data = root->child("keyData");
  if (key_data == nullptr) return fail(damaged("no keyData"));
  auto kd = Params::read(*key_data);
  if (!kd) return fail(std::move(kd.error()));
  d.key_data = std::move(*kd);

  // Points into the tree owned by root, as do key and integrity below, so root has to outlive the
  // field loop.
  const xml::El* encryptor = nullptr;
  if (const xml::El* list = root->child("keyEncryptors")) {
    for (const xml::El& e : list->kids("keyEncryptor")) {
      // The first password encryptor wins and other kinds are passed over. A list without one, or
      // no list at all, is reported as certificate encryption.
      if (e.attr("uri") == kPasswordEncryptor) {
        encryptor = &e;
        break;
      }
    }
  }
  if (encryptor == nullptr) return fail(DecryptError::unsupported("certificate"));
  const xml::El* key = encryptor->child("encryptedKey");
  if (key == nullptr) return fail(damaged("no encryptedKey"));
  auto pw = Params::read(*key);
  if (!pw) return fail(std::move(pw.error()));
  d.password = std::move(*pw);
  const auto spins = key->attr_u32("spinCount");
  if (!spins) return fail(damaged("no spinCount"));
  // The file itself sets the number of hash rounds, so it is bounded here, before iterated_hash
  // runs it; otherwise a tiny file could demand billions of rounds.
  if (*spins > kMaxSpinCount)
    return fail(damaged(fmt::format("a spin count of {}, more than the {} allowed", *spins, kMaxSpinCount)));
  d.spin_count = *spins;
  const xml::El* integrity = root->child("dataIntegrity");
  if (integrity == nullptr) return fail(damaged("no dataIntegrity"));

  struct Field {
    const xml::El* el;
    std::string_view name;
    Bytes* out;
    // Set for the two HMAC values, which are then refused here when empty or uneven. An uneven
    // length in the other three shows up in decrypt_cbc, after the password has been hashed, so
    // check_encryption lets it pass.
    bool whole_blocks;
  };
  const Field fields[] = {
      {key, "encryptedVerifierHashInput", &d.verifier_hash_input, false},
      {key, "encryptedVerifierHashValue", &d.verifier_hash_value, false},
      {key, "encryptedKeyValue", &d.encrypted_key_value, false},
      {integrity, "encryptedHmacKey", &d.hmac_key, true},
      {integrity, "encryptedHmacValue", &d.hmac_value, true},
  };
  for (const Field& f : fields) {
    auto value = base64_attr(*f.el, f.name);
    if (!value) return fail(std::move(value.error()));
    if (f.whole_blocks && (value->empty() || value->size() % 16 != 0))
      return fail(damaged(fmt::format("a whole-block {}", f.name)));
    *f.out = std::move(*value);
  }
  return d;
}

// An empty result means that the streams, the version and the header or descriptor are all
// readable, so a password can be tried. The package's stated size is not looked at; a bad one
// comes to light in decrypt.
std::optional<DecryptError> check_encryption(std::string_view bytes) {
  auto s = streams(bytes);
  if (!s) return std::move(s.error());
  // The scheme's rest is a view into s->info, so s has to stay alive while it is parsed.
  auto sc = scheme(s->info);
  if (!sc) return std::move(sc.error());
  if (sc->kind == Scheme::Kind::Standard) {
    if (auto h = standard_header(sc->rest); !h) return std::move(h.error());
  } else if (auto a = agile_descriptor(sc->rest); !a) {
    return std::move(a.error());
  }
  return std::nullopt;
}

// ---- decryption --------------------------------------------------------------------

Result<PackageParts> package_parts(std::string_view encrypted_package) {
  if (encrypted_package.size() < 8) return fail(damaged("truncated EncryptedPackage"));
  // This prefix is not encrypted and gives the plain package's size; the data behind it can be
  // longer because of block padding.
  const std::uint64_t size = binary::le64(encrypted_package, 0);
  const std::string_view data = encrypted_package.substr(8);
  // Once this holds, rounding the size up in the callers cannot overflow, and the final resize in
  // decrypt_in_place can only cut.
  if (size > data.size()) return fail(damaged("the package is shorter than its stated size"));
  return PackageParts{size, data};
}

namespace {

// The package decrypted in the stream's own buffer, so that its bytes are
// copied once, out of the compound file: each piece of `chunk` bytes of the
// first `n` after the prefix is decrypted in place by `f(piece, index)` and
// moved 8 bytes to the front while it is hot in the cache; the result is
// cut to the declared `size`.
template <class F>
Result<std::string> decrypt_in_place(std::string stream, std::uint64_t n, std::uint64_t size, std::size_t chunk, F f) {
  const std::span<std::uint8_t> all = bytes_of(stream);
  // Worked example with a chunk of 4096 and n = 5008: piece 0 is decrypted at 8 and moved to 0,
  // then piece 1, 912 bytes long, is decrypted at 4104 and moved to 4096. A moved piece ends 8
  // bytes before the next one starts, so no ciphertext still to be read is overwritten. Source and
  // target overlap, hence memmove.
  for (std::uint64_t i = 0, at = 0; at < n; ++i, at += chunk) {
    const std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, n - at));
    const std::span<std::uint8_t> piece = all.subspan(8 + static_cast<std::size_t>(at), len);
    if (auto r = f(piece, i); !r) return fail(std::move(r.error()));
    std::memmove(all.data() + at, piece.data(), len);
  }
  stream.resize(static_cast<std::size_t>(size));
  return stream;
}

Result<std::string> decrypt_standard(Streams& s, std::string_view rest, std::string_view password) {
  auto header = standard_header(rest);
  if (!header) return fail(std::move(header.error()));
  const Secret key = standard_key(password, header->salt, header->key_bytes);
  auto aes = Aes::create(key.span());
  if (!aes) return fail(std::move(aes.error()));
  // Copies, because decryption works in place and overwrites its input.
  Secret verifier(Span(header->verifier));
  Secret verifier_hash(Span(header->verifier_hash));
  if (auto r = aes->decrypt_ecb(verifier.span()); !r) return fail(std::move(r.error()));
  if (auto r = aes->decrypt_ecb(verifier_hash.span()); !r) return fail(std::move(r.error()));
  const Secret expected = Hash(Hash::Sha1).digest({verifier.span()});
  // The encrypted hash fills whole AES blocks, but a SHA-1 digest has 20 bytes, so what follows
  // them is padding and is not compared.
  if (verifier_hash.size() < 20 || !equal_secret(verifier_hash.span().first(20), expected.span()))
    return fail(DecryptError::wrong_password());

  auto parts = package_parts(s.package);
  if (!parts) return fail(std::move(parts.error()));
  // ECB needs whole blocks: a size of 100 means 112 bytes are decrypted, and the result is cut
  // back to 100.
  const std::uint64_t padded = (parts->size + 15) / 16 * 16;
  if (padded > parts->data.size()) return fail(damaged("the package isn't whole AES blocks"));
  // The move ends the view in parts->data, so only the numbers are used from here on. ECB blocks
  // stand alone, so the piece length does not affect the result as long as it is whole blocks.
  return decrypt_in_place(std::move(s.package), padded, parts->size, kSegmentSize,
                          [&](std::span<std::uint8_t> piece, std::uint64_t) { return aes->decrypt_ecb(piece); });
}

// A password-derived value decrypted under the key for its block key.
Result<Secret> unlock(const AgileDescriptor& d, Span password_hash, Span block, const Bytes& value) {
  // Each value gets its own key through its block key, while the IV is the same for all of them:
  // the password salt.
  const Secret key = agile_key(d.password, password_hash, block);
  auto aes = Aes::create(key.span());
  if (!aes) return fail(std::move(aes.error()));
  Secret plain{Span(value)};
  if (auto r = aes->decrypt_cbc(d.password.iv(std::nullopt), plain.span()); !r) return fail(std::move(r.error()));
  return plain;
}

// The reverse of unlock: the key stays the same and the block key changes the IV.
Result<Secret> unlock_with(const Aes& aes, const Params& key_data, Span block, const Bytes& value) {
  Secret plain{Span(value)};
  if (auto r = aes.decrypt_cbc(key_data.iv(block), plain.span()); !r) return fail(std::move(r.error()));
  return plain;
}

// The HMAC covers the whole stream as stored, size prefix and ciphertext together, and uses the
// hash of the key data, not that of the password. Its key and expected value are themselves
// encrypted under the package key.
Result<void> check_integrity(const AgileDescriptor& d, const Aes& package_key, std::string_view stream) {
  auto hmac_key = unlock_with(package_key, d.key_data, Span(kHmacKeyBlock), d.hmac_key);
  if (!hmac_key) return fail(std::move(hmac_key.error()));
  auto hmac_value = unlock_with(package_key, d.key_data, Span(kHmacValueBlock), d.hmac_value);
  if (!hmac_value) return fail(std::move(hmac_value.error()));
  const Hash h = d.key_data.hash;
  const std::size_t digest = h.digest_size();
  // Writers disagree on the key's length: the digest size, or the salt's.
  const std::size_t lengths[2] = {digest, d.key_data.salt.size()};
  // With SHA-512 and a 16-byte salt, the first 64 bytes are tried as the key and then the first
  // 16. Equal lengths are tried once, since a second pass would hash the whole package again for
  // the same answer; a length beyond the decrypted key is skipped.
  for (std::size_t i = 0; i < 2; ++i) {
    const std::size_t n = lengths[i];
    if (i == 1 && n == lengths[0]) break;
    if (n > hmac_key->size()) continue;
    const Secret mac = hmac(h, hmac_key->span().first(n), bytes_of(stream));
    if (hmac_value->size() >= digest && equal_secret(hmac_value->span().first(digest), mac.span())) return {};
  }
  return fail(damaged("the decrypted data failed its integrity check"));
}

Result<std::string> decrypt_segments(const AgileDescriptor& d, const Aes& package_key, std::string stream) {
  auto parts = package_parts(stream);
  if (!parts) return fail(std::move(parts.error()));
  // Rounded up, so one byte beyond a full segment makes another segment, and an empty package has
  // none.
  const std::uint64_t segments = (parts->size + kSegmentSize - 1) / kSegmentSize;
  // The segment number enters the IV as 32 bits; beyond this count the numbers would wrap and IVs
  // would repeat.
  if (segments > std::uint64_t{0x1'0000'0000}) return fail(damaged("too many segments"));
  // Runs to the end of the last segment, padding included, or to the end of the data if that comes
  // first. A last piece that is not whole blocks is refused by decrypt_cbc.
  const std::uint64_t take = std::min<std::uint64_t>(segments * kSegmentSize, parts->data.size());
  const std::uint64_t size = parts->size;
  return decrypt_in_place(std::move(stream), take, size, kSegmentSize,
                          [&](std::span<std::uint8_t> segment, std::uint64_t i) {
                            // Each segment starts a chain of its own, with an IV made from the key
                            // data's salt and the segment's index counted from 0. The pieces
                            // therefore have to be exactly kSegmentSize long, or the numbering and
                            // the chains would no longer match the file.
                            const auto index = le32_bytes(static_cast<std::uint32_t>(i));
                            return package_key.decrypt_cbc(d.key_data.iv(Span(index)), segment);
                          });
}

Result<std::string> decrypt_agile(Streams& s, std::string_view rest, std::string_view password) {
  auto d = agile_descriptor(rest);
  if (!d) return fail(std::move(d.error()));
  const Secret h = iterated_hash(d->password.hash, d->password.salt, password, d->spin_count);

  auto input = unlock(*d, h.span(), Span(kVerifierInputBlock), d->verifier_hash_input);
  if (!input) return fail(std::move(input.error()));
  auto value = unlock(*d, h.span(), Span(kVerifierValueBlock), d->verifier_hash_value);
  if (!value) return fail(std::move(value.error()));
  // The decrypted input may carry block padding, so only as many bytes as the salt has are hashed:
  // with a 20-byte salt, the first 20 of 32.
  const std::size_t n = std::min(input->size(), d->password.salt.size());
  const Secret computed = d->password.hash.digest({input->span().first(n)});
  // The stored hash can be padded as well, so it may be longer than the computed digest but not
  // shorter. A mismatch is taken for a wrong password, not for damage.
  if (computed.size() > value->size() || !equal_secret(value->span().first(computed.size()), computed.span()))
    return fail(DecryptError::wrong_password());

  // The package has a key of its own, stored in the file encrypted under a password-derived key;
  // the password never yields it directly.
  auto key_value = unlock(*d, h.span(), Span(kKeyValueBlock), d->encrypted_key_value);
  if (!key_value) return fail(std::move(key_value.error()));
  if (key_value->size() < d->key_data.key_bytes) return fail(damaged("a short encryptedKeyValue"));
  auto package_key = Aes::create(key_value->span().first(d->key_data.key_bytes));
  if (!package_key) return fail(std::move(package_key.error()));

  // Must come before decrypt_segments, which takes the buffer over and overwrites the ciphertext
  // that the HMAC was made from. The password has already been verified, so a mismatch is reported
  // as damage.
  if (auto ok = check_integrity(*d, *package_key, s.package); !ok) return fail(std::move(ok.error()));
  return decrypt_segments(*d, *package_key, std::move(s.package));
}

}  // namespace

Result<std::string> decrypt(std::string_view bytes, std::string_view password) {
  auto s = streams(bytes);
  if (!s) return fail(std::move(s.error()));
  auto sc = scheme(s->info);
  if (!sc) return fail(std::move(sc.error()));
  // The rest points into s->info, which stays where it is when the package is later moved out of
  // s.
  if (sc->kind == Scheme::Kind::Standard) return decrypt_standard(*s, sc->rest, password);
  return decrypt_agile(*s, sc->rest, password);
}

}  // namespace quarn_xlsx::crypto
