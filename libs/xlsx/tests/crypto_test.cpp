/*
 * Tests the reading of password-protected xlsx containers by building small encrypted files in
 * memory, in both the agile and the standard layout, and running the library on them. Successful
 * decryptions are compared with the generated plain text, while failures are flattened to one
 * "kind: text" string, so a test pins the exact wording as well as the category. Damaged inputs
 * come from editing the descriptor or the package after the parts are built and before they are
 * wrapped into a container. The checks made without a password and those made during decryption
 * share the same string form.
 */
#include "xlsx/container/crypto.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xlsx/tests/legacy_support.h"

namespace crypto_test {
namespace {

namespace crypto = quarn_xlsx::crypto;
using crypto::DecryptError;
using Kind = DecryptError::Kind;
using namespace quarn_xlsx::testing::legacy;

// "kind: text" of a failed decryption, "(ok)" when it succeeded.
std::string outcome(const crypto::Result<std::string>& r) {
  if (r) return "(ok)";
  // Indexed by the numeric value of the error kind, so the order here must match the enum; a kind
  // beyond the third would read past the array.
  const char* kinds[] = {"wrong password", "unsupported", "damaged"};
  return std::string(kinds[static_cast<int>(r.error().kind())]) + ": " + r.error().text();
}

// An empty result from check_encryption means the file is acceptable. A failure is rewrapped as an
// unexpected value so that outcome formats it just like a failed decryption.
std::string check(std::string_view bytes) {
  auto failure = crypto::check_encryption(bytes);
  if (!failure) return "(ok)";
  return outcome(std::unexpected(*failure));
}

// Changes the first occurrence alone. If the text is absent the test is marked failed, but the
// string comes back unedited and the caller carries on.
std::string replaced(std::string s, std::string_view from, std::string_view to) {
  const auto at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// The agile file with its descriptor edited.
std::string agile_with(std::string_view from, std::string_view to, const AgileOptions& o = {}) {
  EncryptedParts p = agile_parts(filler(100, 1), o);
  // The edit happens after the keys and the package were produced, so those still belong to the
  // unedited descriptor.
  p.info = replaced(p.info, from, to);
  return encrypted_file(p);
}

TEST(Crypto, AgileFilesDecryptUnderEveryHashAndKeySize) {
  struct Case {
    std::string hash;
    std::uint32_t key_bits;
    std::size_t salt;
    std::size_t plain;
  };
  // Segments hold 4096 bytes, so 10,000 bytes split into 4096, 4096 and 1808. The sizes 1 and 0
  // cover a tiny and an empty package.
  const Case cases[] = {
      {"SHA512", 256, 16, 10'000},  // what current writers produce: three segments, the last short
      {"SHA1", 128, 16, 4096},      // one whole segment
      {"SHA256", 192, 32, 1},
      {"SHA384", 256, 64, 0},
  };
  for (const Case& c : cases) {
    const std::string plain = filler(c.plain, 9);
    AgileOptions o;
    o.hash = c.hash;
    o.key_bits = c.key_bits;
    o.salt_size = c.salt;
    o.spin_count = 10;
    const std::string file = agile_encrypt(plain, o);
    EXPECT_EQ(check(file), "(ok)") << c.hash;
    auto got = crypto::decrypt(file, o.password);
    // Must stop the test on failure, because the next line dereferences the result.
    ASSERT_TRUE(got) << c.hash << " " << outcome(got);
    EXPECT_EQ(*got, plain) << c.hash;
    // Differs from the real password in one letter's case. This error carries no text, so the
    // expected string ends right after the colon and blank.
    EXPECT_EQ(outcome(crypto::decrypt(file, "Password")), "wrong password: ") << c.hash;
  }
  // Both sector sizes of the container.
  const std::string plain = filler(6000, 4);
  EXPECT_EQ(crypto::decrypt(agile_encrypt(plain, {}, {12, 4096}), "password").value_or(""), plain);
}

TEST(Crypto, PasswordsAreHashedAsUtf16) {
  AgileOptions o;
  o.spin_count = 3;
  // The blanks at both ends belong to the password, and the wrong guess below changes nothing but
  // the case of the T.
  o.password = "  Tr!cky pa55 ";
  const std::string file = agile_encrypt("zip", o);
  EXPECT_EQ(crypto::decrypt(file, o.password).value_or("?"), "zip");
  EXPECT_EQ(outcome(crypto::decrypt(file, "  tr!cky pa55 ")), "wrong password: ");
  EXPECT_EQ(outcome(crypto::decrypt(file, "")), "wrong password: ");

  // Beyond ASCII the units are UTF-16LE: U+00E4 as one unit, U+1F511 as a
  // surrogate pair.
  const std::string salt(16, 's');
  // The explicit length of 8 is needed because the literal contains zero bytes and would otherwise
  // end after the "p".
  const std::string units("p\0\xE4\0\x3D\xD8\x11\xDD", 8);
  const auto got = crypto::iterated_hash(
      crypto::Hash::Sha1, crypto::Span(reinterpret_cast<const std::uint8_t*>(salt.data()), salt.size()),
      "p\xC3\xA4\xF0\x9F\x94\x91", 2);
  // Read from the inside out: the salt and password are hashed first, then each round hashes its
  // little-endian counter, 0 and then 1, ahead of the previous digest.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.data()), got.size()),
            digest(EVP_sha1(), le32s(1), digest(EVP_sha1(), le32s(0), digest(EVP_sha1(), salt, units))));
}

TEST(Crypto, IntegrityAndLayoutFaultsAreDamage) {
  const std::string plain = filler(5000, 2);
  AgileOptions o;
  o.spin_count = 5;
  EncryptedParts p = agile_parts(plain, o);

  // One flipped byte in the data: the password still verifies, the HMAC does not.
  EncryptedParts flipped = p;
  // Offset 100 lies beyond the eight-byte size prefix, so the stated size stays intact and the
  // change falls in the encrypted data.
  flipped.package[100] = static_cast<char>(flipped.package[100] ^ 1);
  EXPECT_EQ(outcome(crypto::decrypt(encrypted_file(flipped), "password")),
            "damaged: the decrypted data failed its integrity check");
  // A wrong password is told before the integrity check.
  EXPECT_EQ(outcome(crypto::decrypt(encrypted_file(flipped), "nope")), "wrong password: ");

  // The integrity key may be as long as the key data salt instead of the digest.
  AgileOptions short_key = o;
  short_key.hash = "SHA1";
  // A SHA1 digest is 20 bytes, so a 16-byte key differs from the digest length.
  short_key.hmac_key_size = 16;
  EXPECT_EQ(crypto::decrypt(agile_encrypt(plain, short_key), "password").value_or(""), plain);

  // The package layout: a declared size past the data, and in a standard
  // file a data run that is not whole blocks.
  EXPECT_EQ(crypto::package_parts("1234567").error(), DecryptError::damaged("truncated EncryptedPackage"));
  // Keeps the prefix stating 5000 bytes but supplies five bytes of data.
  auto parts = crypto::package_parts(p.package.substr(0, 8) + "short");
  ASSERT_FALSE(parts);
  EXPECT_EQ(parts.error().text(), "the package is shorter than its stated size");
  EncryptedParts std_parts = standard_parts(filler(17, 3), "pw");
  // 17 bytes pad to 32; dropping one leaves 31, still enough for the stated size, so the block
  // check is what reports the fault.
  std_parts.package.resize(8 + 31);
  EXPECT_EQ(outcome(crypto::decrypt(encrypted_file(std_parts), "pw")), "damaged: the package isn't whole AES blocks");
  // An agile file whose data ends inside an AES block: the HMAC is checked first.
  EncryptedParts cut = p;
  // 5000 bytes pad to 5008, and 5005 remain after the cut. That still covers the stated size, so
  // the fault gets as far as the HMAC.
  cut.package.resize(cut.package.size() - 3);
  EXPECT_EQ(outcome(crypto::decrypt(encrypted_file(cut), "password")),
            "damaged: the decrypted data failed its integrity check");
}

TEST(Crypto, StandardFilesDecrypt) {
  for (std::size_t n : {std::size_t{0}, std::size_t{17}, std::size_t{70'000}}) {
    const std::string plain = filler(n, 6);
    const std::string file = standard_encrypt(plain, "secret");
    EXPECT_EQ(check(file), "(ok)");
    // The fallback is "?" because one plain text is empty, and an empty fallback would let a
    // failure pass as a match.
    EXPECT_EQ(crypto::decrypt(file, "secret").value_or("?"), plain) << n;
    EXPECT_EQ(outcome(crypto::decrypt(file, "Secret")), "wrong password: ");
  }
}

TEST(Crypto, EncryptionInfoIsCheckedWithoutAPassword) {
  // The filler package stream is there to get past the missing-stream error, so that the
  // descriptor decides the outcome.
  auto info_file = [](std::string info) { return encrypted_file({std::move(info), std::string(16, '\0')}); };
  const std::string standard = standard_parts("x", "pw").info;
  // Overwrites one 32-bit field in a fresh copy of a valid descriptor, leaving the other cases
  // unaffected. Offset 4 holds the flags, 20 the cipher and 24 the hash.
  auto standard_with = [&](std::size_t at, std::uint32_t v) {
    std::string s = standard;
    put32(s, at, v);
    return info_file(s);
  };
  struct Case {
    std::string file;
    // The full expected text, or just its beginning when it ends in a colon and a blank.
    std::string want;
  };
  // Runs from missing streams through version numbers and the standard header to the agile
  // descriptor. The version is two little-endian 16-bit words, so bytes 2, 0, 3, 0 read as 2.3.
  // Cutting at 12 plus the length stored at offset 8 ends the descriptor right after its header,
  // before the salt. Renaming an attribute makes it count as absent, which is how keyBits becomes
  // 0. The replacement ending in x=" gives the original value to a dummy attribute, keeping the
  // markup well formed.
  const Case cases[] = {
      {write_cfb({{"EncryptedPackage", "x"}}).bytes, "unsupported: rights-management"},
      {write_cfb({{"EncryptionInfo", "x"}}).bytes, "damaged: no EncryptedPackage stream"},
      {info_file("abc"), "damaged: truncated EncryptionInfo"},
      {info_file(std::string("\x04\0\x04\0\0\0", 6)), "damaged: truncated EncryptionInfo"},
      {info_file(std::string("\x01\0\x01\0\0\0\0\0", 8)), "unsupported: version 1.1"},
      {info_file(std::string("\x02\0\x03\0\0\0\0\0", 8)), "unsupported: version 2.3"},
      {info_file(std::string("\x04\0\x03\0\0\0\0\0", 8)), "unsupported: Extensible"},
      {standard_with(4, 0x04), "unsupported: RC4"},
      {standard_with(4, 0x34), "unsupported: external"},
      {standard_with(20, 0x6801), "unsupported: cipher 0x6801"},
      {standard_with(20, 0x660F), "damaged: AES with a 128-bit key"},
      {standard_with(24, 0x800C), "unsupported: hash 0x800C"},
      {standard_with(24, 0x12), "unsupported: hash 0x0012"},
      {info_file(standard.substr(0, 12 + get32(standard, 8))), "damaged: a Standard salt that isn't 16 bytes"},
      {info_file(standard.substr(0, standard.size() - 1)), "damaged: truncated Standard encryption header"},
      {agile_with("spinCount=\"1000\"", "spinCount=\"1000000000\""),
       "damaged: a spin count of 1000000000, more than the 10000000 allowed"},
      {agile_with("spinCount=\"1000\"", "spinCount=\"10000001\""),
       "damaged: a spin count of 10000001, more than the 10000000 allowed"},
      {agile_with("spinCount=\"1000\"", "spinCount=\" 10000000 \""), "(ok)"},
      {agile_with("spinCount=\"1000\"", "spinCount=\"many\""), "damaged: no spinCount"},
      {agile_with("uri=\"http://schemas.microsoft.com/office/2006/keyEncryptor/password\"",
                  "uri=\"http://schemas.microsoft.com/office/2006/keyEncryptor/certificate\""), "unsupported: certificate"},
      {agile_with("cipherAlgorithm=\"AES\"", "cipherAlgorithm=\"RC2\""), "unsupported: RC2"},
      {agile_with("cipherChaining=\"ChainingModeCBC\"", "cipherChaining=\"ChainingModeCFB\""),
       "unsupported: AES ChainingModeCFB"},
      {agile_with("hashAlgorithm=\"SHA512\"", "hashAlgorithm=\"sha256\""), "unsupported: sha256 hash"},
      {agile_with("keyBits=\"256\"", "bits=\"256\""), "damaged: AES with keyBits 0"},
      {agile_with("blockSize=\"16\"", "size=\"16\""), "damaged: an AES block size that isn't 16"},
      {agile_with("<dataIntegrity", "<integrity"), "damaged: no dataIntegrity"},
      {agile_with("encryptedKeyValue=", "keyValue="), "damaged: no encryptedKeyValue"},
      {agile_with("encryptedHmacKey=\"", "encryptedHmacKey=\"*"), "damaged: invalid base64"},
      {agile_with("encryptedHmacKey=\"", "encryptedHmacKey=\"AAAAAAAAAAAAAAAAAAAAAAAAAAA=\" x=\""),
       "damaged: a whole-block encryptedHmacKey"},
      {info_file(std::string("\x04\0\x04\0\x40\0\0\0", 8) + "no markup"), "damaged: the file contains invalid XML: "},
  };
  for (const Case& c : cases) {
    const std::string got = check(c.file);
    // The XML case continues with detail that isn't pinned here, so its beginning is compared
    // instead of the whole text.
    if (c.want.ends_with(": ")) {
      EXPECT_TRUE(got.starts_with(c.want)) << got << " / " << c.want;
    } else {
      EXPECT_EQ(got, c.want);
    }
  }
  // Line breaks, blanks and "=" anywhere in base64 are passed over.
  EXPECT_EQ(crypto::base64("QU\r\nJD = RA==").value_or(crypto::Bytes{}), (crypto::Bytes{'A', 'B', 'C', 'D'}));
}

// A hostile spin count never runs: the refusal comes before any hashing,
// and the largest count allowed is the one a real file may ask for.
TEST(Crypto, SpinCountsAreBoundedBeforeAnyHashing) {
  // The largest unsigned 32-bit value, which must be reported unwrapped. The password is the right
  // one, so the refusal can't stem from a mismatch, and going through decrypt shows that the limit
  // holds there as well as in check_encryption.
  const std::string file = agile_with("spinCount=\"1000\"", "spinCount=\"4294967295\"");
  EXPECT_EQ(outcome(crypto::decrypt(file, "password")),
            "damaged: a spin count of 4294967295, more than the 10000000 allowed");
}

}  // namespace
}  // namespace crypto_test
