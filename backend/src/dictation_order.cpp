/*
 * Orders the dictations released one after another and gives each an id. RELEASE_ORDER hands each
 * release a numbered Turn, which passes through the stages in order and, at each stage, waits
 * until every lower-numbered turn has left it, so later dictations never overtake earlier ones.
 * DictationIds hands out increasing millisecond ids, and HOTKEY_HOLD records whether the hotkey is
 * held and for which window, so a waiter can block until it is let go.
 */
#include "talvo_lib/dictation_order.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace talvo_lib {

ReleaseOrder RELEASE_ORDER;
HotkeyHold HOTKEY_HOLD;

// ---- ReleaseOrder -------------------------------------------------------------------------------

ReleaseOrder::Turn ReleaseOrder::take() {
  std::lock_guard lock(mutex_);
  return Turn(this, ++taken_);
}

bool ReleaseOrder::wait_all_left(Stage stage, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  const StageTurns& turns = stages_[static_cast<std::size_t>(stage)];
  // True once every turn taken so far has left the stage; false when the deadline passes first.
  return changed_.wait_until(lock, deadline, [&] { return turns.next > taken_; });
}

void ReleaseOrder::wait_for(std::size_t stage, std::uint64_t number) {
  std::unique_lock lock(mutex_);
  // A turn may enter once every lower number has left, since next is the lowest number not yet
  // gone: turn 5 waits until next reaches 5.
  changed_.wait(lock, [&] { return stages_[stage].next >= number; });
}

void ReleaseOrder::leave(std::size_t stage, std::uint64_t number) {
  {
    std::lock_guard lock(mutex_);
    StageTurns& turns = stages_[stage];
    // Out-of-order leave: with next at 2, turn 3 waits in ahead; when 2 leaves, next becomes 3 and
    // the loop takes 3 out, making it 4.
    if (number != turns.next) {
      turns.ahead.insert(number);  // skipped before its turn: counted when the turn comes
      return;
    }
    ++turns.next;
    while (!turns.ahead.empty() && *turns.ahead.begin() == turns.next) {
      turns.ahead.erase(turns.ahead.begin());
      ++turns.next;
    }
  }
  changed_.notify_all();
}

ReleaseOrder::Turn::Turn(Turn&& other) noexcept
    : order_(std::exchange(other.order_, nullptr)), number_(other.number_), left_(other.left_) {}

ReleaseOrder::Turn& ReleaseOrder::Turn::operator=(Turn&& other) noexcept {
  if (this != &other) {
    leave_before(kStages);
    order_ = std::exchange(other.order_, nullptr);
    number_ = other.number_;
    left_ = other.left_;
  }
  return *this;
}

// A turn dropped early still leaves each stage, so it never blocks the turns behind it.
ReleaseOrder::Turn::~Turn() { leave_before(kStages); }

void ReleaseOrder::Turn::leave_before(std::size_t stage) {
  if (!order_) return;
  for (; left_ < stage; ++left_) order_->leave(left_, number_);
}

void ReleaseOrder::Turn::enter(Stage stage) {
  const auto index = static_cast<std::size_t>(stage);
  // Entering a stage already left, or a moved-from turn, does nothing.
  if (!order_ || index < left_) return;
  leave_before(index);
  order_->wait_for(index, number_);
}

// ---- DictationIds -------------------------------------------------------------------------------

std::string DictationIds::next(std::chrono::system_clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (!std::exchange(seeded_, true) && known_) {
    for (const std::string& id : known_()) {
      std::int64_t value = 0;
      const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), value);
      if (error == std::errc() && end == id.data() + id.size()) last_ = std::max(last_, value);
    }
  }
  const std::int64_t millisecond =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // Ids strictly increase: with last_ at 1000 and a clock reading of 990 ms, the id is 1001.
  last_ = std::max(millisecond, last_ + 1);
  return std::to_string(last_);
}

// ---- HotkeyHold ---------------------------------------------------------------------------------

void HotkeyHold::pressed(std::optional<TargetWindow> target) {
  std::lock_guard lock(mutex_);
  held_ = true;
  target_ = target;
}

void HotkeyHold::ended() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  changed_.notify_all();
}

std::optional<TargetWindow> HotkeyHold::target() const {
  std::lock_guard lock(mutex_);
  return target_;
}

bool HotkeyHold::wait_until_free(Clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  // False when the deadline passes with the hotkey still held.
  return changed_.wait_until(lock, deadline, [&] { return !held_; });
}

}  // namespace talvo_lib
