#pragma once
// The layout cache of an equation shape: the outcome of laying out the
// shape's LaTeX source, kept with a fingerprint and a copy of that source so
// that a source is laid out once and not again until it changes.
//
// The equation engine itself lives in a later component; the cache reaches
// it through the abstract EquationEngine. Until an engine is supplied the
// cache uses unavailable_equation_engine(), whose every layout is an error.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quarn_model::features {

// Sources longer than this are never laid out.
inline constexpr std::size_t kMaxEquationSource = 4096;

// A laid-out equation as the engine builds it. Immutable once built; shared
// between caches (and so between workbook snapshots) by handle.
class MathLayout {
 public:
  virtual ~MathLayout();
  virtual float width() const = 0;
  virtual float height() const = 0;
  virtual float depth() const = 0;
};
using MathLayoutHandle = std::shared_ptr<const MathLayout>;

// An equation error: a message and, when known, the byte offset in the
// source where it arose.
struct MathError {
  std::string message;
  std::optional<std::size_t> pos;

  // The one-based character position of `pos` in `source` (characters
  // counted as code points); none without a position.
  std::optional<std::size_t> char_pos(std::string_view source) const;
  friend bool operator==(const MathError&, const MathError&) = default;
};

// "An equation can be at most 4096 bytes long.", no position; one
// process-wide value made on first use.
const MathError& source_too_long();

// The equation engine's entry point. The same source always gives the same
// outcome; a source longer than kMaxEquationSource gives source_too_long().
class EquationEngine {
 public:
  virtual ~EquationEngine();
  virtual std::expected<MathLayoutHandle, MathError> layout(std::string_view source) const = 0;
};

// The engine used until the equation component supplies one: every source
// that is not too long gives "Equation layout is not available.".
const EquationEngine& unavailable_equation_engine();

// The 64-bit fingerprint of a source: SipHash-1-3 with an all-zero key over
// the UTF-8 bytes followed by one 0xFF byte.
std::uint64_t source_key(std::string_view source);

class EquationCache {
 public:
  using Outcome = std::variant<MathLayoutHandle, MathError>;

  // A hit: exactly one of the two is set; both point into the cache (or at
  // source_too_long()) and stay valid until the cache is next changed.
  struct Hit {
    const MathLayoutHandle* layout = nullptr;
    const MathError* error = nullptr;
  };

  // A new cache holds nothing; reading a shape from JSON gives one.
  EquationCache() = default;

  // A hit for the source's stored outcome, or none when the source changed
  // since. A source longer than kMaxEquationSource is always a hit with
  // source_too_long().
  std::optional<Hit> get(std::string_view source) const;
  // Records an outcome for the source; a long source keeps no copy and has
  // key 0.
  void store(std::string_view source, Outcome outcome);
  // Records a refusal: an error with the message and no position.
  void refuse(std::string_view source, std::string message);
  // Lays the source out unless the cache already holds it (a stored error
  // counts as held); true when it laid out.
  bool refresh(std::string_view source, const EquationEngine& engine = unavailable_equation_engine());

  // Observers, mainly for tests and diagnostics.
  bool has_result() const { return result_.has_value(); }
  std::uint64_t key() const { return key_; }
  std::uint64_t len() const { return len_; }
  bool has_source_copy() const { return source_ != nullptr; }

 private:
  bool holds(std::string_view source) const;

  std::optional<Outcome> result_;
  std::uint64_t key_ = 0;
  std::uint64_t len_ = 0;
  std::shared_ptr<const std::string> source_;
};

}  // namespace quarn_model::features

namespace quarn_model {
using features::EquationCache;
using features::MathError;
using features::MathLayout;
using features::MathLayoutHandle;
}  // namespace quarn_model
