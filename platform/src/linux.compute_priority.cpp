#include "talvo_platform/compute_priority.h"

#include <gio/gio.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace talvo_platform {

namespace {

constexpr const char* kKitName = "org.freedesktop.RealtimeKit1";
constexpr const char* kKitPath = "/org/freedesktop/RealtimeKit1";
constexpr const char* kKitInterface = "org.freedesktop.RealtimeKit1";

// The thread's nice level, or none when it cannot be read (getpriority() may return -1 itself).
std::optional<int> nice_of(pid_t thread) {
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
  if (nice == -1 && errno != 0) return std::nullopt;
  return nice;
}

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantUnref {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using Connection = std::unique_ptr<GDBusConnection, ObjectUnref>;
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// Takes the message of `error` (which it frees).
std::string take_message(GError* error) {
  std::string message = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return message;
}

// A connection of our own to the system bus (never the shared one, which ends the process when
// the bus goes away), or the reason there is none.
std::optional<Connection> connect_system_bus(std::string& reason) {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (!address) {
    reason = "no system bus: " + take_message(error);
    return std::nullopt;
  }
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (!connection) {
    reason = "no system bus: " + take_message(error);
    return std::nullopt;
  }
  return Connection(connection);
}

Variant call(GDBusConnection* connection, const char* interface, const char* method, GVariant* arguments,
             const GVariantType* reply_type, std::string& reason) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(connection, kKitName, kKitPath, interface, method, arguments,
                                                reply_type, G_DBUS_CALL_FLAGS_NONE, kRealtimeKitTimeoutMs,
                                                nullptr, &error);
  if (!reply) reason = take_message(error);
  return Variant(reply);
}

// Asks RealtimeKit to set `thread` to `wanted`, or to the kit's lowest nice level when that is
// higher. The nice level asked for, or none with `reason`.
std::optional<int> raise_through_realtime_kit(pid_t thread, int wanted, std::string& reason) {
  std::optional<Connection> connection = connect_system_bus(reason);
  if (!connection) return std::nullopt;
  int level = wanted;
  // The kit refuses any level below its MinNiceLevel; an older kit without the property takes the
  // request as it is.
  std::string ignored;
  if (Variant lowest = call(connection->get(), "org.freedesktop.DBus.Properties", "Get",
                            g_variant_new("(ss)", kKitInterface, "MinNiceLevel"), G_VARIANT_TYPE("(v)"), ignored)) {
    Variant value(g_variant_get_child_value(lowest.get(), 0));
    Variant inner(g_variant_get_variant(value.get()));
    if (g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_INT32)) level = std::max(level, g_variant_get_int32(inner.get()));
  }
  Variant done = call(connection->get(), kKitInterface, "MakeThreadHighPriority",
                      g_variant_new("(ti)", static_cast<guint64>(thread), level), G_VARIANT_TYPE_UNIT, reason);
  g_dbus_connection_close_sync(connection->get(), nullptr, nullptr);
  if (!done) {
    reason = "RealtimeKit: " + reason;
    return std::nullopt;
  }
  return level;
}

// Sets `thread` to kRaisedNiceLevel directly, else asks RealtimeKit. How, or none with `reason`.
std::optional<std::string> raise_thread(pid_t thread, std::string& reason) {
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(thread), kRaisedNiceLevel) == 0) return "set directly";
  if (errno != EACCES && errno != EPERM) {
    reason = std::strerror(errno);
    return std::nullopt;
  }
  if (!raise_through_realtime_kit(thread, kRaisedNiceLevel, reason)) return std::nullopt;
  return "through RealtimeKit";
}

}  // namespace

RaisedPriority::RaisedPriority() : thread_(gettid()) {
  const std::optional<int> before = nice_of(thread_);
  if (!before) {
    outcome_ = std::string("not raised: cannot read the priority: ") + std::strerror(errno);
    return;
  }
  previous_ = nice_ = *before;
  if (previous_ <= kRaisedNiceLevel) {
    outcome_ = "already at nice " + std::to_string(previous_);
    return;
  }
  std::string reason;
  const std::optional<std::string> how = raise_thread(thread_, reason);
  const std::optional<int> now = nice_of(thread_);
  changed_ = how && now && *now < previous_;
  if (changed_) nice_ = *now;
  outcome_ = changed_ ? "nice " + std::to_string(nice_) + ", " + *how
                      : "not raised: " + (how ? std::string("the level stayed") : reason);
}

void RaisedPriority::include(const std::vector<pid_t>& threads) {
  if (nice_ >= 0) return;  // nothing to pass on
  int raised = 0;
  for (pid_t thread : threads) {
    if (thread <= 0 || thread == thread_) continue;
    const std::optional<int> level = nice_of(thread);
    if (level && *level <= nice_) continue;
    std::string reason;
    const std::optional<int> now = raise_thread(thread, reason) ? nice_of(thread) : std::nullopt;
    if (!now || *now > nice_) {
      workers_outrank_ = false;
      outcome_ += "; a worker thread not raised: " + (reason.empty() ? "the level stayed" : reason);
      return;
    }
    ++raised;
  }
  if (raised > 0) outcome_ += "; " + std::to_string(raised) + " worker thread" + (raised > 1 ? "s" : "") + " too";
}

RaisedPriority::~RaisedPriority() {
  // A higher nice level (a lower priority) needs no permission.
  if (changed_) setpriority(PRIO_PROCESS, static_cast<id_t>(thread_), previous_);
}

}  // namespace talvo_platform
