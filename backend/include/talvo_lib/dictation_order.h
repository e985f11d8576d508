// What keeps dictations apart when several are under way at once: each goes through the stages of
// its processing in the order of the releases (ReleaseOrder), gets an id of its own (DictationIds),
// and pastes only while no hotkey hold is under way (HotkeyHold), into the window that was in front
// at its own press.
//
//   // main thread, at an accepted release:
//   auto turn = RELEASE_ORDER.take();
//   // its processing thread:
//   turn.enter(ReleaseOrder::Stage::Transcription);   // waits for the earlier dictations to leave it
//   ...
//   turn.enter(ReleaseOrder::Stage::Delivery);        // leaves the stages before it, then waits
//   // the turn's end lets the later ones on, however the dictation ended
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "talvo_lib/target_app.h"

namespace talvo_lib {

// Turns in the order of the accepted releases, one set per stage: a dictation enters a stage only
// after every earlier dictation has left it or skipped it, so results, ids and deliveries follow
// the order in which the dictations were spoken. Thread safe.
class ReleaseOrder {
 public:
  // KeepRecording: the recording's write to disk, apart from Stop so that a press waits for no disk.
  enum class Stage { Stop, KeepRecording, Transcription, Rewrite, Delivery };
  static constexpr std::size_t kStages = 5;

  // One dictation's place in the order. Movable; a default-made turn is out of any order and never
  // waits (a dictation run on its own).
  class Turn {
   public:
    Turn() = default;
    Turn(Turn&& other) noexcept;
    Turn& operator=(Turn&& other) noexcept;
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    // Leaves every stage not yet left: a dictation that failed or was cut short holds up no one.
    ~Turn();

    // Leaves (or skips) the stages before `stage`, then waits until every earlier dictation has
    // left `stage`. Stages are entered in their order; entering one twice changes nothing.
    void enter(Stage stage);

   private:
    friend class ReleaseOrder;
    Turn(ReleaseOrder* order, std::uint64_t number) : order_(order), number_(number) {}
    void leave_before(std::size_t stage);

    ReleaseOrder* order_ = nullptr;
    std::uint64_t number_ = 0;
    std::size_t left_ = 0;  // the stages before this one have been left
  };

  // The next place, for an accepted release. Main thread (releases come in their order there).
  Turn take();

  // Waits until every dictation that took its place so far has left `stage`, or `deadline`
  // passed; true when they have.
  bool wait_all_left(Stage stage, std::chrono::steady_clock::time_point deadline);

 private:
  void wait_for(std::size_t stage, std::uint64_t number);
  void leave(std::size_t stage, std::uint64_t number);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t taken_ = 0;
  struct StageTurns {
    std::uint64_t next = 1;          // the dictation whose turn it is
    std::set<std::uint64_t> ahead;   // later ones that left (skipped) it before their turn came
  };
  std::array<StageTurns, kStages> stages_;
};
extern ReleaseOrder RELEASE_ORDER;

// Ids of finished dictations: the wall-clock millisecond of the result as decimal text, strictly
// increasing within the run and above every id known at the first use (the history's and the
// unsaved dictations': one id names one dictation for good). Thread safe.
class DictationIds {
 public:
  using Known = std::function<std::vector<std::string>()>;
  // `known` answers the ids given out before this run; asked once, at the first next().
  explicit DictationIds(Known known = {}) : known_(std::move(known)) {}

  // The id for a result built at `now`: its millisecond, or one above the last id when that is not
  // above it already.
  std::string next(std::chrono::system_clock::time_point now);

 private:
  std::mutex mutex_;
  Known known_;
  bool seeded_ = false;
  std::int64_t last_ = 0;
};
// Seeded from the history file and the unsaved dictations.
extern DictationIds DICTATION_IDS;

// The hotkey's hold as the press and release handlers see it: whether the hotkey is down, and the
// window that was in front at the latest press. A paste that falls due while the hotkey is
// held would reach its window with the hotkey's modifiers down and pull the focus away in the middle
// of the next dictation, so it waits for the hold to end. The handlers write on the main thread;
// the processing threads wait. Thread safe.
class HotkeyHold {
 public:
  using Clock = std::chrono::steady_clock;

  // A press that was taken (whether or not its recording started), with what it captured.
  void pressed(std::optional<TargetWindow> target);
  // The hotkey was let go, or its hold ended without a release (a new hotkey, a quit).
  void ended();
  // The window in front at the latest press: the target of the dictation its release starts.
  std::optional<TargetWindow> target() const;

  // Waits until no hold is under way or `deadline` passed; true when none is.
  bool wait_until_free(Clock::time_point deadline) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool held_ = false;
  std::optional<TargetWindow> target_;
};
extern HotkeyHold HOTKEY_HOLD;

}  // namespace talvo_lib
