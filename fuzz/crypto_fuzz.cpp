// Encrypted packages: the encryption streams and their descriptors, and a
// decryption with a password.
#include <string_view>

#include "target.h"
#include "xlsx/container/crypto.h"

QUARN_FUZZ_TARGET(crypto) {
  if (size > 65536) return 0;
  const std::string_view bytes = quarn_fuzz::text(data, size);
  namespace crypto = quarn_xlsx::crypto;
  (void)crypto::check_encryption(bytes);
  (void)crypto::decrypt(bytes, "password");
  // The descriptor readers on their own, as the streams hand them over.
  (void)crypto::scheme(bytes);
  (void)crypto::agile_descriptor(bytes);
  (void)crypto::standard_header(bytes);
  return 0;
}
