#pragma once
// Sheet protection with its permission flags, and allow-edit ranges: the
// cells that stay editable on a protected sheet. Passwords are held only as
// hashes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/addr.h"
#include "core/json.h"
#include "model/features/password.h"

namespace quarn_model::features {

// Present on a sheet exactly while it is protected. A true flag allows the
// action on the protected sheet.
struct SheetProtection {
  std::optional<PasswordHash> password;
  // An older 64-bit hash of the password. Only ever verified: nothing
  // produces one for a new password, and a value read stays as read.
  std::optional<std::uint64_t> password_hash;
  bool select_locked = true;
  bool select_unlocked = true;
  bool format_cells = false;
  bool format_columns = false;
  bool format_rows = false;
  bool insert_columns = false;
  bool insert_rows = false;
  bool delete_columns = false;
  bool delete_rows = false;
  bool sort = false;
  bool autofilter = false;

  // Protected with some password (either form).
  bool has_password() const { return password.has_value() || password_hash.has_value(); }
  // Whether `supplied` is the password `password_hash` was made from;
  // false when there is no such hash.
  bool older_hash_matches(std::string_view supplied) const;
  friend bool operator==(const SheetProtection&, const SheetProtection&) = default;
};

// Rectangles that may be edited while the sheet is protected, optionally
// guarded by their own password.
struct EditRange {
  std::string title;
  std::vector<quarn_core::RangeRef> ranges;  // may overlap, may be empty
  std::optional<PasswordHash> password;
  // Taken over from a file and written back; never interpreted.
  std::optional<std::string> security_descriptor;

  // True when a rectangle holds the cell, bounds included.
  bool contains(quarn_core::CellRef cell) const;
  friend bool operator==(const EditRange&, const EditRange&) = default;
};

}  // namespace quarn_model::features

namespace quarn_model {
using features::EditRange;
using features::SheetProtection;
}  // namespace quarn_model

namespace quarn_core::json {

// `password` and `password_hash` are left out when absent.
template <>
struct Codec<quarn_model::features::SheetProtection> {
  static Result<quarn_model::features::SheetProtection> read(Reader& r);
  static void write(Writer& w, const quarn_model::features::SheetProtection& p);
};
// `password` is always written (null when absent); `security_descriptor`
// only when present.
template <>
struct Codec<quarn_model::features::EditRange> {
  static Result<quarn_model::features::EditRange> read(Reader& r);
  static void write(Writer& w, const quarn_model::features::EditRange& e);
};

}  // namespace quarn_core::json
