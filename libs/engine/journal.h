#pragma once
// The session's journal: the commands run at the top level in order, each
// as (id, compact JSON text of its parameters with secrets taken out),
// within a count and a byte budget that cut the oldest entries.
//
// An entry whose parameters are surely over the whole budget on their own
// (a large import's rows) keeps what makes its text instead of the text:
// its parameter tree, or a producer beside a lower bound of the text's
// size. The next entry cuts it anyway, so its text is made only when
// something reads the journal first. Every read sees the entries as if
// each had been printed when it came.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quarn_engine::journal {

class Journal {
 public:
  using Entry = std::pair<std::string, std::string>;
  // Makes the compact text of an entry's parameters, secrets taken out.
  using Producer = std::function<std::string()>;

  // Appends an entry (its parameters' secrets taken out) and cuts the
  // oldest ones over the budget.
  void append(std::string id, nlohmann::json params);
  // The same for parameters whose text `produce` makes; `lower_bound` is
  // at most that text's size.
  void append(std::string id, Producer produce, std::uint64_t lower_bound);
  // Keeps the first `length` entries.
  void truncate(std::size_t length);

  // A position in the journal (where a recording of script steps began):
  // it stays on its entry as older entries are cut (at 0 once that entry
  // is gone) and is kept within a truncated journal.
  const std::optional<std::size_t>& mark() const { return mark_; }
  void set_mark(std::optional<std::size_t> at) { mark_ = at; }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const Entry& operator[](std::size_t i) const { return settled()[i]; }
  const Entry& front() const { return settled().front(); }
  const Entry& back() const { return settled().back(); }
  std::vector<Entry>::const_iterator begin() const { return settled().begin(); }
  std::vector<Entry>::const_iterator end() const { return settled().end(); }
  // The size of each entry's compact text as [id, params], and their sum.
  const std::vector<std::uint64_t>& sizes() const;
  std::uint64_t bytes() const;

 private:
  const std::vector<Entry>& settled() const;
  // Keeps the entry alone, its text made when it is read; returns how many
  // were cut.
  std::size_t append_pending(std::string id, Producer produce);
  std::size_t append_text(std::string id, std::string text);
  // Moves the mark back over the `cut` oldest entries.
  void cut_mark(std::size_t cut);

  // The last entry's text and size are made by `pending_` when it holds a
  // producer; reads are const, so the members they settle are mutable.
  mutable std::vector<Entry> entries_;
  mutable std::vector<std::uint64_t> sizes_;
  mutable std::uint64_t bytes_ = 0;
  mutable Producer pending_;
  std::optional<std::size_t> mark_;
};

}  // namespace quarn_engine::journal
