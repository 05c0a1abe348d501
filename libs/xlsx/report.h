#pragma once
// What a file reader hands back besides the workbook: the warnings of one
// import, and the error that refuses a file.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn_xlsx {

// The warnings of one import: distinct sentences in the order first added.
class ReadReport {
 public:
  static constexpr std::size_t kMaxWarnings = 1000;

  // Appends the sentence unless it is already there or the report is full.
  void warn(std::string_view sentence);
  void warn(std::string&& sentence);
  // Puts a sentence first (an import summary), even when the report is full.
  void warn_front(std::string sentence);
  // Rewords the warning at `at` (a position this report gave out), as when
  // more objects turn out to share what it says.
  void reword(std::size_t at, std::string sentence);

  const std::vector<std::string>& warnings() const { return warnings_; }
  bool empty() const { return warnings_.empty(); }
  std::size_t size() const { return warnings_.size(); }

 private:
  bool accepts(std::string_view sentence) const;
  std::vector<std::string> warnings_;
};

// The error of the file-format layer.
class IoError {
 public:
  enum class Kind { Zip, Xml, Invalid, TooLarge };

  // The part a too-large error is about, so that whoever shows the error
  // can name it without opening the package again.
  struct Part {
    std::string name;  // as the reader asked for it
    // What it declared, or one byte past its cap when it inflated past it.
    std::uint64_t size = 0;
  };

  IoError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  static IoError zip(std::string detail) { return {Kind::Zip, std::move(detail)}; }
  static IoError xml(std::string detail) { return {Kind::Xml, std::move(detail)}; }
  static IoError invalid(std::string detail) { return {Kind::Invalid, std::move(detail)}; }
  static IoError too_large(std::string detail) { return {Kind::TooLarge, std::move(detail)}; }
  static IoError part_too_large(Part part, std::string detail) {
    IoError e(Kind::TooLarge, std::move(detail));
    e.part_ = std::move(part);
    return e;
  }

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  // The part over its cap, for a too-large error that is about one.
  const std::optional<Part>& part() const { return part_; }
  // The user's message: "the file is too large: ..." and so on.
  std::string message() const;

  // Errors that read the same are equal, whatever part they carry.
  friend bool operator==(const IoError& a, const IoError& b) { return a.kind_ == b.kind_ && a.detail_ == b.detail_; }

 private:
  Kind kind_;
  std::string detail_;
  std::optional<Part> part_;
};

}  // namespace quarn_xlsx
