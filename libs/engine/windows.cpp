/*
 * Lets several windows share one document whose state holds the view of just one of them at a
 * time. That window is the live one and has no stored view; the others carry a WindowView until
 * enter_window swaps theirs in, after saving the live one's. Opening, hiding, unhiding and closing
 * go through that swap when the current window has to change, and current_ and active_ move along
 * with it. A command may name its target in JSON, which target_from_json parses and target_window
 * resolves to a window id.
 */
#include "engine/windows.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/try.h"
#include "engine/params.h"
#include "engine/session.h"
#include "model/workbook.h"

namespace quarn_engine::windows {

WindowView WindowView::capture(const session::DocState& doc) {
  WindowView v;
  v.selection = doc.selection;
  if (const auto* s = doc.active()) v.sheet_name = s->name;
  v.sheet_selections = doc.sheet_selections;
  v.sheet_index = doc.active_sheet;
  return v;
}

void WindowView::apply(session::DocState& doc) const {
  const auto& wb = *doc.workbook;
  std::uint64_t k = sheet_index;
  const auto* at = sheet_index < wb.sheet_count() ? wb.sheet(static_cast<std::size_t>(sheet_index)) : nullptr;
  // Sheets may have been added, removed or reordered since the capture, so the name decides. A
  // view saved at index 2 on "Data" goes to 3 if a sheet was inserted before it; if no sheet has
  // that name, the old index is kept, held to the last sheet.
  if (!(at && at->name == sheet_name)) {
    for (std::size_t i = 0; i < wb.sheet_count(); ++i)
      if (wb.sheet(i)->name == sheet_name) {
        k = i;
        break;
      }
  }
  const std::uint64_t last = wb.sheet_count() ? wb.sheet_count() - 1 : 0;
  doc.active_sheet = std::min(k, last);
  // The saved selections are written after this call, so they stand whatever it does to the
  // document's selection.
  doc.sync_active_sheet();
  doc.selection = selection;
  doc.sheet_selections = sheet_selections;
}

namespace {
Result<std::optional<std::uint64_t>> id_member(const nlohmann::json& params, const char* key) {
  if (!params::given(params, key)) return std::optional<std::uint64_t>{};
  if (const auto id = params::whole_param(params, key)) return std::optional<std::uint64_t>(*id);
  return std::unexpected(EngineError::message(fmt::format("`{}` must be a window or workbook id number", key)));
}
}  // namespace

Result<std::optional<Target>> target_from_json(const nlohmann::json& params) {
  if (!params.is_object() || params.empty()) return std::optional<Target>{};
  // Both members are read before either is chosen, so a malformed `doc` fails the call even when a
  // good `window` would win.
  auto w = id_member(params, "window");
  QUARN_TRY(w);
  auto d = id_member(params, "doc");
  QUARN_TRY(d);
  if (*w) return std::optional<Target>(TargetWindow{**w});
  if (*d) return std::optional<Target>(TargetDoc{**d});
  return std::optional<Target>{};
}

bool is_window_command(std::string_view id) {
  if (id.starts_with("window.")) return true;
  return id == "view.newWindow" || id == "view.hideWindow" || id == "view.unhideWindow" || id == "view.switchWindows";
}

}  // namespace quarn_engine::windows

namespace quarn_engine::session {

namespace {
// Visible before hidden, then the most recent; the later window wins ties.
template <class Pred>
std::optional<std::uint64_t> best_window(const std::vector<WindowState>& ws, Pred pred) {
  const WindowState* best = nullptr;
  for (const auto& w : ws) {
    if (!pred(w)) continue;
    if (best == nullptr || std::make_pair(!w.hidden, w.last_used) >= std::make_pair(!best->hidden, best->last_used))
      best = &w;
  }
  return best ? std::optional<std::uint64_t>(best->id) : std::nullopt;
}
}  // namespace

WindowState* Documents::window_mut(std::uint64_t id) {
  for (auto& w : windows_)
    if (w.id == id) return &w;
  return nullptr;
}

const WindowState* Documents::window(std::uint64_t id) const {
  for (const auto& w : windows_)
    if (w.id == id) return &w;
  return nullptr;
}

std::optional<std::uint64_t> Documents::most_recent_window() const {
  return best_window(windows_, [](const WindowState&) { return true; });
}

std::optional<std::uint64_t> Documents::doc_window(std::uint64_t doc) const {
  return best_window(windows_, [doc](const WindowState& w) { return w.doc == doc; });
}

void Documents::enter_window(std::uint64_t id, bool stamp) {
  WindowState* w = window_mut(id);
  if (w == nullptr) return;
  if (w->view) {
    if (DocState* d = find(w->doc)) {
      // The outgoing window's view has to be saved before apply overwrites the document's state;
      // afterwards it would get a copy of the incoming view instead.
      for (auto& l : windows_)
        if (l.doc == w->doc && !l.view && l.id != w->id) l.view = WindowView::capture(*d);
      const WindowView v = std::move(*w->view);
      w->view.reset();
      v.apply(*d);
    }
  }
  // Without `stamp` the window becomes current but keeps its old place in the order of recent use.
  if (stamp) {
    if (window_stamp_ < std::numeric_limits<std::uint64_t>::max()) ++window_stamp_;
    w->last_used = window_stamp_;
  }
  current_ = w->id;
  if (auto p = index(w->doc)) active_ = *p;
}

void Documents::enter_most_recent() {
  if (auto next = most_recent_window()) {
    enter_window(*next, true);
  } else {
    current_.reset();
    active_ = 0;
  }
}

Result<std::uint64_t> Documents::new_window() {
  const DocState* d = active_ < docs_.size() ? &docs_[active_] : nullptr;
  if (!current_ || window(*current_) == nullptr || d == nullptr) return std::unexpected(EngineError::no_workbook());
  const std::uint64_t doc = window(*current_)->doc;
  if (DocState* shown = find(doc)) {
    // The live window gets its own copy first, because the window about to open has no stored view
    // and so takes over as the live one. It starts out showing what the document shows now.
    const WindowView v = WindowView::capture(*shown);
    for (auto& l : windows_)
      if (l.doc == doc && !l.view) l.view = v;
  }
  return open_window(doc);
}

// Does not save the view of a window already live on the document; new_window does that before
// calling, or two windows would count as live.
std::uint64_t Documents::open_window(std::uint64_t doc) {
  if (next_window_id_ < std::numeric_limits<std::uint64_t>::max()) ++next_window_id_;
  WindowState w;
  w.id = next_window_id_;
  w.doc = doc;
  windows_.push_back(std::move(w));
  enter_window(next_window_id_, true);
  return next_window_id_;
}

void Documents::hide_window(std::uint64_t id) {
  WindowState* w = window_mut(id);
  if (w == nullptr) return;
  w->hidden = true;
  if (current_ != id) return;
  // When no window is left visible, the hidden one stays current. Otherwise most_recent_window
  // gives a visible one, since it ranks those first.
  const bool any_visible =
      std::any_of(windows_.begin(), windows_.end(), [](const WindowState& x) { return !x.hidden; });
  if (any_visible)
    if (auto next = most_recent_window()) enter_window(*next, true);
}

void Documents::unhide_window(std::uint64_t id) {
  WindowState* w = window_mut(id);
  if (w == nullptr) return;
  w->hidden = false;
  enter_window(id, true);
}

void Session::close_window(std::uint64_t id) {
  const WindowState* w = documents.window(id);
  if (w == nullptr) return;
  // Copied out because the calls below can erase the window that w points to.
  const std::uint64_t doc = w->doc;
  std::size_t count = 0;
  for (const auto& x : documents.windows())
    if (x.doc == doc) ++count;
  if (count > 1) {
    documents.close_shared_window(id);
  } else if (auto p = documents.index(doc)) {
    close_document(*p);
  } else {
    std::erase_if(documents.windows_, [id](const WindowState& x) { return x.id == id; });
  }
}

// The window must exist and share its document with another one, as close_window checks before
// calling.
void Documents::close_shared_window(std::uint64_t id) {
  const WindowState* w = window(id);
  const std::uint64_t doc = w->doc;
  const bool live = !w->view;
  std::erase_if(windows_, [id](const WindowState& x) { return x.id == id; });
  if (live) {
    // The document's state still shows the closed window's view, so the most recently used window
    // left on it becomes live and its own view is applied. This happens even if a window on
    // another document is entered next.
    WindowState* next = nullptr;
    for (auto& x : windows_)
      if (x.doc == doc && (next == nullptr || x.last_used >= next->last_used)) next = &x;
    if (next && next->view) {
      if (DocState* d = find(doc)) {
        const WindowView v = std::move(*next->view);
        next->view.reset();
        v.apply(*d);
      }
    }
  }
  if (current_ == id) enter_most_recent();
}

std::optional<std::string> Documents::window_title(std::uint64_t id) const {
  const WindowState* w = window(id);
  if (w == nullptr) return std::nullopt;
  const auto p = index(w->doc);
  if (!p) return std::nullopt;
  // n counts the document's windows and k is this one's place among them, so the second of two on
  // "Book" is "Book:2". The numbers follow the list order and shift when an earlier window closes.
  std::size_t n = 0, k = 0;
  for (const auto& x : windows_)
    if (x.doc == w->doc) {
      ++n;
      if (x.id == id) k = n;
    }
  const std::string t = docs_[*p].display_title();
  if (n < 2) return t;
  return fmt::format("{}:{}", t, k);
}

nlohmann::json Documents::window_list() const {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& w : windows_) {
    const auto p = index(w.doc);
    if (!p) continue;
    out.push_back(nlohmann::json{{"window", w.id},
                                 {"doc", w.doc},
                                 {"index", *p},
                                 {"title", window_title(w.id).value_or("")},
                                 {"dirty", docs_[*p].dirty()},
                                 {"active", current_ == w.id},
                                 {"hidden", w.hidden}});
  }
  return out;
}

Result<std::uint64_t> Documents::target_window(const std::optional<Target>& target) const {
  if (!target) {
    if (current_ && window(*current_)) return *current_;
    return std::unexpected(EngineError::no_workbook());
  }
  if (const auto* tw = std::get_if<windows::TargetWindow>(&*target)) {
    if (window(tw->id)) return tw->id;
    return std::unexpected(EngineError::message(fmt::format("no open window has id {}", tw->id)));
  }
  const auto& td = std::get<windows::TargetDoc>(*target);
  // A document stands for its best window: a visible one before a hidden one, then the most
  // recent.
  if (auto w = doc_window(td.id)) return *w;
  return std::unexpected(EngineError::message(fmt::format("no open workbook has id {}", td.id)));
}

}  // namespace quarn_engine::session
