/*
 * Pins password hashing, password checks and the JSON forms of sheet protection and edit ranges to
 * fixed expected values. The hashing tests climb from the single steps (16-bit verifier, UTF-16
 * conversion, iterated digest) to PasswordHash::verify, which takes the stored digest and salt as
 * base64 text. The JSON tests read a text with json::from_text and then compare either the compact
 * output or a fragment of the error message. No test changes anything another one reads, so they
 * can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json.h"
#include "model/features/password.h"
#include "model/features/protection.h"

namespace features_password_test {

namespace {

namespace json = quarn_core::json;
namespace pw = quarn_model::features::password;
using quarn_model::features::EditRange;
using quarn_model::features::IteratedHash;
using quarn_model::features::PasswordHash;
using quarn_model::features::SheetProtection;

// Copies through iterators, so zero bytes inside a view would survive. A string literal argument
// is measured up to its first zero byte, though, so "\x01\x02" gives the two bytes 1 and 2, but a
// literal with a zero in the middle would be cut short.
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Writes two lowercase digits per byte, high half first, and keeps leading zeros, so the result
// has exactly twice as many characters as there are bytes: 0x0A becomes "0a".
std::string hex(const std::vector<std::uint8_t>& v) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (auto b : v) {
    out += d[b >> 4];
    out += d[b & 15];
  }
  return out;
}

TEST(FeaturesPassword, LegacyVerifier) {
  // "test" -> CBEB and "password" -> 83AF are the widely published
  // verifiers; the others were computed with a short Python script over
  // the same algorithm.
  struct Case {
    const char* password;
    std::uint16_t want;
  };
  // The "A" row can be worked out by hand: 0x41 rotated left once within 15 bits is 0x82, xor the
  // length 1 is 0x83, and xor 0xCE4B gives 0xCEC8.
  const Case cases[] = {
      {"", 0xCE4B},
      {"test", 0xCBEB},
      {"password", 0x83AF},
      {"abcdefghijklmnopqrstuvwxyz", 0xD8E8},  // longer than 15: every character counts
      {"\xF0\x9F\x98\x80x", 0xCE8A},            // U+1F600 gives two surrogate units
      {"A", 0xCEC8},
      {"\xC5\x81", 0xCEC8},  // U+0141 turns into the same byte as "A"
  };
  for (const auto& c : cases) EXPECT_EQ(pw::legacy_hash(c.password), c.want) << c.password;
  // Each UTF-16 unit is reduced to one byte, its low byte unless that is zero, in which case the
  // high byte is used. U+0100 has the low byte 0x00 and falls back to 0x01, while U+0101 has 0x01
  // as its low byte already.
  EXPECT_EQ(pw::legacy_hash("\xC4\x80"), pw::legacy_hash("\xC4\x81"));  // U+0100 and U+0101 both give 0x01
  // Very long passwords are hashed whole without overflow.
  EXPECT_NE(pw::legacy_hash(std::string(100000, 'a')), pw::legacy_hash(std::string(99999, 'a')));
}

TEST(FeaturesPassword, Utf16LittleEndianUnits) {
  // Both members are std::string because the expected output holds zero bytes, at which a plain
  // character pointer would end.
  struct Case {
    std::string password;
    std::string want;
  };
  // Where the expected text has a zero byte, its length is passed along: "pA" must give the four
  // bytes 70 00 41 00, and without the 4 the string would stop after the "p". The surrogate pair
  // row has no zero byte and needs no length.
  const Case cases[] = {
      {"", ""},
      {"pA", std::string("p\0A\0", 4)},
      {"\xC3\xA4\xE2\x82\xAC", std::string("\xE4\0\xAC\x20", 4)},  // U+00E4, U+20AC
      {"\xF0\x9F\x94\x91", "\x3D\xD8\x11\xDD"},                   // U+1F511 as a surrogate pair
      {"a\xFF\xC3", std::string("a\0\xFD\xFF\xFD\xFF", 6)},       // ill-formed bytes as U+FFFD
  };
  for (const Case& c : cases) {
    // Twice the UTF-8 length is always enough room. An ASCII or ill-formed byte gives one two-byte
    // unit, and a four-byte sequence gives two units, so four of its eight bytes. The row with
    // 0xFF and 0xC3 uses its buffer to the last byte, 3 * 2 = 6. The 0xAA filling keeps a byte
    // that was never written from passing as a zero.
    std::vector<std::uint8_t> out(c.password.size() * 2, 0xAA);
    const std::size_t n = pw::utf16le(c.password, out);
    // Only the first n bytes count as output. For U+00E4 followed by U+20AC the buffer has 10
    // bytes but n must be 4, so a wrong count fails here even when the written bytes are right.
    EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n)), c.want) << c.password;
  }
}

// Numbers from Python: FNV-1a over the UTF-8 bytes from 0x51f15eedc0de2d1b.
TEST(FeaturesPassword, OlderSheetHashMatches) {
  struct Case {
    std::optional<std::uint64_t> stored;
    const char* password;
    bool want;
  };
  // Stored values are paired with near misses, one differing in case and one in a dropped accent,
  // so the match has to be exact. The accented row also shows that the bytes are hashed as they
  // stand. With no stored number the answer is false, not a match by default.
  const Case cases[] = {
      {17512808817873706514ULL, "pw", true},     {17512808817873706514ULL, "pW", false},
      {5904604961695477019ULL, "", true},        {14837564026736650980ULL, "p\xC3\xA4ss", true},
      {14837564026736650980ULL, "pass", false},  {std::nullopt, "", false},
  };
  for (const Case& c : cases) {
    quarn_model::SheetProtection p;
    p.password_hash = c.stored;
    EXPECT_EQ(p.older_hash_matches(c.password), c.want) << c.password;
  }
}

// Expected digests from Python's hashlib over the same algorithm:
//   h = H(salt + pw.encode('utf-16-le'))
//   for i in range(spin): h = H(h + i.to_bytes(4, 'little'))
TEST(FeaturesPassword, IteratedDigests) {
  // A spin count of 0 leaves just the first digest over salt and password. Together with the next
  // check, which adds a single round with counter 0, this tells a mistake in the first step from
  // one in the loop.
  EXPECT_EQ(hex(pw::iterated(pw::Digest::Sha512, "pw", bytes("\x01\x02"), 0)),
            "8552327966a1529dd731028b9285bc0443dfffbf78dd43ea73ae1039cccce504"
            "623b28d5e790995210a96f18bfde3b7fc408ea9ff7e200dabcec3d17cd84086b");
  EXPECT_EQ(hex(pw::iterated(pw::Digest::Sha512, "pw", bytes("\x01\x02"), 1)),
            "15e78b41621fb6f98a483b79e9d003011ab665623034e7361fccafe9bc358eaa"
            "e89ebb1a3fa4d7f82a3b09c7b290b2fad75971975809263dc56b5149327ad660");
  // Three rounds use the counters 0, 1 and 2. The digest size shows in the text length: 32 bytes
  // of SHA-256 make 44 base64 characters with one pad, while the 48 bytes of SHA-384 below make 64
  // with none.
  EXPECT_EQ(pw::base64_encode(pw::iterated(pw::Digest::Sha256, "pw", bytes("salt"), 3)),
            "FBBGtRPFFQsL/HC3m4euL5giuRjhU27B/LdUB3rNuFQ=");
  EXPECT_EQ(pw::base64_encode(pw::iterated(pw::Digest::Sha384, "\xF0\x9F\x98\x80", {}, 5)),
            "Vw8AOJ7iyifEj6gZKucmqcKUlcQK8fwWSrws0gqDQGEur63o4pgESKtMRh7915g+");
}

TEST(FeaturesPassword, NewSha512HashAndVerify) {
  std::vector<std::uint8_t> salt;
  // Counting from 0 to 15 gives a known 16-byte salt, so the digest below can be a literal. A
  // random salt would give another digest on each run.
  for (std::uint8_t i = 0; i < 16; ++i) salt.push_back(i);
  const PasswordHash h = PasswordHash::new_sha512("Secret\xC3\xA9", salt);
  // Stops the test here if the hash is of the legacy kind, because the next check reads the
  // iterated value.
  ASSERT_FALSE(h.is_legacy());
  // Compares the whole record, so it also fixes what new_sha512 picks by itself: the spelling
  // "SHA-512" and the spin count of 100000. The 64-byte digest takes 88 base64 characters.
  EXPECT_EQ(h.iterated_value(),
            (IteratedHash{"SHA-512",
                          "V4oy7PaOLjoWNn2Ds/amMuFO4jAFiKzfaesFeYB9TN4HR77GJctxIl/ksBEPmj4mSROgqfpmGyFJaWhAGkE+eg==",
                          "AAECAwQFBgcICQoLDA0ODw==", 100000}));
  // verify gives either an answer or an error, so the result is compared with true or false
  // instead of being tested as a condition. As a condition, even the answer false would count as
  // success, since it only asks whether an answer is there.
  EXPECT_EQ(h.verify("Secret\xC3\xA9"), true);
  EXPECT_EQ(h.verify("secret\xC3\xA9"), false);
  EXPECT_EQ(h.verify(""), false);
  // The legacy form keeps 16 bits only, so true means the verifiers agree, not that the passwords
  // are the same. LegacyVerifier above shows such a pair: "A" and U+0141 both give 0xCEC8.
  EXPECT_EQ(PasswordHash::legacy(0xCBEB).verify("test"), true);
  EXPECT_EQ(PasswordHash::legacy(0xCBEB).verify("tesT"), false);
}

TEST(FeaturesPassword, VerifyNamesAndFailures) {
  const std::string hash = pw::base64_encode(pw::iterated(pw::Digest::Sha512, "pw", bytes("salt"), 3));
  const std::string salt = pw::base64_encode(bytes("salt"));
  // Builds a stored hash from its four parts. The checks below start from the good hash, the good
  // salt and spin count 3, and spoil some of them.
  auto make = [&](std::string algorithm, std::string h, std::string s, std::uint32_t spin) {
    return PasswordHash::iterated(IteratedHash{std::move(algorithm), std::move(h), std::move(s), spin});
  };
  // Letter case is ignored and "_" stands for "-", but the separator has to be there: "SHA512" is
  // refused further down.
  for (const char* name : {"SHA-512", "sha_512", "Sha-512"}) EXPECT_EQ(make(name, hash, salt, 3).verify("pw"), true);
  // White space and "=" anywhere are skipped when decoding.
  std::string broken = hash;
  // Position 10 lies inside the third group of four characters, so the skipped characters have to
  // be dropped before the text is split into groups.
  broken.insert(10, "\r\n =");
  EXPECT_EQ(make("SHA-512", broken, " " + salt + "\n", 3).verify("pw"), true);
  // One round more gives a different digest. That is an ordinary wrong answer, so false is
  // expected and not an error.
  EXPECT_EQ(make("SHA-512", hash, salt, 4).verify("pw"), false);
  // A digest of another length never matches.
  EXPECT_EQ(make("SHA-256", hash, salt, 3).verify("pw"), false);

  struct Case {
    PasswordHash h;
    std::string message;
  };
  // Two MD5 rows fix the order of the checks: with a damaged hash the damage is reported, and with
  // too many rounds the spin count is, so an unsupported name is only reported once both have
  // passed. The spin count of 10000001 is one above the limit.
  const Case cases[] = {
      {make("SHA512", hash, salt, 3), "passwords hashed with SHA512 aren't supported"},
      {make("", hash, salt, 3), "the stored password hash is damaged"},
      {make("SHA-512", hash + "!", salt, 3), "the stored password hash is damaged"},
      {make("SHA-512", hash, "sa*lt", 3), "the stored password hash is damaged"},
      {make("MD5", "!!", salt, 3), "the stored password hash is damaged"},  // damaged before unsupported
      {make("MD5", hash, salt, 10000001), "the password uses a spin count of 10000001, more than the 10000000 allowed"},
  };
  for (const auto& c : cases) {
    auto v = c.h.verify("pw");
    // Asks whether an answer is present at all. A plain false from verify would fail here, because
    // a record that can't be checked must come back as an error.
    ASSERT_FALSE(v) << c.message;
    EXPECT_EQ(v.error(), c.message);
  }
}

TEST(FeaturesPassword, SaltsAndBase64) {
  // SHA-512("seed")[:16], from Python's hashlib.
  const auto s = pw::salt_from(bytes("seed"));
  // Of the 64 digest bytes the first 16 are kept, which makes 32 hex digits.
  EXPECT_EQ(hex({s.begin(), s.end()}), "7cf2e5730cdea22f7c2f6e8fb926ff73");
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    // The arguments are the same on each pass, so the salts can differ only through something
    // new_salt adds itself. The set drops duplicates, and its final size of 20 proves that none
    // came twice.
    auto salt = pw::new_salt("Sheet1", 1);
    ASSERT_TRUE(salt);
    seen.insert(hex({salt->begin(), salt->end()}));
  }
  EXPECT_EQ(seen.size(), 20u);

  EXPECT_EQ(pw::base64_encode({}), "");
  // One, two and three bytes cover the possible endings: two characters and two pads, three and
  // one pad, and four with none.
  EXPECT_EQ(pw::base64_encode(bytes("f")), "Zg==");
  EXPECT_EQ(pw::base64_encode(bytes("fo")), "Zm8=");
  EXPECT_EQ(pw::base64_encode(bytes("foo")), "Zm9v");
  // "Zm9v" gives "foo". After the skipped characters "Yg" is left, with the values 24 and 32: 24 *
  // 4 + 32 / 16 = 98, the letter "b".
  EXPECT_EQ(pw::base64_decode("Zm9v\tYg= ="), bytes("foob"));
  EXPECT_EQ(pw::base64_decode("Zm9vY"), bytes("foo"));  // incomplete group dropped
  EXPECT_EQ(pw::base64_decode(""), bytes(""));
  // A vertical tab isn't among the skipped white space, and "-" isn't in the standard alphabet.
  // Both make the whole text fail instead of being dropped.
  EXPECT_FALSE(pw::base64_decode("Zm9v\x0bYg"));
  EXPECT_FALSE(pw::base64_decode("Zm-v"));
}

TEST(FeaturesPassword, JsonForm) {
  // The kind of hash becomes the single outer key, with the contents as its value: an object for
  // the iterated kind and a bare number for the legacy one.
  const PasswordHash it = PasswordHash::iterated(IteratedHash{"SHA-512", "aGFzaA==", "c2FsdA==", 100000});
  EXPECT_EQ(json::to_text(it, json::Layout::Compact),
            R"({"Iterated":{"algorithm":"SHA-512","hash":"aGFzaA==","salt":"c2FsdA==","spin_count":100000}})");
  EXPECT_EQ(json::to_text(PasswordHash::legacy(52811), json::Layout::Compact), R"({"Legacy":52811})");
  // The array form has no names, so the order algorithm, hash, salt, spin count is part of the
  // format.
  auto arr = json::from_text<PasswordHash>(R"({"Iterated": ["SHA-512", "aGFzaA==", "c2FsdA==", 100000]})");
  ASSERT_TRUE(arr);
  EXPECT_EQ(*arr, it);
  auto extra = json::from_text<PasswordHash>(
      R"({"Iterated": {"algorithm": "x", "hash": "", "salt": "", "spin_count": 0, "other": {"a": 1}}})");
  ASSERT_TRUE(extra) << extra.error().text();

  struct Case {
    const char* text;
    const char* message;
  };
  // The numbers sit just outside their types: 65536 doesn't fit in 16 bits, nor 4294967296 in 32.
  // A bare variant name is refused because both kinds carry a value.
  const Case cases[] = {
      {R"("Legacy")", "invalid type"},
      {R"("Iterated")", "invalid type"},
      {R"({"Sha": 1})", "unknown variant `Sha`"},
      {R"({"Legacy": 65536})", "invalid value"},
      {R"({"Legacy": -1})", "invalid value"},
      {R"({"Iterated": {"algorithm": "x", "hash": "", "spin_count": 0}})", "missing field `salt`"},
      {R"({"Iterated": {"algorithm": "x", "hash": "", "salt": "", "spin_count": 4294967296}})", "invalid value"},
      {R"({"Iterated": 5})", "expected struct variant PasswordHash::Iterated"},
  };
  for (const auto& c : cases) {
    auto v = json::from_text<PasswordHash>(c.text);
    ASSERT_FALSE(v) << c.text;
    EXPECT_NE(v.error().message.find(c.message), std::string::npos) << c.text << " -> " << v.error().message;
  }
}

// The eleven flags without the outer braces, so that a test can put other keys in front and close
// the object itself. With the two password members they make the 13 elements of the array form.
const char* kFlags =
    R"("select_locked": true, "select_unlocked": true, "format_cells": false, "format_columns": true,
       "format_rows": false, "insert_columns": false, "insert_rows": true, "delete_columns": false,
       "delete_rows": false, "sort": true, "autofilter": false)";

TEST(FeaturesProtection, SheetProtectionJson) {
  const std::string flags_only = std::string("{") + kFlags + "}";
  const std::string want =
      R"({"select_locked":true,"select_unlocked":true,"format_cells":false,"format_columns":true,"format_rows":false,)"
      R"("insert_columns":false,"insert_rows":true,"delete_columns":false,"delete_rows":false,"sort":true,)"
      R"("autofilter":false})";
  auto p = json::from_text<SheetProtection>(flags_only);
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_FALSE(p->has_password());
  EXPECT_EQ(json::to_text(*p, json::Layout::Compact), want);
  // Null reads the same as an absent key for both password members, and neither is written back,
  // so both texts give the same output.
  auto nulls = json::from_text<SheetProtection>(std::string(R"({"password": null, "password_hash": null, )") + kFlags + "}");
  ASSERT_TRUE(nulls);
  EXPECT_EQ(*nulls, *p);
  EXPECT_EQ(json::to_text(*nulls, json::Layout::Compact), want);

  // The largest 64-bit value must come through exactly. A reader that went through a signed
  // integer or a double would change it. The older hash alone is enough for has_password.
  auto big = json::from_text<SheetProtection>(std::string(R"({"password_hash": 18446744073709551615, )") + kFlags + "}");
  ASSERT_TRUE(big) << big.error().text();
  EXPECT_EQ(big->password_hash, UINT64_MAX);
  EXPECT_TRUE(big->has_password());
  EXPECT_TRUE(json::to_text(*big, json::Layout::Compact).starts_with(R"({"password_hash":18446744073709551615,"select)"));

  SheetProtection with = *p;
  with.password = PasswordHash::legacy(1);
  EXPECT_TRUE(json::to_text(with, json::Layout::Compact).starts_with(R"({"password":{"Legacy":1},"select)"));
  EXPECT_EQ(*json::from_text<SheetProtection>(json::to_text(with)), with);

  struct Case {
    std::string text;
    const char* message;
  };
  std::string no_autofilter = flags_only;
  // The 21 characters are the comma, the space, the key and its value, so the object stays
  // well-formed and only the missing field can be at fault.
  no_autofilter.replace(no_autofilter.find(R"(, "autofilter": false)"), 21, "");
  // The "sort" row puts the key in front of flags that already hold it. The arrays have 4 and 14
  // elements, one too short and one a single element too long; the 13 accepted after the loop are
  // the exact length.
  const Case cases[] = {
      {no_autofilter, "missing field `autofilter`"},
      {std::string(R"({"password_hash": -5, )") + kFlags + "}", "invalid value"},
      {std::string(R"({"password_hash": 1.5, )") + kFlags + "}", "invalid type"},
      {std::string(R"({"sort": true, )") + kFlags + "}", "duplicate field `sort`"},
      {R"([null, null, true, true])", "invalid length 4, expected struct SheetProtection with 13 elements"},
      {R"([null, null, true, true, true, true, true, true, true, true, true, true, true, true])", "trailing characters"},
      {R"(true)", "expected struct SheetProtection"},
  };
  for (const auto& c : cases) {
    auto v = json::from_text<SheetProtection>(c.text);
    ASSERT_FALSE(v) << c.text;
    EXPECT_NE(v.error().message.find(c.message), std::string::npos) << c.text << " -> " << v.error().message;
  }
  EXPECT_TRUE(json::from_text<SheetProtection>(
      R"([null, null, true, true, true, true, true, true, true, true, true, true, true])"));
}

TEST(FeaturesProtection, EditRanges) {
  // Corners may be given as [row, column] pairs but are written as objects with names. The unknown
  // key "x" is dropped on the way.
  auto e = json::from_text<EditRange>(
      R"({"title": "Inputs", "ranges": [{"start": [1, 1], "end": [3, 2]}, {"start": [10, 0], "end": [10, 0]}], "x": 1})");
  ASSERT_TRUE(e) << e.error().text();
  EXPECT_EQ(json::to_text(*e, json::Layout::Compact),
            R"({"title":"Inputs","ranges":[{"start":{"row":1,"col":1},"end":{"row":3,"col":2}},)"
            R"({"start":{"row":10,"col":0},"end":{"row":10,"col":0}}],"password":null})");
  struct Case {
    quarn_core::CellRef cell;
    bool in;
  };
  // Both corners belong to a range: for rows 1 to 3 and columns 1 to 2, {3, 2} is inside while {4,
  // 2} and {3, 3} are just outside. The second range is the single cell {10, 0}.
  const Case cells[] = {{{1, 1}, true},  {{3, 2}, true},  {{2, 1}, true},  {{4, 2}, false},
                        {{3, 3}, false}, {{0, 1}, false}, {{10, 0}, true}, {{10, 1}, false}};
  for (const auto& c : cells) EXPECT_EQ(e->contains(c.cell), c.in) << c.cell.a1();
  EXPECT_FALSE(EditRange{}.contains({0, 0}));

  // Three elements are enough because the security descriptor may be left off. The password may be
  // null but not absent from the array, so the two elements tried below are refused.
  auto arr = json::from_text<EditRange>(R"(["T", [], {"Legacy": 7}])");
  ASSERT_TRUE(arr) << arr.error().text();
  EXPECT_EQ(arr->password, PasswordHash::legacy(7));
  EXPECT_FALSE(arr->security_descriptor);
  auto sd = json::from_text<EditRange>(R"(["T", [], null, "O:WDG:WDD:A;;CC;;;WD"])");
  ASSERT_TRUE(sd);
  EXPECT_EQ(json::to_text(*sd, json::Layout::Compact),
            R"({"title":"T","ranges":[],"password":null,"security_descriptor":"O:WDG:WDD:A;;CC;;;WD"})");
  auto short_arr = json::from_text<EditRange>(R"(["T", []])");
  ASSERT_FALSE(short_arr);
  EXPECT_NE(short_arr.error().message.find("invalid length 2, expected struct EditRange with 4 elements"),
            std::string::npos);
  // The title is required, unlike the password and the descriptor.
  EXPECT_FALSE(json::from_text<EditRange>(R"({"ranges": []})"));
}

}  // namespace
}  // namespace features_password_test
