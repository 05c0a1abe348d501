#include "engine/io/save.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/date.h"
#include "core/numtext.h"
#include "core/try.h"
#include "core/unicode.h"
#include "core/workers.h"
#include "engine/base/display.h"
#include "engine/page/html.h"
#include "engine/io/os.h"
#include "engine/io/read.h"
#include "engine/io/sandbox.h"
#include "engine/io/system_folders.h"
#include "engine/base/macros.h"
#include "model/b64.h"
#include "model/sheet.h"
#include "xlsx/csv/csv.h"
#include "xlsx/passthrough/rebase.h"
#include "xlsx/passthrough/write.h"
#include "xlsx/ooxml/write.h"

namespace quarn_engine::io {

namespace {

using detail::Fd;
using detail::os_error;
using quarn_core::Value;
using quarn_model::sheet::Sheet;

// The name a message gives a target: its final component when there is one
// and it is valid UTF-8, else the whole path.
std::string shown_name(std::string_view path) {
  if (auto name = final_component(path); name && quarn_core::unicode::valid_utf8(*name)) return std::string(*name);
  return quarn_core::unicode::to_valid_utf8(path);
}

std::uint8_t csv_delimiter_of(const Workbook& workbook) { return workbook.csv_delimiter.value_or(','); }

// ---- the safe write --------------------------------------------------------

// The folder holding a path, for the flush of its entry.
std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The file a save writes: the path itself, or, when it names a symbolic link,
// the file at the end of the link chain (which need not exist yet), so that
// the link stays and its target gets the new content. A relative link is
// read from the folder of the link. The error number of a failure, else 0.
int resolve_links(std::string& path) {
  constexpr int kMaxHops = 40;  // as the system's own limit for a path
  for (int hop = 0; hop <= kMaxHops; ++hop) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return 0;
    std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0) + 1, '\0');
    ssize_t n = 0;
    // The link may grow between the two calls; read until it fits.
    while ((n = ::readlink(path.c_str(), link.data(), link.size())) >= static_cast<ssize_t>(link.size()))
      link.resize(link.size() * 2);
    if (n < 0) return errno;
    link.resize(static_cast<std::size_t>(n));
    if (link.empty()) return ENOENT;
    if (link.front() == '/') {
      path = std::move(link);
    } else {
      const std::string folder = folder_of(path);
      path = (folder == "/" ? folder : folder + "/") + link;
    }
  }
  return ELOOP;
}

// Why a save may not write the file `target` (the path, its links
// followed): a FIFO, a device or a socket there would be replaced
// by the new file, and the system's own folders hold no documents. `path`
// is the target as the caller named it.
std::optional<EngineError> unsafe_target(std::string_view path, const std::string& target) {
  const std::string shown = quarn_core::unicode::to_valid_utf8(path);
  if (detail::in_system_folder(target))
    return EngineError::message(fmt::format("{}: files under /proc, /sys and /dev can't be written", shown));
  struct stat st {};
  // A folder is never replaced by a rename; the system's own message says so.
  if (::lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    return EngineError::message(fmt::format("{}: only regular files can be replaced by a save", shown));
  return std::nullopt;
}

// ---- the temporary file -----------------------------------------------------
//
// Each save writes its own "{target}.{16 hex digits}.sctmp", created new
// with a random name and locked for as long as the save holds it. A save
// only ever removes or renames the file it created, checked by its inode, so
// saves running at once onto one target never take each other's file: the
// last rename wins, and each renames a whole file. What a killed save left
// is removed by a later save of the same target once it is old and no
// process holds its lock.

constexpr std::string_view kTempSuffix = ".sctmp";
constexpr int kTempNameDigits = 16;
// A leftover younger than this may belong to a save that has just created
// it and not yet taken its lock.
constexpr time_t kStaleSeconds = 600;

// The temporary file this call created, beside the target; removed again
// unless kept, and only while the name still leads to it.
struct TempFile {
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
  bool keep = false;
  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (!path.empty() && !keep && ours()) ::unlink(path.c_str());
  }
  // Whether the name still leads to the file this call created.
  bool ours() const {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino;
  }
};

std::string random_hex(int digits) {
  std::uint64_t bits = 0;
  for (std::size_t got = 0; got < sizeof bits;) {
    const ssize_t n = ::getrandom(reinterpret_cast<char*>(&bits) + got, sizeof bits - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      // No entropy source: the process and a clock still tell saves apart,
      // and O_EXCL keeps a clash from taking another save's file.
      bits ^= static_cast<std::uint64_t>(::getpid()) << 32 ^ static_cast<std::uint64_t>(::time(nullptr)) ^
              reinterpret_cast<std::uintptr_t>(&bits);
      break;
    }
  }
  return fmt::format("{:0{}x}", bits, digits);
}

// Whether a folder entry is a temporary file of a save of `file`: the
// file's name, a dot, the random digits and the suffix, or the name and the
// suffix alone (as saves once named it).
bool is_temp_of(std::string_view entry, std::string_view file) {
  if (!entry.starts_with(file) || !entry.ends_with(kTempSuffix)) return false;
  std::string_view middle = entry.substr(file.size(), entry.size() - file.size() - kTempSuffix.size());
  if (middle.empty()) return true;
  if (middle.size() != kTempNameDigits + 1 || middle.front() != '.') return false;
  return middle.substr(1).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Removes the temporary file at `path` when it is a regular file older than
// kStaleSeconds that no save holds locked.
void remove_if_stale(const std::string& path, time_t now) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || now - st.st_mtime < kStaleSeconds) return;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  Fd file(fd);
  struct stat opened {};
  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0 || ::fstat(file.get(), &opened) != 0) return;
  if (opened.st_dev == st.st_dev && opened.st_ino == st.st_ino) ::unlink(path.c_str());
}

// Clears what killed saves of `target` left in its folder.
void remove_stale_temps(const std::string& target) {
  const std::string folder = folder_of(target);
  const auto file = final_component(target);
  if (!file || file->empty()) return;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const time_t now = ::time(nullptr);
  const std::string prefix = folder == "/" ? folder : folder + "/";
  while (const dirent* entry = ::readdir(dir)) {
    if (is_temp_of(entry->d_name, *file)) remove_if_stale(prefix + entry->d_name, now);
  }
  ::closedir(dir);
}

// Creates and locks a new temporary file beside the target; its descriptor,
// or -1 with errno set.
int open_temp(const std::string& target, mode_t mode, TempFile& temp) {
  constexpr int kTries = 16;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    std::string name = fmt::format("{}.{}{}", target, random_hex(kTempNameDigits), kTempSuffix);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      const int err = errno;
      ::unlink(name.c_str());
      ::close(fd);
      errno = err;
      return -1;
    }
    temp.path = std::move(name);
    temp.dev = st.st_dev;
    temp.ino = st.st_ino;
    // Held until the descriptor closes, after the rename; a later save
    // leaves a locked file alone however old it looks.
    (void)::flock(fd, LOCK_EX | LOCK_NB);
    return fd;
  }
  errno = EEXIST;
  return -1;
}

// The failure of a save whose temporary file another program removed or
// replaced before the rename; the target is left as that program left it.
EngineError temp_taken(std::string_view path) {
  return EngineError::message(fmt::format(
      "{}: the temporary file of this save was removed or replaced by another program; the file was not saved",
      quarn_core::unicode::to_valid_utf8(path)));
}

// Every byte written, retrying interrupted and short writes; the error number
// of a failure, else 0.
int write_all(int fd, std::string_view bytes) {
  constexpr std::size_t kChunk = std::size_t{1} << 30;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), std::min(bytes.size(), kChunk));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // a write that accepts nothing will not progress
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int fsync_retry(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// ---- CSV cell texts ---------------------------------------------------------

// The texts of one CSV export, each position's from its value and its
// effective format: as the sheet shows it (a finite number under General
// in full precision), or for the values export with dates and times under
// a date format as ISO 8601, other finite numbers in full precision, texts
// as they are and anything else as General shows it. Every thread keeps
// what it learnt: a format is looked at once, and a number under a format
// other than General is shown once per distinct number (dates repeat).
class CsvTexts final : public quarn_xlsx::csv::ShownTexts {
 public:
  enum class Mode : std::uint8_t { Shown, Values };
  CsvTexts(const Workbook& workbook, Mode mode) : workbook_(workbook), mode_(mode) {}

  void start(std::size_t workers) override { workers_.assign(workers, Worker{}); }

  std::string_view text(const Value& v, quarn_model::style::StyleId style, std::size_t worker) override {
    Worker& w = workers_[worker];
    const Format& f = format_of(w, style);
    if (v.is_text() && (mode_ == Mode::Values || f.plain_text)) return v.as_text();
    if (v.is_number() && std::isfinite(v.as_number())) {
      const double x = v.as_number();
      if (f.general) return w.scratch = quarn_core::numtext::plain_shortest(x);
      const auto bits = std::bit_cast<std::uint64_t>(x);
      // Made at the first such number: most workers of most exports meet none.
      if (w.numbers.empty()) w.numbers.resize(std::size_t{1} << kKnownBits);
      Known& k = w.numbers[(bits * 0x9E3779B97F4A7C15ull + style) >> (64 - kKnownBits)];
      if (!k.used || k.bits != bits || k.style != style) {
        k = Known{bits, style, true, number_text(x, f)};
      }
      return k.text;
    }
    if (mode_ == Mode::Values) return w.scratch = display::value_text_as(workbook_, v, "General");
    return w.scratch = display::value_text_with(workbook_, v, f.format);
  }

 private:
  struct Format {
    quarn_numfmt::NumberFormat format;
    bool general = false;     // the General code, in any case
    bool plain_text = false;  // texts show as they are
  };
  static constexpr unsigned kKnownBits = 11;
  struct Known {
    std::uint64_t bits = 0;
    quarn_model::style::StyleId style = 0;
    bool used = false;
    std::string text;
  };
  // Each thread writes its scratch for every number: apart from the others'.
  struct alignas(quarn_core::workers::kCacheLine) Worker {
    std::vector<std::optional<Format>> formats;  // by style id
    std::vector<Known> numbers;  // by hash of number and style, once one is met
    std::string scratch;
  };

  const Format& format_of(Worker& w, quarn_model::style::StyleId style) const {
    if (style >= w.formats.size()) w.formats.resize(std::size_t{style} + 1);
    std::optional<Format>& f = w.formats[style];
    if (!f) {
      const std::string& code = workbook_.styles.get(style).num_fmt.code();
      f = Format{display::parsed(code), quarn_core::unicode::eq_ignore_ascii_case(code, "General"), false};
      f->plain_text = f->format.text_section() == nullptr;
    }
    return *f;
  }

  // A finite number under a format other than General.
  std::string number_text(double x, const Format& f) const {
    if (mode_ == Mode::Shown) return display::value_text_with(workbook_, Value::number(x), f.format);
    if (const auto shape = f.format.date_shape(x); shape && (shape->has_date || shape->has_time)) {
      if (const auto dt = quarn_core::date::datetime_from_serial(workbook_.date_system, x)) {
        const DateTimeParts parts{dt->year, dt->month, dt->day, dt->hour, dt->minute, dt->second, dt->millisecond};
        return iso(parts, shape->has_date, shape->has_time);
      }
    }
    return quarn_core::numtext::plain_shortest(x);
  }

  const Workbook& workbook_;
  Mode mode_;
  std::vector<Worker> workers_;
};

Result<std::string> sheet_csv(const Workbook& workbook, const Sheet& sheet, std::uint8_t delimiter,
                              CsvTexts::Mode mode) {
  CsvTexts texts(workbook, mode);
  auto out = quarn_xlsx::csv::write_csv_shown(sheet, delimiter, quarn_xlsx::csv::kWriteLimit, 0, texts);
  if (!out) return std::unexpected(EngineError::message(out.error().message()));
  return std::move(*out);
}

// sheet_csv's bytes handed to the sink; how many.
Result<std::uint64_t> sheet_csv_to(const Workbook& workbook, const Sheet& sheet, std::uint8_t delimiter,
                                   CsvTexts::Mode mode, const Sink& sink) {
  CsvTexts texts(workbook, mode);
  auto out = quarn_xlsx::csv::write_csv_shown_to(sheet, delimiter, quarn_xlsx::csv::kWriteLimit, 0, texts, sink);
  if (!out) return std::unexpected(EngineError::message(out.error().message()));
  return *out;
}

// The one-sheet text kinds save their sheet this way; none for the others.
std::optional<Producer> csv_producer(const Workbook& workbook, FileKind kind) {
  if (kind != FileKind::Csv && kind != FileKind::Tsv) return std::nullopt;
  const std::uint8_t delimiter = kind == FileKind::Csv ? csv_delimiter_of(workbook) : std::uint8_t{'\t'};
  return Producer([&workbook, delimiter](const Sink& sink) -> Result<std::uint64_t> {
    const auto index = workbook.active_index();
    const Sheet* s = index ? workbook.sheet(*index) : nullptr;
    if (!s) return 0;
    return sheet_csv_to(workbook, *s, delimiter, CsvTexts::Mode::Shown, sink);
  });
}

// Bytes made whole, then written; how many.
Result<std::uint64_t> write_bytes(std::string_view path, Result<std::string> bytes) {
  QUARN_TRY(bytes);
  if (auto written = write_file(path, *bytes); !written) return std::unexpected(std::move(written.error()));
  return bytes->size();
}

}  // namespace

// ---- encoding ---------------------------------------------------------------

std::string unknown_format(std::string_view path, std::string_view kinds) {
  return fmt::format("{}: unknown file format. Save as {}.", shown_name(path), kinds);
}

Result<std::string> save_bytes(const Workbook& workbook, std::string_view path) {
  const auto kind = FileKind::from_path(path);
  if (!kind)
    return std::unexpected(EngineError::message(
        unknown_format(path, ".xlsx, .csv, .tsv, .json or .html")));
  return save_bytes_as(workbook, path, *kind);
}

Result<std::string> save_bytes_as(const Workbook& workbook, std::string_view path, FileKind kind) {
  switch (kind) {
    case FileKind::Xlsx: {
      auto named = macros::with_names(workbook);
      QUARN_TRY(named);
      const auto file = final_component(path);
      const std::string_view file_name = file && quarn_core::unicode::valid_utf8(*file) ? *file : std::string_view();
      auto bytes = quarn_xlsx::write_xlsx_named(*named ? **named : workbook, quarn_xlsx::XlsxKind::from_path(path),
                                                file_name);
      if (!bytes) return std::unexpected(EngineError::message(bytes.error().message()));
      return std::move(*bytes);
    }
    case FileKind::Xls:
      return std::unexpected(EngineError::message(
          "Legacy 97-2003 workbooks (.xls) can't be saved. Save as .xlsx or another supported export format."));
    case FileKind::Xlsb:
      return std::unexpected(EngineError::message(
          "XLSB workbooks can't be saved. Save as .xlsx or another supported export format."));
    case FileKind::Ods:
      return std::unexpected(EngineError::message(
          "ODS spreadsheets can't be saved. Save as .xlsx or another supported export format."));
    case FileKind::Csv: {
      const auto index = workbook.active_index();
      if (!index) return std::string();
      return csv(workbook, *index, csv_delimiter_of(workbook));
    }
    case FileKind::Tsv: {
      const auto index = workbook.active_index();
      if (!index) return std::string();
      return csv(workbook, *index, '\t');
    }
    case FileKind::Json: return macros::json_bytes(workbook);
    case FileKind::Html: {
      // An index beyond the sheets gives the empty page.
      const auto stored = workbook.active_sheet();
      if (stored >= workbook.sheet_count()) return std::string();
      return to_html(workbook, static_cast<std::size_t>(stored));
    }
  }
  return std::unexpected(EngineError::message("unknown file kind"));
}

Result<std::string> save_file_bytes(const Workbook& workbook, std::string_view path, std::optional<FileKind> kind) {
  std::optional<Workbook> rebased;
  if (const auto folder = source_dir(path)) rebased = quarn_xlsx::rebase::rebase_links(workbook, *folder);
  const Workbook& out = rebased ? *rebased : workbook;
  return kind ? save_bytes_as(out, path, *kind) : save_bytes(out, path);
}

Result<std::uint64_t> save_file(const Workbook& workbook, std::string_view path, std::optional<FileKind> kind) {
  QUARN_TRY(check_target(path));
  if (!kind) kind = FileKind::from_path(path);
  // Delimited text streams to the file; every other kind is made whole by
  // save_file_bytes, which rebases the links itself.
  if (kind && (*kind == FileKind::Csv || *kind == FileKind::Tsv)) {
    std::optional<Workbook> rebased;
    if (const auto folder = source_dir(path)) rebased = quarn_xlsx::rebase::rebase_links(workbook, *folder);
    if (auto produce = csv_producer(rebased ? *rebased : workbook, *kind)) return write_file_with(path, *produce);
  }
  return write_bytes(path, save_file_bytes(workbook, path, kind));
}

std::optional<std::string> vba_project_dropped(std::string_view path, std::optional<FileKind> kind) {
  if (!kind) kind = FileKind::from_path(path);
  if (kind == FileKind::Json) return std::nullopt;
  if (kind == FileKind::Xlsx) {
    const auto flavour = quarn_xlsx::XlsxKind::from_path(path);
    if (flavour == quarn_xlsx::XlsxKind::Xlsm || flavour == quarn_xlsx::XlsxKind::Xltm) return std::nullopt;
  }
  return fmt::format("macros (VBA project) were dropped: {} can't hold them (write .xlsm to keep them)",
                     quarn_core::unicode::to_valid_utf8(path));
}

std::optional<std::string> own_macros_dropped(std::string_view path, std::optional<FileKind> kind) {
  if (!kind) kind = FileKind::from_path(path);
  if (kind == FileKind::Xlsx || kind == FileKind::Json) return std::nullopt;
  return fmt::format("macros were dropped: {} can't hold them (write .xlsx or .json to keep them)",
                     quarn_core::unicode::to_valid_utf8(path));
}

std::vector<std::string> dropped_macros(const Workbook& workbook, std::string_view path,
                                        std::optional<FileKind> kind) {
  std::vector<std::string> out;
  if (workbook.vba_project)
    if (auto w = vba_project_dropped(path, kind)) out.push_back(std::move(*w));
  if (!workbook.macros.empty())
    if (auto w = own_macros_dropped(path, kind)) out.push_back(std::move(*w));
  return out;
}

std::vector<std::string> dropped_chart_sheets(const Workbook& workbook, std::optional<FileKind> kind) {
  std::vector<std::string> out;
  if (kind != FileKind::Xlsx) return out;
  for (const std::string& name : quarn_xlsx::passthrough::write::chart_sheets_dropped(workbook))
    out.push_back(fmt::format(
        "chart sheet {} was dropped: a worksheet has its name, or a sheet its chart draws from is gone",
        quarn_core::unicode::to_valid_utf8(name)));
  return out;
}

std::vector<std::string> one_sheet_losses(const Workbook& workbook, std::string_view path,
                                          std::optional<FileKind> kind, bool pdf) {
  if (!kind) kind = FileKind::from_path(path);
  const bool delimited = kind == FileKind::Csv || kind == FileKind::Tsv;
  std::vector<std::string> out;
  if (!pdf && !delimited && kind != FileKind::Html) return out;
  const std::string shown = quarn_core::unicode::to_valid_utf8(path);
  const std::size_t active = workbook.active_index().value_or(0);
  const Sheet* written = workbook.sheet(active);
  if (workbook.sheet_count() > 1 && written != nullptr) {
    std::string left;
    for (std::size_t i = 0; i < workbook.sheet_count(); ++i)
      if (i != active && workbook.sheet(i) != nullptr)
        left += fmt::format("{}`{}`", left.empty() ? "" : ", ", workbook.sheet(i)->name);
    out.push_back(fmt::format("{} holds one sheet: `{}` was written and {} {} left out", shown, written->name, left,
                              workbook.sheet_count() == 2 ? "was" : "were"));
  }
  if (delimited && written != nullptr) {
    bool formulas = false;
    written->cells.each_code_cell(0, quarn_core::addr::kLastRow, 0, quarn_core::addr::kLastCol,
                                  [&](auto&&...) { formulas = true; });
    if (formulas)
      out.push_back(fmt::format("{} holds text only: formulas are written as the values they show and the cells' "
                                "formatting is dropped",
                                shown));
  }
  return out;
}

Result<std::uint64_t> export_file(const Workbook& workbook, std::string_view path, bool csv_values) {
  QUARN_TRY(check_target(path));
  if (csv_values) {
    return write_file_with(path, [&](const Sink& sink) -> Result<std::uint64_t> {
      const Sheet* s = workbook.active();
      if (!s) return 0;
      return sheet_csv_to(workbook, *s, csv_delimiter_of(workbook), CsvTexts::Mode::Values, sink);
    });
  }
  if (const auto kind = FileKind::from_path(path))
    if (auto produce = csv_producer(workbook, *kind)) return write_file_with(path, *produce);
  return write_bytes(path, save_bytes(workbook, path));
}

// ---- writing ----------------------------------------------------------------

Result<void> check_target(std::string_view path) {
  // Inside the sandbox nothing is looked at: the write refuses by itself.
  if (!script_sandbox_check(path)) return {};
  if (path.empty() || path.find('\0') != std::string_view::npos) return {};
  std::string target(path);
  if (resolve_links(target) != 0) return {};
  if (auto unsafe = unsafe_target(path, target)) return std::unexpected(std::move(*unsafe));
  return {};
}

Result<void> write_file(std::string_view path, std::string_view bytes) {
  auto written = write_file_with(path, [&](const Sink& sink) -> Result<std::uint64_t> {
    sink(bytes);
    return bytes.size();
  });
  QUARN_TRY(written);
  return {};
}

Result<std::uint64_t> write_file_with(std::string_view path, const Producer& produce) {
  QUARN_TRY(check_target(path));
  // A failure before any byte is written gives way to the producer's own
  // error, as when the bytes are made before the file is opened.
  const auto refused = [&](EngineError error) -> Result<std::uint64_t> {
    if (auto made = produce([](std::string_view) {}); !made) return made;
    return std::unexpected(std::move(error));
  };
  if (auto allowed = script_sandbox_check(path); !allowed) return refused(std::move(allowed.error()));
  // A name the system calls could not take as it stands.
  if (path.empty()) return refused(os_error(path, ENOENT));
  if (path.find('\0') != std::string_view::npos) return refused(os_error(path, EINVAL));
  std::string target(path);
  if (int err = resolve_links(target)) return refused(os_error(path, err));
  if (auto unsafe = unsafe_target(path, target)) return refused(std::move(*unsafe));

  // The new file keeps the permission bits of the one it replaces.
  struct stat st {};
  const bool existed = ::stat(target.c_str(), &st) == 0;
  const mode_t mode = existed ? (st.st_mode & 07777) : 0666;

  remove_stale_temps(target);
  TempFile temp;
  const int created = open_temp(target, mode, temp);
  if (created < 0) {
    const int err = errno;
    return refused(os_error(path, err));
  }
  Fd fd(created);
  if (existed) (void)::fchmod(fd.get(), mode);  // creation applied the umask

  // After a failed write the rest is still made, so that an error of the
  // producer wins as it would have; it is no longer written.
  int write_err = 0;
  // The system starts writing each stretch out as the next is made, so that
  // the flush at the end waits for little more than the last one.
  constexpr std::uint64_t kWriteBack = std::uint64_t{8} << 20;
  std::uint64_t written = 0, handed = 0;
  auto made = produce([&](std::string_view piece) {
    if (write_err != 0) return;
    write_err = write_all(fd.get(), piece);
    written += piece.size();
    if (write_err == 0 && written - handed >= kWriteBack) {
      (void)::sync_file_range(fd.get(), static_cast<off_t>(handed), static_cast<off_t>(written - handed),
                              SYNC_FILE_RANGE_WRITE);
      handed = written;
    }
  });
  if (!made) return made;
  if (write_err != 0) return std::unexpected(os_error(path, write_err));
  if (int err = fsync_retry(fd.get())) return std::unexpected(os_error(path, err));
  // Only this save's own file goes over the target; the descriptor, and with
  // it the lock, is kept until it has.
  if (!temp.ours()) return std::unexpected(temp_taken(path));
  if (::rename(temp.path.c_str(), target.c_str()) != 0) {
    const int err = errno;
    return std::unexpected(err == ENOENT ? temp_taken(path) : os_error(path, err));
  }
  temp.keep = true;
  // The bytes were flushed before the rename; the target is the new file.
  (void)fd.close();

  // The new directory entry is flushed too; the content is in place whether
  // or not this succeeds.
  const std::string folder = folder_of(target);
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    Fd dir_fd(dir);
    (void)fsync_retry(dir_fd.get());
  }
  return made;
}

// ---- CSV --------------------------------------------------------------------

Result<std::string> csv(const Workbook& workbook, std::size_t sheet, std::uint8_t delimiter) {
  const Sheet* s = workbook.sheet(sheet);
  if (!s) return std::string();
  return sheet_csv(workbook, *s, delimiter, CsvTexts::Mode::Shown);
}

Result<std::string> csv_values_bytes(const Workbook& workbook) {
  const Sheet* s = workbook.active();
  if (!s) return std::string();
  return sheet_csv(workbook, *s, csv_delimiter_of(workbook), CsvTexts::Mode::Values);
}

// ---- Base64 -----------------------------------------------------------------

std::string base64_encode(std::string_view bytes) { return quarn_model::b64::encode(bytes); }

std::optional<std::string> base64_decode(std::string_view text) {
  // A data URL's header ("data:image/png;base64,") comes off first.
  if (const auto comma = text.find(','); comma != std::string_view::npos && comma >= 5 && text.starts_with("data:"))
    text.remove_prefix(comma + 1);
  auto bytes = quarn_model::b64::decode(text);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace quarn_engine::io
