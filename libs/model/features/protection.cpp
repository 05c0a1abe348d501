/*
 * Answers two questions about a protected sheet, whether a supplied password fits the older stored
 * hash and whether a cell lies in an editable range, and maps both records to JSON. The checks
 * only read their own record; combining them with the permission flags is left to the caller. Each
 * codec uses one field table for reading and writing.
 */
#include "model/features/protection.h"

#include <algorithm>
#include <tuple>

#include "core/core_json.h"
#include "core/hash.h"

namespace quarn_model::features {

namespace {

// Older documents stored a sheet password as this 64-bit FNV-1a of its
// UTF-8 bytes, started from the program's own basis.
constexpr std::uint64_t kOlderHashBasis = 0x51f1'5eed'c0de'2d1bULL;

// The basis is part of the stored format: with another one, hashes already in documents would no
// longer match.
std::uint64_t older_hash(std::string_view password) { return quarn_core::hash::fnv1a64(password, kOlderHashBasis); }

}  // namespace

// The presence test comes first because the optional may be empty when dereferenced. False does
// not mean the sheet has no password, since one may be held in `password` instead.
bool SheetProtection::older_hash_matches(std::string_view supplied) const {
  return password_hash && older_hash(supplied) == *password_hash;
}

// Stops at the first rectangle that holds the cell, so overlaps do no harm, and an empty list
// gives false.
bool EditRange::contains(quarn_core::CellRef cell) const {
  return std::any_of(ranges.begin(), ranges.end(), [&](const quarn_core::RangeRef& r) { return r.contains(cell); });
}

}  // namespace quarn_model::features

namespace quarn_core::json {

namespace {
using quarn_model::features::EditRange;
using quarn_model::features::SheetProtection;
using SP = SheetProtection;

// A true skip_if result drops the key, so a sheet without a password writes neither hash. The
// flags have no such condition and are written even when false.
constexpr auto kProtectionFields = std::make_tuple(
    field("password", &SP::password).skip_if(+[](const SP& p) { return !p.password; }),
    field("password_hash", &SP::password_hash).skip_if(+[](const SP& p) { return !p.password_hash; }),
    field("select_locked", &SP::select_locked), field("select_unlocked", &SP::select_unlocked),
    field("format_cells", &SP::format_cells), field("format_columns", &SP::format_columns),
    field("format_rows", &SP::format_rows), field("insert_columns", &SP::insert_columns),
    field("insert_rows", &SP::insert_rows), field("delete_columns", &SP::delete_columns),
    field("delete_rows", &SP::delete_rows), field("sort", &SP::sort), field("autofilter", &SP::autofilter));

constexpr auto kEditRangeFields = std::make_tuple(
    field("title", &EditRange::title), field("ranges", &EditRange::ranges), field("password", &EditRange::password),
    field("security_descriptor", &EditRange::security_descriptor)
        .defaulted()
        .skip_if(+[](const EditRange& e) { return !e.security_descriptor; }));
}  // namespace

Result<SheetProtection> Codec<SheetProtection>::read(Reader& r) {
  return read_record<SheetProtection>(r, "SheetProtection", kProtectionFields);
}
void Codec<SheetProtection>::write(Writer& w, const SheetProtection& p) { write_record(w, p, kProtectionFields); }
Result<EditRange> Codec<EditRange>::read(Reader& r) { return read_record<EditRange>(r, "EditRange", kEditRangeFields); }
void Codec<EditRange>::write(Writer& w, const EditRange& e) { write_record(w, e, kEditRangeFields); }

}  // namespace quarn_core::json
