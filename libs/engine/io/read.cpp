#include "engine/io/read.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdlib>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "calc/eval/special.h"
#include "core/addr.h"
#include "core/try.h"
#include "core/unicode.h"
#include "engine/base/image.h"
#include "engine/base/macros.h"
#include "engine/base/row_heights.h"
#include "engine/io/os.h"
#include "engine/io/python.h"
#include "engine/io/sandbox.h"
#include "engine/io/system_folders.h"
#include "model/cell.h"
#include "model/document.h"
#include "model/sheet.h"
#include "model/sheet_name.h"
#include "model/store.h"
#include "model/style/style.h"
#include "xlsx/container/crypto.h"
#include "xlsx/container/package.h"
#include "xlsx/csv/csv.h"
#include "xlsx/formats.h"
#include "xlsx/report.h"
#include "xlsx/xls/xls.h"

namespace quarn_engine::io {

namespace uc = quarn_core::unicode;
using quarn_model::sheet::Sheet;
using quarn_xlsx::IoError;
using quarn_xlsx::SniffedKind;

namespace {

// ---- whole files ----------------------------------------------------------

constexpr std::uint64_t kReadLimit = 2'147'483'648;  // 2 GiB; one byte more is refused

// Names in messages are shown as valid UTF-8 whatever bytes they hold, so
// the message can go into any JSON result.
std::string shown(std::string_view name) { return uc::to_valid_utf8(name); }

EngineError too_large() { return EngineError::message("files larger than 2 GB aren't supported"); }

EngineError not_regular(std::string_view path) {
  return EngineError::message(fmt::format("{}: only regular files can be opened", shown(path)));
}

EngineError system_file(std::string_view path) {
  return EngineError::message(fmt::format("{}: files under /proc, /sys and /dev can't be opened", shown(path)));
}

using detail::in_system_folder;
using detail::on_system_view;
using detail::opened_in_system_folder;
using detail::Fd;
using detail::os_error;

// A read buffer in a std::string: the new room is written by read() alone,
// never zeroed first.
struct StringRoom {
  std::string out;
  void reserve(std::size_t n) { out.reserve(n); }
  std::size_t size() const { return out.size(); }
  // Reads up to `want` more bytes; the error number of a failed read, else 0.
  int read_more(int fd, std::size_t want) {
    const std::size_t old = out.size();
    int err = 0;
    out.resize_and_overwrite(old + want, [&](char* p, std::size_t) {
      const ssize_t got = ::read(fd, p + old, want);
      if (got < 0) err = errno;
      return old + static_cast<std::size_t>(got < 0 ? 0 : got);
    });
    return err;
  }
};

// The whole content of the file into `room` (StringRoom, FileBytes), with
// read_file's checks and errors.
template <class Room>
Result<void> read_whole(std::string_view path, std::uint64_t limit, Room& room) {
  if (auto allowed = script_sandbox_check(path); !allowed) return std::unexpected(allowed.error());
  // The path is handed to the system as it is; a NUL inside it would name
  // another file.
  if (path.find('\0') != std::string_view::npos) return std::unexpected(os_error(path, EINVAL));
  const std::string c_path(path);
  if (in_system_folder(c_path)) return std::unexpected(system_file(path));
  // Non-blocking, so that a FIFO or a device never holds up the open. A
  // symbolic link is followed to the file it names, which must be a
  // regular file outside the system's folders.
  const int raw = ::open(c_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (raw < 0) return std::unexpected(os_error(path, errno));
  Fd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error(path, errno));
  if (on_system_view(fd.get()) || opened_in_system_folder(fd.get())) return std::unexpected(system_file(path));
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular(path));

  const std::uint64_t reported = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  // A file that already says it is too large is refused before its bytes
  // are read into memory.
  if (reported > limit) return std::unexpected(too_large());
  const std::uint64_t cap = limit + 1;
  constexpr std::uint64_t kStep = 65536;
  // Room for the reported size and the small read that finds the end, so a
  // file that did not grow is read without moving its bytes.
  room.reserve(static_cast<std::size_t>(std::min(reported + kStep, cap)));
  while (room.size() < cap) {
    const std::uint64_t left = cap - room.size();
    // One read for what the file says it holds, then small steps for what
    // may have been appended since.
    const std::uint64_t expected = reported > room.size() ? reported - room.size() : 0;
    const std::uint64_t want = std::min<std::uint64_t>(left, std::max<std::uint64_t>(expected, kStep));
    const std::size_t old = room.size();
    const int err = room.read_more(fd.get(), static_cast<std::size_t>(want));
    if (err == EINTR) continue;
    if (err != 0) return std::unexpected(os_error(path, err));
    if (room.size() == old) break;
  }
  if (room.size() > limit) return std::unexpected(too_large());
  return {};
}

}  // namespace

namespace detail {

Result<std::string> read_file_limited(std::string_view path, std::uint64_t limit) {
  StringRoom room;
  if (auto read = read_whole(path, limit, room); !read) return std::unexpected(std::move(read.error()));
  return std::move(room.out);
}

}  // namespace detail

// ---- bytes that can be let go ----

FileBytes::FileBytes(FileBytes&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)),
      size_(std::exchange(o.size_, 0)),
      capacity_(std::exchange(o.capacity_, 0)),
      released_(std::exchange(o.released_, 0)) {}

FileBytes& FileBytes::operator=(FileBytes&& o) noexcept {
  FileBytes t(std::move(o));
  std::swap(data_, t.data_);
  std::swap(size_, t.size_);
  std::swap(capacity_, t.capacity_);
  std::swap(released_, t.released_);
  return *this;
}

FileBytes::~FileBytes() {
  if (data_ != nullptr) ::munmap(data_, capacity_);
}

void FileBytes::reserve(std::size_t n) {
  if (n <= capacity_) return;
  // Whole pages; a mapping of its own, so that pages can be handed back.
  // The file's bytes fill it at once: its pages are made in one go rather
  // than one fault at a time as the read reaches them.
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  n = (n + page - 1) / page * page;
  void* p = data_ == nullptr
                ? ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0)
                : ::mremap(data_, capacity_, n, MREMAP_MAYMOVE);
  if (p == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<char*>(p);
  capacity_ = n;
}

int FileBytes::read_more(int fd, std::size_t want) {
  if (size_ + want > capacity_) reserve(std::max(size_ + want, capacity_ * 2));
  const ssize_t got = ::read(fd, data_ + size_, want);
  if (got < 0) return errno;
  size_ += static_cast<std::size_t>(got);
  return 0;
}

void FileBytes::release(std::size_t upto) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t end = std::min(upto, size_) / page * page;
  if (end <= released_) return;
  (void)::madvise(data_ + released_, end - released_, MADV_DONTNEED);
  released_ = end;
}

Result<FileBytes> read_file_bytes(std::string_view path) {
  FileBytes bytes;
  if (auto read = read_whole(path, kReadLimit, bytes); !read) return std::unexpected(std::move(read.error()));
  return bytes;
}

Result<std::string> read_file(std::string_view path) { return detail::read_file_limited(path, kReadLimit); }

namespace {

EngineError message(std::string text) { return EngineError::message(std::move(text)); }

// ---- the readers of the workbook formats ----------------------------------
//
// Which reader opens a kind of file is the format table's (xlsx/formats.h);
// here a reading becomes a workbook with its warnings, or the user's message.

struct FormatRead {
  Workbook workbook;
  std::vector<std::string> warnings;
  bool python_cells = true;  // false when the reader knows there are none
};

// How a failure to read a format begins: a workbook package or a legacy
// workbook is opened, the other formats are imported.
std::string_view failure_lead(SniffedKind kind) {
  return kind == SniffedKind::Xlsx || kind == SniffedKind::Xls ? "We can't open" : "We can't import";
}

bool is_known_function(std::string_view name) { return quarn_calc::eval::special::is_known_function(name); }

constexpr std::uint64_t kPartLimit = quarn_xlsx::package::kPartCap;
constexpr std::uint64_t kMiB = 1'048'576;

std::string oversized_message(std::string_view name, std::string_view part, std::uint64_t size) {
  const std::string size_text = size < kPartLimit + kMiB ? fmt::format("more than {} MB", kPartLimit / kMiB)
                                                        : fmt::format("{} MB", size / kMiB);
  const std::string_view hint =
      part.find("worksheets/") != std::string_view::npos
          ? "To open it, split the data across several sheets, since the limit applies to each part, or save the "
            "sheet as CSV, which keeps only its values."
          : "To open it, save the data as CSV, which keeps only its values.";
  return fmt::format(
      "We can't open '{}': its part {} unpacks to {}, over Quarn's limit of {} MB for one part (a guard against "
      "damaged or malicious files). {}",
      shown(name), part, size_text, kPartLimit / kMiB, hint);
}

// The reading of a row of the format table that has a reader.
Result<FormatRead> read_workbook_format(const quarn_xlsx::Format& f, std::string_view name, std::string_view bytes) {
  auto read = f.read(bytes, is_known_function);
  if (read) return FormatRead{std::move(read->workbook), read->report.warnings(), read->python_cells};
  const IoError& err = read.error();
  // The reader names the part it refused; only the one cap of a part earns
  // the longer explanation, not a caller's smaller limit or the package's.
  if (const auto& part = err.part(); f.kind == SniffedKind::Xlsx && part && part->size > kPartLimit)
    return std::unexpected(message(oversized_message(name, part->name, part->size)));
  return std::unexpected(message(fmt::format("{} '{}': {}", failure_lead(f.kind), shown(name), err.message())));
}

// ---- encrypted packages ---------------------------------------------------

// The user's message for a failed decryption. A wrong password names no
// file, and no message ever carries the password.
EngineError decrypt_message(std::string_view name, const quarn_xlsx::crypto::DecryptError& e) {
  using Kind = quarn_xlsx::crypto::DecryptError::Kind;
  switch (e.kind()) {
    case Kind::WrongPassword:
      return message("The password is incorrect. Check that Caps Lock is off and try again.");
    case Kind::Unsupported:
      return message(fmt::format(
          "'{}' uses {} encryption, which Quarn can't open yet. Remove the password in the program that set it "
          "and try again.",
          shown(name), e.text()));
    case Kind::Damaged:
      break;
  }
  return message(fmt::format("We can't open '{}': the encrypted file is damaged ({}).", shown(name), e.text()));
}

// ---- the JSON workbook document and delimited text -------------------------

// Why a JSON text that does not read as a workbook is none. A list that is
// not one is most often data (records, rows), which a parser's words about
// its expected form would not explain.
EngineError not_a_workbook(std::string_view name, std::string_view bytes, const std::string& why) {
  if (uc::trim(bytes).starts_with('['))
    return message(fmt::format(
        "not a Quarn JSON workbook: a workbook document is a JSON object whose `sheets` list holds the sheets, as "
        "saving a workbook as .json writes it, and '{}' is a list; to import a list of records such as "
        "[{{\"a\":1}},{{\"a\":2}}] into a new sheet, run data.getData {{\"path\": \"{}\"}} in a workbook",
        shown(name), shown(name)));
  return message(fmt::format("not a Quarn JSON workbook: {}", why));
}

Result<FormatRead> read_json_document(std::string_view name, std::string_view bytes) {
  auto read = quarn_model::document::read_workbook(bytes);
  if (!read) return std::unexpected(not_a_workbook(name, bytes, read.error().text()));
  FormatRead out{std::move(*read), {}};
  Workbook& wb = out.workbook;
  // The document holds only the format list.
  wb.styles.rebuild_index();
  if (wb.sheets.empty()) {
    Workbook fresh;
    fresh.macro_entries = std::move(wb.macro_entries);
    wb = std::move(fresh);
  }
  std::uint64_t dropped = 0;
  for (std::size_t i = 0; i < wb.sheet_count(); ++i) {
    Sheet* sheet = wb.sheet_mut(i);
    if (!sheet) continue;
    dropped += sheet->cells.rebuild();
  }
  if (dropped > 0)
    out.warnings.push_back(
        fmt::format("{}: {} cells outside the 1,048,576 \u00d7 16,384 grid were dropped", shown(name), dropped));
  return out;
}

constexpr std::size_t kLongText = 1'048'576;

// What a reading may do with the bytes it has read (see FileBytes).
using Release = std::function<void(std::size_t upto)>;

Result<FormatRead> read_delimited(std::string_view name, std::string_view bytes, bool tab, bool csv_as_text,
                                  const Release& release) {
  quarn_xlsx::csv::CsvOptions options;
  options.date_system = quarn_core::DateSystem::D1900;
  options.parse_values = !csv_as_text;
  options.delimiter = tab ? '\t' : 0;
  options.quote = '"';
  options.release = release;
  auto read = quarn_xlsx::csv::read_csv_with_report(bytes, options);
  // A long text is read on several threads, whose scratch (memos of
  // repeated texts, row buffers) is freed among the cells they made; handed
  // back to the system now, what the next steps need does not come on top
  // of it.
  if (bytes.size() >= kLongText) malloc_trim(0);
  if (!read) return std::unexpected(message(read.error().message()));
  // Fields never become formulas, so no cell holds Python code.
  FormatRead out{std::move(read->workbook), read->report.warnings(), false};
  rename_first_sheet(out.workbook, name);
  // Tab-separated text remembers no delimiter.
  if (tab) out.workbook.csv_delimiter.reset();
  return out;
}

bool has_at(std::string_view b, std::size_t at, std::string_view sig) {
  return b.size() >= at + sig.size() && b.substr(at, sig.size()) == sig;
}

// What bytes that are neither a workbook nor delimited text seem to be, by
// the signatures of common formats; none when they match none. Text
// (`text`) is only taken for a PDF document or an HTML page.
std::optional<std::string_view> foreign_content(std::string_view b, bool text) {
  using namespace std::string_view_literals;
  if (has_at(b, 0, "%PDF-")) return "a PDF document";
  // An HTML page starts with its doctype or root element, after a UTF-8
  // byte-order mark and white space.
  std::string_view head = b.substr(0, 64);
  if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
  while (!head.empty() && (head.front() == ' ' || (head.front() >= '\t' && head.front() <= '\r')))
    head.remove_prefix(1);
  const std::string lower = uc::ascii_lower(head);
  if (lower.starts_with("<!doctype html") || lower.starts_with("<html")) return "an HTML page";
  if (text) return std::nullopt;
  static constexpr std::pair<std::string_view, std::string_view> kArchives[] = {
      {"\x1F\x8B"sv, "a gzip archive"},           {"BZh"sv, "a bzip2 archive"},
      {"\xFD" "7zXZ\0"sv, "an xz archive"},       {"7z\xBC\xAF\x27\x1C"sv, "a 7z archive"},
      {"Rar!\x1A\x07"sv, "a RAR archive"},        {"\x28\xB5\x2F\xFD"sv, "a Zstandard archive"},
  };
  for (const auto& [sig, what] : kArchives)
    if (has_at(b, 0, sig)) return what;
  if (has_at(b, 257, "ustar")) return "a tar archive";
  const auto* data = reinterpret_cast<const std::uint8_t*>(b.data());
  switch (image::sniff(std::span(data, b.size()))) {
    case image::Format::Png: return "a PNG image";
    case image::Format::Jpeg: return "a JPEG image";
    case image::Format::Other: return "an image";
    case image::Format::Unknown: break;
  }
  return std::nullopt;
}

Result<FormatRead> refused_as(std::string_view name, std::string_view what) {
  return std::unexpected(message(
      fmt::format("We can't open '{}': it seems to be {}, not a workbook or delimited text.", shown(name), what)));
}

// The workbook format a file's name asks for where its bytes did not say
// which (`text`: they are character data, which a workbook package's name
// does not make one); none for other names. A legacy workbook is always a
// compound file, so its name asks for nothing.
std::optional<SniffedKind> named_format(std::optional<FileKind> kind, bool text) {
  if (kind == FileKind::Xlsb) return SniffedKind::Xlsb;
  if (kind == FileKind::Ods) return SniffedKind::Ods;
  if (kind == FileKind::Xlsx && !text) return SniffedKind::Xlsx;
  return std::nullopt;
}

// The reading by content first, then by the name's kind.
Result<FormatRead> read_plain(std::string_view name, std::string_view bytes, SniffedKind content, bool csv_as_text,
                              const Release& release) {
  if (const quarn_xlsx::Format* f = quarn_xlsx::format_of(content); f && f->read)
    return read_workbook_format(*f, name, bytes);
  if (content == SniffedKind::OtherCompound)
    return std::unexpected(message(fmt::format(
        "'{}' is a legacy binary file but not a spreadsheet workbook (no workbook stream). Quarn can't open it.",
        shown(name))));
  if (content == SniffedKind::OldXls)
    return std::unexpected(message(fmt::format(
        "'{}' is a BIFF{} file, a legacy binary format older than BIFF5, which Quarn can't open. Save it as .xlsx "
        "or as a BIFF8 .xls in a program that reads it, then try again.",
        shown(name), quarn_xlsx::xls::old_biff_version(bytes).value_or(4))));
  // Text, or bytes of no kind the table knows (an encrypted package is
  // decrypted before it gets here).
  const bool text = content == SniffedKind::Text;
  if (auto what = foreign_content(bytes, text)) return refused_as(name, *what);
  const auto kind = FileKind::from_path(name);
  if (kind == FileKind::Json) return read_json_document(name, bytes);
  if (const auto named = named_format(kind, text))
    return read_workbook_format(*quarn_xlsx::format_of(*named), name, bytes);
  // The delimited reader takes any bytes; only text (empty bytes are an
  // empty text) is read as text.
  if (!text && !bytes.empty())
    return refused_as(name, "binary data (it holds NUL bytes or other control characters)");
  return read_delimited(name, bytes, kind == FileKind::Tsv, csv_as_text, release);
}

template <class V>
void append(std::vector<std::string>& to, V&& from) {
  for (auto& s : from) to.push_back(std::move(s));
}

// Bytes that are not an encrypted package, sniffed as `content`: read by
// content, then by the name's kind; then macros are loaded and Python cells
// adopted.
Result<Opened> open_plain(std::string_view name, std::string_view bytes, SniffedKind content, bool csv_as_text,
                          const Release& release = {}) {
  auto read = read_plain(name, bytes, content, csv_as_text, release);
  QUARN_TRY(read);
  Opened out{std::move(read->workbook), std::move(read->warnings), content};
  append(out.warnings, macros::load(out.workbook));
  // Both passes walk every cell; a workbook known to hold no Python cell
  // gives them nothing to do.
  if (read->python_cells) {
    append(out.warnings, adopt_python(out.workbook));
    append(out.warnings, enforce_python_limits(out.workbook));
  }
  return out;
}

Result<Opened> open_releasing(std::string_view name, std::string_view bytes, std::optional<std::string_view> password,
                              bool csv_as_text, const Release& release) {
  const SniffedKind content = quarn_xlsx::sniff(bytes);
  if (content != SniffedKind::Encrypted) {
    // A password given with a file that is not encrypted is ignored.
    auto opened = open_plain(name, bytes, content, csv_as_text, release);
    if (!opened) return opened;
    fit_imported_rows(opened->workbook);
    return opened;
  }
  if (!password) {
    if (auto failure = quarn_xlsx::crypto::check_encryption(bytes))
      return std::unexpected(decrypt_message(name, *failure));
  }
  // Without a password, a package encrypted only to be write-protected
  // opens with the format's default; any other asks for its password.
  auto plain = quarn_xlsx::crypto::decrypt(bytes, password.value_or(quarn_xlsx::crypto::kWriteProtectionPassword));
  if (!plain && !password && plain.error().kind() == quarn_xlsx::crypto::DecryptError::Kind::WrongPassword) {
    return std::unexpected(
        message(fmt::format("'{}' is password-protected. {}", shown(name), kEnterPassword)));
  }
  if (!plain) return std::unexpected(decrypt_message(name, plain.error()));
  const SniffedKind inner = quarn_xlsx::sniff(*plain);
  if (inner == SniffedKind::Encrypted) {
    return std::unexpected(message(fmt::format(
        "We can't open '{}': the encrypted file is damaged (it holds another encrypted file).", shown(name))));
  }
  auto opened = open_plain(name, *plain, inner, csv_as_text);
  // The decrypted bytes go as soon as the workbook stands.
  std::string().swap(*plain);
  if (!opened) return opened;
  opened->content = SniffedKind::Encrypted;
  fit_imported_rows(opened->workbook);
  opened->warnings.insert(opened->warnings.begin(), std::string(password ? kPasswordWarning : kWriteProtectedWarning));
  return opened;
}

}  // namespace

Result<Opened> open_bytes_with(std::string_view name, std::string_view bytes, std::optional<std::string_view> password,
                               bool csv_as_text) {
  return open_releasing(name, bytes, password, csv_as_text, {});
}

Result<Opened> open_file_bytes_with(std::string_view name, FileBytes& bytes, std::optional<std::string_view> password,
                                    bool csv_as_text) {
  return open_releasing(name, bytes.view(), password, csv_as_text, [&bytes](std::size_t upto) { bytes.release(upto); });
}

Result<Opened> open_bytes(std::string_view name, std::string_view bytes) {
  return open_bytes_with(name, bytes, std::nullopt, false);
}

namespace {

// The rows of a sheet holding a cell whose format can make a row taller.
// Fitting any other row keeps the size it has, so only these need it.
std::vector<std::uint32_t> rows_to_fit(const Workbook& workbook, const Sheet& sheet) {
  const auto& styles = workbook.styles;
  // Each format is asked once: -1 not yet, else whether it sizes rows.
  std::vector<std::int8_t> sizing(styles.size() + 1, -1);
  auto sizes = [&](quarn_model::style::StyleId id) {
    if (id >= sizing.size()) return row_heights::sizes_row(styles.get(id));
    if (sizing[id] < 0) sizing[id] = row_heights::sizes_row(styles.get(id)) ? 1 : 0;
    return sizing[id] == 1;
  };
  std::vector<std::uint32_t> rows;
  sheet.cells.each_row(0, quarn_core::addr::kLastRow, [&](const quarn_model::BandRow& row) {
    if (std::ranges::any_of(row.cells, [&](const quarn_model::Cell& c) { return sizes(c.style); }))
      rows.push_back(row.row);
  });
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

}  // namespace

void fit_imported_rows(Workbook& workbook) {
  // Fitting keeps an imported size that it would only drop, so a workbook
  // whose formats cannot size a row has nothing to fit.
  if (!row_heights::any_row_sizing_format(workbook)) return;
  for (std::size_t si = 0; si < workbook.sheet_count(); ++si) {
    const Sheet* read = workbook.sheet(si);
    if (!read) continue;
    // The rows fitting sized otherwise than the file did, so that a save
    // writes the file's heights while they hold what fitting gave them.
    std::vector<quarn_model::sheet::KeptRowHeight> refitted;
    for (std::uint32_t row : rows_to_fit(workbook, *read)) {
      std::optional<float> before;
      if (const Sheet* sheet = workbook.sheet(si)) {
        if (const auto* info = sheet->rows.find(row)) before = info->size;
      }
      row_heights::auto_row_height(workbook, si, row);
      const Sheet* sheet = workbook.sheet(si);
      std::optional<float> after;
      if (const auto* info = sheet->rows.find(row)) after = info->size;
      // Fitting may raise an imported row but never lowers it by more than
      // half a pixel.
      if (before && (!after || static_cast<double>(*before) > static_cast<double>(*after) + 0.5)) {
        workbook.sheet_mut(si)->rows.update(row, [&](quarn_model::LineInfo& info) { info.size = before; });
        after = before;
      }
      if (after != before) refitted.push_back({row, before, after});
    }
    if (!refitted.empty())
      workbook.sheet_mut(si)->kept_row_heights =
          std::make_shared<const std::vector<quarn_model::sheet::KeptRowHeight>>(std::move(refitted));
  }
}

void rename_first_sheet(Workbook& workbook, std::string_view name) {
  std::string stem = "Sheet1";
  if (auto s = file_stem(name); s && uc::valid_utf8(*s)) stem = std::string(*s);
  std::string kept = quarn_model::sheet_name::kept_chars(stem);
  const std::size_t first = kept.find_first_not_of('\'');
  if (first == std::string::npos) return;
  const std::size_t last = kept.find_last_not_of('\'');
  kept = kept.substr(first, last - first + 1);
  if (quarn_model::sheet_name::reserved(kept)) return;
  if (Sheet* first_sheet = workbook.sheet_mut(0)) first_sheet->name = std::move(kept);
}

namespace {

std::optional<std::filesystem::path> absolute_path(std::string_view path) {
  if (path.empty()) return std::nullopt;
  std::error_code ec;
  auto p = std::filesystem::absolute(std::filesystem::path(path), ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

}  // namespace

std::optional<std::string> source_path(std::string_view path) {
  auto p = absolute_path(path);
  if (!p) return std::nullopt;
  return p->string();
}

std::optional<std::string> source_dir(std::string_view path) {
  auto abs = absolute_path(path);
  if (!abs) return std::nullopt;
  std::filesystem::path& p = *abs;
  // A trailing separator names the folder itself, whose parent is wanted.
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  if (!p.has_relative_path()) return std::nullopt;  // the root has no parent
  return p.parent_path().string();
}

}  // namespace quarn_engine::io
