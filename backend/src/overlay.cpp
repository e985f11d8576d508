#include "talvo_lib/overlay.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "talvo_lib/logging.h"

namespace talvo_lib {
namespace {

constexpr double kOverlayWidthPoints = 200.0;
constexpr double kTopMarginPoints = 32.0;

// Truncates toward zero; values beyond the 32-bit range stop at its limits, NaN becomes 0.
std::int32_t truncate_to_i32(double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

std::int32_t clamp_to_i32(std::int64_t value) {
  if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

// The first display that answers: primary, the window's own, the first of all. A failed or empty
// answer passes on to the next without a log.
std::optional<talvo_shell::Monitor> choose_monitor(talvo_shell::Window& window) {
  if (auto primary = window.primary_monitor(); primary.ok() && *primary) return **primary;
  if (auto current = window.current_monitor(); current.ok() && *current) return **current;
  if (auto all = window.available_monitors(); all.ok() && !all->empty()) return all->front();
  return std::nullopt;
}

}  // namespace

talvo_shell::PhysicalPosition overlay_position(const talvo_shell::Monitor& monitor) {
  const std::int64_t width = truncate_to_i32(monitor.scale_factor * kOverlayWidthPoints);
  // Integer division truncates toward zero: a display 101 pixels wide at scale 1 gives -99 / 2 = -49.
  const std::int64_t x = monitor.x + (static_cast<std::int64_t>(monitor.width) - width) / 2;
  const std::int64_t y =
      static_cast<std::int64_t>(monitor.y) + truncate_to_i32(monitor.scale_factor * kTopMarginPoints);
  return {clamp_to_i32(x), clamp_to_i32(y)};
}

void show_overlay_centered(const std::shared_ptr<talvo_shell::AppHandle>& app) {
  auto window = app->get_window("overlay");
  if (!window) return;
  auto monitor = choose_monitor(*window);

  if (auto shown = window->show(); !shown) TALVO_ERROR("Failed to show overlay: " + shown.error());

  if (!monitor) {
    TALVO_ERROR("No monitor found for overlay positioning");
    return;
  }
  if (auto moved = window->set_position(overlay_position(*monitor)); !moved)
    TALVO_ERROR("Failed to set overlay position: " + moved.error());
}

}  // namespace talvo_lib
