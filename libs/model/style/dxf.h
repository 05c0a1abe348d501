#pragma once
// Which default-valued properties a differential format states explicitly.
// A differential format is held as a full Style whose unstated properties
// keep their default values; these flags tell "stated as the default" apart
// from "not stated".

#include <optional>
#include <string>

#include "model/style/hash.h"

namespace quarn_model::style {

struct DxfStated {
  bool bold = false;       // stated as not bold
  bool italic = false;     // stated as not italic
  bool strike = false;     // stated as not struck through
  bool underline = false;  // stated as no underline
  bool size = false;       // stated as size 11
  bool name = false;       // stated as "Calibri"
  // The font scheme the format names, as written; absent differs from empty.
  std::optional<std::string> scheme;
  bool protection = false;  // stated as locked and not hidden

  friend bool operator==(const DxfStated&, const DxfStated&) = default;
};

std::string debug_repr(const DxfStated& d);

inline void hash_append(Hasher& h, const DxfStated& d) {
  h.add_bool(d.bold);
  h.add_bool(d.italic);
  h.add_bool(d.strike);
  h.add_bool(d.underline);
  h.add_bool(d.size);
  h.add_bool(d.name);
  h.add_bool(d.scheme.has_value());
  if (d.scheme) h.add_text(*d.scheme);
  h.add_bool(d.protection);
}

}  // namespace quarn_model::style
