#pragma once
// What kind of document a file name says it is, and the text direction of a
// cell in HTML output. Both are small value types with the operations that
// decide them.

#include <cstdint>
#include <optional>
#include <string_view>

namespace quarn_model::sheet {
class Sheet;
}

namespace quarn_engine::io {

// The kind of a document as the extension of its file name says it.
class FileKind {
 public:
  enum Value : std::uint8_t { Xlsx, Xls, Xlsb, Ods, Csv, Tsv, Json, Html };

  constexpr FileKind(Value v) : v_(v) {}  // NOLINT: used like the enumeration
  constexpr operator Value() const { return v_; }

  // The kind of the final path component's extension: the text after its
  // last "." (a leading "." alone is no extension), ASCII lower-cased.
  // None without a final component, for "..", for an unknown extension or
  // one that is not valid UTF-8.
  static std::optional<FileKind> from_path(std::string_view path);

 private:
  Value v_;
};

// The text direction written on one cell of an HTML table.
class CellDir {
 public:
  enum Value : std::uint8_t { Inherit, Auto, Ltr };

  constexpr CellDir(Value v) : v_(v) {}  // NOLINT: used like the enumeration
  constexpr operator Value() const { return v_; }

  // From the cell's current value and its displayed text: a number is Ltr
  // on a right-to-left sheet (else Inherit); other values are Auto on a
  // right-to-left sheet, and on a left-to-right sheet Auto only when the
  // text holds a right-to-left script character.
  static CellDir of(const quarn_model::sheet::Sheet& sheet, std::uint32_t row, std::uint32_t col,
                    std::string_view text);

 private:
  Value v_;
};

// Path pieces shared by opening, saving and the file commands. The final
// component of a path ("/" separated; none for an empty path or one ending
// in "/"), and its stem: the component up to its last "." (the whole
// component when it has no "." or only a leading one, and for "..").
std::optional<std::string_view> final_component(std::string_view path);
std::optional<std::string_view> file_stem(std::string_view path);
// The final component's extension: the text after its last "."; none
// without a final component, for "..", or when that "." is the
// component's first character or it has none.
std::optional<std::string_view> extension(std::string_view path);

}  // namespace quarn_engine::io
