// A computation's thread runs raised while a RaisedPriority lives, and so do the worker threads it
// includes; afterwards the thread is as before, the workers stay. A thread that may not raise
// itself asks RealtimeKit on the system bus, here a stand-in on the test session bus that raises
// threads as the real kit does (with this process's CAP_SYS_NICE), marking them so that threads
// they start begin at nice 0. Without permission and without a kit that grants it, nothing changes
// and the outcome says why.
#include "talvo_platform/compute_priority.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using talvo_platform::kRaisedNiceLevel;
using talvo_platform::RaisedPriority;

int nice_of(pid_t thread) { return getpriority(PRIO_PROCESS, static_cast<id_t>(thread)); }

// A thread that waits until the object ends, as a library's worker thread waits for work.
class WaitingThread {
 public:
  WaitingThread() : thread_([this] { run(); }) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return id_ != 0; });
  }
  ~WaitingThread() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  pid_t id() const { return id_; }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    id_ = gettid();
    changed_.notify_all();
    changed_.wait(lock, [this] { return done_; });
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  pid_t id_ = 0;
  bool done_ = false;
  std::thread thread_;
};

// Capabilities are per thread: the calling thread alone loses CAP_SYS_NICE (and what it starts).
bool calling_thread_has_sys_nice(bool drop = false) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  const bool has = data[0].effective & (1u << CAP_SYS_NICE);
  if (drop) {
    data[0].effective &= ~(1u << CAP_SYS_NICE);
    data[0].permitted &= ~(1u << CAP_SYS_NICE);
    if (syscall(SYS_capset, &header, data) != 0) ADD_FAILURE() << "capset failed";
  }
  return has;
}

// org.freedesktop.RealtimeKit1 on the test session bus, serving on a thread of its own:
// MakeThreadHighPriority sets the thread's nice level unless it is below MinNiceLevel (or the kit
// refuses everything), as the desktop's kit does.
class StandInRealtimeKit {
 public:
  struct Request {
    guint64 thread;
    gint32 priority;
  };

  StandInRealtimeKit(int min_nice_level, bool refuse_all) : min_nice_level_(min_nice_level), refuse_all_(refuse_all) {
    server_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return state_ != State::Starting; });
  }
  ~StandInRealtimeKit() {
    if (loop_) g_main_context_invoke(context_, [](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; }, loop_);
    server_.join();
  }

  bool serving() const { return state_ == State::Serving; }
  std::vector<Request> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  enum class State { Starting, Serving, Failed };

  static constexpr const char* kIntrospection =
      "<node><interface name='org.freedesktop.RealtimeKit1'>"
      "<method name='MakeThreadHighPriority'><arg name='thread' type='t' direction='in'/>"
      "<arg name='priority' type='i' direction='in'/></method>"
      "<property name='MinNiceLevel' type='i' access='read'/>"
      "</interface></node>";

  static void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* arguments, GDBusMethodInvocation* invocation, gpointer self_pointer) {
    auto* self = static_cast<StandInRealtimeKit*>(self_pointer);
    Request request{};
    g_variant_get(arguments, "(ti)", &request.thread, &request.priority);
    {
      std::lock_guard lock(self->mutex_);
      self->requests_.push_back(request);
    }
    const sched_param normal{};
    if (self->refuse_all_ || request.priority < self->min_nice_level_ ||
        sched_setscheduler(static_cast<pid_t>(request.thread), SCHED_OTHER | SCHED_RESET_ON_FORK, &normal) != 0 ||
        setpriority(PRIO_PROCESS, static_cast<id_t>(request.thread), request.priority) != 0) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                 "Operation not permitted");
      return;
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                GError**, gpointer self_pointer) {
    auto* self = static_cast<StandInRealtimeKit*>(self_pointer);
    return std::string(name) == "MinNiceLevel" ? g_variant_new_int32(self->min_nice_level_) : nullptr;
  }

  void serve() {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    GDBusConnection* connection = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address) {
      connection = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
    }
    static const GDBusInterfaceVTable vtable{&method_call, &get_property, nullptr, {}};
    bool ready = connection && node &&
                 g_dbus_connection_register_object(connection, "/org/freedesktop/RealtimeKit1", node->interfaces[0],
                                                   &vtable, this, nullptr, nullptr) > 0;
    if (ready) {
      GVariant* owned = g_dbus_connection_call_sync(
          connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.RealtimeKit1", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      guint32 reply = 0;
      if (owned) {
        g_variant_get(owned, "(u)", &reply);
        g_variant_unref(owned);
      }
      ready = reply == 1;  // the primary owner
    }
    if (ready) loop_ = g_main_loop_new(context_, FALSE);
    {
      std::lock_guard lock(mutex_);
      state_ = ready ? State::Serving : State::Failed;
    }
    changed_.notify_all();
    if (ready) g_main_loop_run(loop_);
    if (loop_) g_main_loop_unref(loop_);
    if (connection) {
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    if (node) g_dbus_node_info_unref(node);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  const int min_nice_level_;
  const bool refuse_all_;
  std::thread server_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::Starting;
  std::vector<Request> requests_;
};

// What a RaisedPriority did on a thread of its own, from inside its scope and after it.
struct Observed {
  pid_t thread = 0;
  int before = 0;
  int during = 0;
  int started_during = 0;  // a thread started inside the scope, as it starts
  int worker = 0;          // a thread started before, included
  int after = 0;
  bool raised = false;
  bool outranks_busy_work = false;
  std::string outcome;
};

Observed observe(bool without_sys_nice) {
  Observed seen;
  std::thread([&] {
    if (without_sys_nice) calling_thread_has_sys_nice(/*drop=*/true);
    seen.thread = gettid();
    seen.before = nice_of(seen.thread);
    const WaitingThread worker;
    {
      RaisedPriority raised;
      seen.during = nice_of(seen.thread);
      std::thread([&] { seen.started_during = nice_of(gettid()); }).join();
      raised.include({worker.id(), seen.thread, 0});
      seen.worker = nice_of(worker.id());
      seen.raised = raised.raised();
      seen.outranks_busy_work = raised.outranks_busy_work();
      seen.outcome = raised.outcome();
    }
    seen.after = nice_of(seen.thread);
    EXPECT_EQ(nice_of(worker.id()), seen.worker) << "only the calling thread is restored";
  }).join();
  return seen;
}

class ComputePriority : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stand-in kit raises threads with this process's permission, as the real one has its own.
    if (!calling_thread_has_sys_nice()) GTEST_SKIP() << "needs CAP_SYS_NICE";
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs the test session bus (scripts/test-env.sh)";
    const char* system_bus = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (system_bus) saved_system_bus_ = system_bus;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", std::getenv("DBUS_SESSION_BUS_ADDRESS"), 1);
  }
  void TearDown() override {
    if (saved_system_bus_) {
      ::setenv("DBUS_SYSTEM_BUS_ADDRESS", saved_system_bus_->c_str(), 1);
    } else {
      ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
  }

 private:
  std::optional<std::string> saved_system_bus_;
};

TEST_F(ComputePriority, APermittedThreadRaisesItselfWithoutTheKitAndIsRestoredAfter) {
  StandInRealtimeKit kit(-20, false);
  ASSERT_TRUE(kit.serving());
  const Observed seen = observe(/*without_sys_nice=*/false);
  EXPECT_TRUE(seen.raised);
  EXPECT_TRUE(seen.outranks_busy_work);
  EXPECT_EQ(seen.outcome, "nice -15, set directly; 1 worker thread too");
  EXPECT_EQ(seen.during, kRaisedNiceLevel);
  EXPECT_EQ(seen.started_during, kRaisedNiceLevel);
  EXPECT_EQ(seen.worker, kRaisedNiceLevel);
  EXPECT_EQ(seen.after, seen.before);
  EXPECT_TRUE(kit.requests().empty());
}

TEST_F(ComputePriority, AnInnerScopeLeavesTheOuterRaise) {
  std::thread([] {
    const RaisedPriority outer;
    ASSERT_TRUE(outer.raised());
    {
      const RaisedPriority inner;
      EXPECT_FALSE(inner.raised());
      EXPECT_TRUE(inner.outranks_busy_work());
      EXPECT_EQ(inner.outcome(), "already at nice -15");
    }
    EXPECT_EQ(nice_of(gettid()), kRaisedNiceLevel);
  }).join();
}

struct KitCase {
  const char* name;
  std::optional<int> kit_min_nice_level;  // none: nothing owns the kit's name
  bool kit_refuses;
  const char* system_bus;                 // nullptr: the test session bus
  int expected_nice;                      // inside the scope; 0: not raised
  bool outranks_busy_work;
  const char* expected_outcome;           // its beginning
};

void PrintTo(const KitCase& c, std::ostream* out) { *out << c.name; }

class ThroughTheKit : public ComputePriority, public ::testing::WithParamInterface<KitCase> {};

TEST_P(ThroughTheKit, AThreadWithoutPermissionAsksTheKitAndIsRestoredAfter) {
  const KitCase& c = GetParam();
  if (c.system_bus) ::setenv("DBUS_SYSTEM_BUS_ADDRESS", c.system_bus, 1);
  std::optional<StandInRealtimeKit> kit;
  if (c.kit_min_nice_level) {
    kit.emplace(*c.kit_min_nice_level, c.kit_refuses);
    ASSERT_TRUE(kit->serving());
  }

  const Observed seen = observe(/*without_sys_nice=*/true);
  ASSERT_EQ(seen.before, 0);
  EXPECT_EQ(seen.outcome.rfind(c.expected_outcome, 0), 0u) << seen.outcome;
  EXPECT_EQ(seen.raised, c.expected_nice != 0);
  EXPECT_EQ(seen.outranks_busy_work, c.outranks_busy_work);
  EXPECT_EQ(seen.during, c.expected_nice);
  EXPECT_EQ(seen.started_during, 0);  // the kit's mark, or nothing raised
  EXPECT_EQ(seen.worker, c.expected_nice);
  EXPECT_EQ(seen.after, 0);
  if (kit) {
    const auto requests = kit->requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].thread, static_cast<guint64>(seen.thread));
    // The worker is asked for once the calling thread was raised.
    ASSERT_EQ(requests.size(), c.expected_nice != 0 ? 2u : 1u);
    for (const auto& request : requests) EXPECT_EQ(request.priority, std::max(kRaisedNiceLevel, *c.kit_min_nice_level));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ThroughTheKit,
    ::testing::Values(
        KitCase{"KitGrantsTheWantedLevel", -20, false, nullptr, kRaisedNiceLevel, true,
                "nice -15, through RealtimeKit; 1 worker thread too"},
        KitCase{"KitsLowestLevelIsAskedFor", -10, false, nullptr, -10, true,
                "nice -10, through RealtimeKit; 1 worker thread too"},
        KitCase{"KitAllowsLittle", -5, false, nullptr, -5, false, "nice -5, through RealtimeKit; 1 worker thread too"},
        KitCase{"KitRefuses", -20, true, nullptr, 0, false, "not raised: RealtimeKit: "},
        KitCase{"NoKitOnTheBus", std::nullopt, false, nullptr, 0, false, "not raised: RealtimeKit: "},
        KitCase{"NoSystemBus", std::nullopt, false, "unix:path=/nonexistent/talvo-test-bus", 0, false,
                "not raised: no system bus: "}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
