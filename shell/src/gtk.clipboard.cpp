// The desktop clipboard through GTK. Every call runs on the main thread (waiting for it when made
// from another thread), because GTK is not thread safe. Once the display is gone the main loop runs
// no more: a call answers an error at once instead of waiting for it forever.
//
// The text is offered, not copied: another program gets it only when it asks (GTK calls
// provide_text then), so the clipboard counts those requests for whoever waits for a paste to be
// taken.
#include <algorithm>
#include <chrono>
#include <memory>

#include "gtk.app.h"

namespace talvo_shell::gtk {

namespace {

// How often a wait for a read looks whether the display is gone.
constexpr auto kDisplayCheckInterval = std::chrono::milliseconds(50);

class GtkTextClipboard : public Clipboard {
 public:
  explicit GtkTextClipboard(const std::atomic<bool>& display_gone) : display_gone_(display_gone) {}

  talvo::Status write_text(const std::string& text) override {
    if (display_gone_) return talvo::err(kDisplayGone);
    // The text is copied: a caller that stopped waiting (the display is gone) may have let it go.
    return run_on_main<talvo::Status>([this, text]() -> talvo::Status {
      GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      if (!clipboard) return talvo::err("No clipboard on this display");
      auto* offer = new Offer{state_, text, 0};
      {
        std::lock_guard lock(state_->mutex);
        offer->write = ++state_->writes;  // before the old offer is cleared: its clearing is no take-over
      }
      GtkTargetList* list = gtk_target_list_new(nullptr, 0);
      gtk_target_list_add_text_targets(list, 0);
      int count = 0;
      GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
      gtk_target_list_unref(list);
      const bool owned = gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(count), &provide_text,
                                                     &clear_offer, offer);
      gtk_target_table_free(targets, count);
      if (!owned) {
        delete offer;
        return talvo::err("Cannot take the clipboard over");
      }
      // A clipboard manager keeps a copy for after this process ends; its read is no paste.
      gtk_clipboard_set_can_store(clipboard, nullptr, 0);
      state_->storing = true;
      gtk_clipboard_store(clipboard);
      state_->storing = false;
      return {};
    });
  }

  talvo::Result<std::string> read_text() override {
    if (display_gone_) return talvo::err(kDisplayGone);
    return run_on_main<talvo::Result<std::string>>([this]() -> talvo::Result<std::string> {
      GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      if (!clipboard) return talvo::err("No clipboard on this display");
      state_->own_read = true;  // GTK serves this process's own read from the offer directly
      gchar* text = gtk_clipboard_wait_for_text(clipboard);
      state_->own_read = false;
      if (!text) return talvo::err("The clipboard holds no text");
      std::string result(text);
      g_free(text);
      return result;
    });
  }

  std::uint64_t reads() override {
    std::lock_guard lock(state_->mutex);
    return state_->reads;
  }

  ReadWait wait_for_read_after(std::uint64_t count, std::chrono::steady_clock::time_point deadline) override {
    std::unique_lock lock(state_->mutex);
    while (true) {
      if (state_->reads > count) return ReadWait::kRead;
      if (state_->taken_over == state_->writes) return ReadWait::kTakenOver;
      if (display_gone_) return ReadWait::kDisplayGone;
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return ReadWait::kTimedOut;
      state_->changed.wait_until(lock, std::min(deadline, now + kDisplayCheckInterval));
    }
  }

 private:
  // The counts, shared with the offers that GTK may still hold when this clipboard is gone.
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t reads = 0;
    std::uint64_t writes = 0;
    std::uint64_t taken_over = 0;  // the write whose offer another program ended; 0: none
    bool storing = false;          // main thread
    bool own_read = false;         // main thread
  };

  // One write's text, owned by GTK until clear_offer.
  struct Offer {
    std::shared_ptr<State> state;
    std::string text;
    std::uint64_t write;
  };

  // Main thread: another program (or this one) asks for the text.
  static void provide_text(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
    auto* offer = static_cast<Offer*>(data);
    gtk_selection_data_set_text(selection, offer->text.data(), static_cast<gint>(offer->text.size()));
    State& state = *offer->state;
    if (state.storing || state.own_read) return;
    {
      std::lock_guard lock(state.mutex);
      ++state.reads;
    }
    state.changed.notify_all();
  }

  // Main thread: the offer ends, replaced by a later write or taken over by another program.
  static void clear_offer(GtkClipboard*, gpointer data) {
    auto* offer = static_cast<Offer*>(data);
    State& state = *offer->state;
    {
      std::lock_guard lock(state.mutex);
      if (offer->write == state.writes) state.taken_over = offer->write;
    }
    state.changed.notify_all();
    delete offer;
  }

  const std::atomic<bool>& display_gone_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace

std::unique_ptr<Clipboard> make_gtk_clipboard(const std::atomic<bool>& display_gone) {
  return std::make_unique<GtkTextClipboard>(display_gone);
}

}  // namespace talvo_shell::gtk
