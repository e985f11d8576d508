// One instance per user session, whatever the load: the real program started many times as the
// desktop and the user start it, beside a running instance that is flooded with connections,
// stopped, killed or quitting, with links that are not plain text or too large to hand over, and
// with a runtime folder that cannot hold the lock. Every scenario ends with exactly one running
// instance, and that instance still answers; and an instance whose display goes away ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../src/instance_place.h"
#include "support/private_session.h"
#include "support/x_display.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under scripts/test-env.sh)";
    top_ = home_ = fs::temp_directory_path() / ("talvo-instance-test-" + std::to_string(getpid()));
    talvo_test::use_private_folders(home_);
  }

  // Every start, with its web processes (its process group), ends with the test; a stopped one too.
  void TearDown() override {
    for (auto& [pid, known] : exited_) {
      if (known) continue;
      kill(-pid, SIGCONT);
      kill(-pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    restore_environment();
    std::error_code ignored;
    fs::remove_all(top_, ignored);
  }

  // Sets (or, with null, removes) a variable of the starts' environment until restore_environment.
  void set_environment(const char* name, const char* value) {
    if (!saved_environment_.count(name)) {
      const char* old = getenv(name);
      saved_environment_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  void restore_environment() {
    for (const auto& [name, value] : saved_environment_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    saved_environment_.clear();
  }

  // Starts the program as a start from the desktop would, in a process group of its own.
  pid_t start(const std::vector<std::string>& arguments) {
    std::vector<std::string> all{TALVO_APP_PATH};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string errors = (home_ / ("start-" + std::to_string(exited_.size()) + ".err")).string();
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    EXPECT_GT(pid, 0);
    if (pid > 0) {
      exited_[pid] = std::nullopt;
      errors_[pid] = errors;
    }
    return pid;
  }

  // The start's exit status (128 + signal when a signal ended it), or none while it runs.
  std::optional<int> status(pid_t pid) {
    auto& known = exited_[pid];
    int raw = 0;
    if (!known && waitpid(pid, &raw, WNOHANG) == pid)
      known = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return known;
  }

  std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit = 30s) {
    wait_for([&] { return status(pid).has_value(); }, limit);
    return status(pid);
  }

  // The starts that still run: the instances.
  std::vector<pid_t> running() {
    std::vector<pid_t> pids;
    for (auto& [pid, known] : exited_)
      if (!status(pid)) pids.push_back(pid);
    return pids;
  }

  std::string errors_of(pid_t pid) {
    std::ifstream in(errors_[pid]);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

  std::string log_text() { return talvo_test::application_log(home_); }

  bool logged(const std::string& part) { return log_text().find(part) != std::string::npos; }

  // Starts the instance and waits until it answers a later start (which it takes as a reopening).
  pid_t start_instance(const std::vector<std::string>& arguments = {}) {
    pid_t owner = start(arguments);
    EXPECT_TRUE(wait_for([&] { return logged("Starting Talvo application"); }, 30s)) << log_text();
    bool answered = false;
    for (int attempt = 0; attempt < 4 && !answered && !status(owner); ++attempt)
      answered = wait_exit(start({}), 20s) == 0;
    EXPECT_TRUE(answered) << "the instance does not answer";
    return owner;
  }

  // The instance takes a link from a later start: the start ends with 0 and the link is logged.
  void expect_link_handed_over(const std::string& path) {
    pid_t later = start({"talvo://" + path});
    EXPECT_EQ(wait_exit(later), 0) << errors_of(later);
    EXPECT_TRUE(wait_for([&] { return logged("Deep link received url=\"talvo://" + path + "\""); }, 20s))
        << log_text();
  }

  fs::path top_;   // removed with all it holds when the test ends
  fs::path home_;  // the session's home: top_, or a folder in it
  std::map<pid_t, std::optional<int>> exited_;
  std::map<std::string, std::optional<std::string>> saved_environment_;
  std::map<pid_t, std::string> errors_;
};

// A client of the instance socket that connects and hangs up as fast as it can, filling its backlog.
void flood(const fs::path& socket_path, const std::atomic<bool>& stop) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  while (!stop) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    close(fd);
  }
}

TEST_F(SingleInstanceTest, AFloodOfConnectionsAndOrdinaryStartsLeaveOneInstance) {
  pid_t owner = start_instance();
  std::atomic<bool> stop{false};
  std::vector<std::thread> flooders;
  for (int i = 0; i < 6; ++i) flooders.emplace_back(flood, home_ / "runtime" / "talvo" / "instance.sock", std::cref(stop));
  std::vector<pid_t> starts;
  for (const char* link : {"talvo://settings?flood=1", "", "talvo://settings?flood=3"}) {
    starts.push_back(start(*link ? std::vector<std::string>{link} : std::vector<std::string>{}));
    std::this_thread::sleep_for(500ms);
  }
  std::this_thread::sleep_for(5s);  // the starts try while the flood goes on, and after it
  stop = true;
  for (auto& flooder : flooders) flooder.join();
  for (pid_t later : starts) EXPECT_EQ(wait_exit(later), 0) << errors_of(later);
  EXPECT_EQ(running(), std::vector<pid_t>{owner});
  expect_link_handed_over("settings?after=flood");
  EXPECT_EQ(running(), std::vector<pid_t>{owner});
}

TEST_F(SingleInstanceTest, ABurstOfStartsLeavesOneInstance) {
  std::vector<pid_t> starts;
  for (int i = 0; i < 24; ++i) starts.push_back(start({"talvo://settings?burst=" + std::to_string(i)}));
  // All but one end: handed over, or told that the instance did not answer in time.
  EXPECT_TRUE(wait_for([&] { return running().size() <= 1; }, 60s)) << running().size() << " instances";
  ASSERT_EQ(running().size(), 1u);
  for (pid_t later : starts) {
    if (!status(later)) continue;
    EXPECT_TRUE(status(later) == 0 || (status(later) == 1 && errors_of(later).find("does not answer") != std::string::npos))
        << "status " << *status(later) << ": " << errors_of(later);
  }
  pid_t owner = running().front();
  expect_link_handed_over("settings?after=burst");
  EXPECT_EQ(running(), std::vector<pid_t>{owner});
}

TEST_F(SingleInstanceTest, AStoppedInstanceIsNeitherReplacedNorWaitedForForever) {
  pid_t owner = start_instance();
  ASSERT_EQ(kill(owner, SIGSTOP), 0);
  std::vector<pid_t> starts;
  for (const char* link : {"talvo://settings?stopped=1", "", "talvo://settings?stopped=3"})
    starts.push_back(start(*link ? std::vector<std::string>{link} : std::vector<std::string>{}));
  const std::string told = "Talvo is running but does not answer; try again or end it with \"kill -9 " +
                           std::to_string(owner) + "\"";
  for (pid_t later : starts) {
    EXPECT_EQ(wait_exit(later, 30s), 1);
    EXPECT_NE(errors_of(later).find(told), std::string::npos) << errors_of(later);
  }
  EXPECT_EQ(running(), std::vector<pid_t>{owner});
  ASSERT_EQ(kill(owner, SIGCONT), 0);
  expect_link_handed_over("settings?after=stop");
  EXPECT_EQ(running(), std::vector<pid_t>{owner});
}

TEST_F(SingleInstanceTest, AKilledInstanceIsReplacedByTheNextStart) {
  pid_t owner = start_instance();
  ASSERT_EQ(kill(-owner, SIGKILL), 0);  // with its web processes
  EXPECT_EQ(wait_exit(owner), 128 + SIGKILL);
  ASSERT_TRUE(fs::exists(home_ / "runtime" / "talvo" / "instance.sock")) << "the killed instance's socket stays";
  pid_t next = start({});
  EXPECT_TRUE(wait_for([&] {
    auto text = log_text();
    size_t count = 0;
    for (size_t at = text.find("Starting Talvo application"); at != std::string::npos;
         at = text.find("Starting Talvo application", at + 1))
      ++count;
    return count == 2;
  }, 30s)) << log_text();
  expect_link_handed_over("settings?after=kill");
  EXPECT_EQ(running(), std::vector<pid_t>{next});
}

// What a damaged disk or another program may leave in the data folder: FIFOs as the stored hotkey
// (read by the start) and the styles (read by the page), a link to /dev/zero as the language, and
// a FIFO as today's log. The start goes on, says once on standard error that the log is left
// alone, and --quit ends it.
TEST_F(SingleInstanceTest, SpecialFilesInTheDataFolderNeverStopAStart) {
  const fs::path app = home_ / "data" / "talvo";
  fs::create_directories(app / "storage");
  fs::create_directories(app / "logs");
  ASSERT_EQ(mkfifo((app / "storage" / "talvo_hotkey.json").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((app / "storage" / "talvo_custom_styles.json").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", app / "storage" / "talvo_language.json");
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char name[32];
  std::strftime(name, sizeof name, "talvo.%Y-%m-%d.log", &utc);
  const fs::path log = app / "logs" / name;
  ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);

  pid_t owner = start({});
  // It listens once it holds the lock, and answers once its start is done.
  ASSERT_TRUE(wait_for([&] { return fs::exists(home_ / "runtime" / "talvo" / "instance.sock"); }, 30s))
      << errors_of(owner);
  std::optional<int> quit;
  for (int attempt = 0; attempt < 4 && quit != 0 && !status(owner); ++attempt) quit = wait_exit(start({"--quit"}));
  EXPECT_EQ(quit, 0);
  EXPECT_EQ(wait_exit(owner), 0) << errors_of(owner);
  const std::string errors = errors_of(owner);
  EXPECT_NE(errors.find(" WARN talvo_lib::logging: src/logging.cpp:"), std::string::npos) << errors;
  EXPECT_NE(errors.find("Log file left alone: this day's records are not written path=\"" + log.string() +
                        "\" error=\"Not a regular file (a FIFO)\""),
            std::string::npos)
      << errors;
  EXPECT_EQ(fs::status(log).type(), fs::file_type::fifo);
}

TEST_F(SingleInstanceTest, LinksThatAreNotPlainTextNeverEndTheInstance) {
  const std::string not_utf8 = "talvo://email-confirmed#x=\xc3\x28";
  pid_t owner = start_instance({not_utf8});
  EXPECT_TRUE(wait_for([&] { return logged("Refused a link of 28 bytes: it is not valid UTF-8"); }, 10s)) << log_text();
  for (const std::string& link : {std::string("talvo://settings\n--quit"), not_utf8}) {
    pid_t later = start({link});
    EXPECT_EQ(wait_exit(later), 0) << errors_of(later);
  }
  expect_link_handed_over("settings?after=refused");
  EXPECT_EQ(running(), std::vector<pid_t>{owner});
  const std::string log = log_text();
  EXPECT_NE(log.find("Refused a link of 23 bytes: it holds control characters"), std::string::npos) << log;
  size_t refused_lines = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("Refused a link of") == std::string::npos) continue;
    ++refused_lines;
    EXPECT_NE(line.find(" WARN "), std::string::npos) << line;
  }
  EXPECT_EQ(refused_lines, 3u) << log;
  EXPECT_EQ(log.find("email-confirmed#x"), std::string::npos) << log;

  pid_t quit = start({"--quit"});
  EXPECT_EQ(wait_exit(quit), 0) << errors_of(quit);
  EXPECT_EQ(wait_exit(owner), 0);
}

// Stands for an instance whose quit is under way: it holds the instance lock and answers every
// hand-over that it quits, until end() (its process ended).
class QuittingInstance {
 public:
  QuittingInstance() {
    auto place = talvo_shell::open_instance_place();
    if (!place || flock(place->lock.get(), LOCK_EX | LOCK_NB) != 0) return;
    lock_ = std::move(place->lock);
    socket_ = place->socket;
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (bind(listener_, reinterpret_cast<const sockaddr*>(&socket_.address), socket_.length) != 0 ||
        listen(listener_, 16) != 0)
      return;
    serving_ = std::thread([this] { serve(); });
  }
  ~QuittingInstance() { end(); }
  bool ready() const { return serving_.joinable(); }

  void end() {
    stop_ = true;
    if (serving_.joinable()) serving_.join();
    if (listener_ >= 0) close(listener_);
    listener_ = -1;
    if (!socket_.abstract()) unlink(socket_.address.sun_path);
    lock_ = talvo::UniqueFd();
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd waiting{listener_, POLLIN, 0};
      if (poll(&waiting, 1, 50) != 1) continue;
      int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      char buffer[4096];
      for (pollfd sent{client, POLLIN, 0}; poll(&sent, 1, 1000) == 1;)
        if (recv(client, buffer, sizeof buffer, 0) <= 0) break;
      (void)!send(client, "QUITTING\n", 9, MSG_NOSIGNAL);
      close(client);
    }
  }

  talvo::UniqueFd lock_;
  talvo_shell::SocketName socket_;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::thread serving_;
};

// `talvo --quit; talvo talvo://...`: the start meets the instance while it quits, says once that it
// waits, and once that instance has ended runs as the instance with its own link.
TEST_F(SingleInstanceTest, AStartThatMeetsAQuittingInstanceWaitsForItsEndThenRunsWithItsOwnLink) {
  QuittingInstance quitting;
  ASSERT_TRUE(quitting.ready());
  pid_t next = start({"talvo://settings?after=quit"});
  const std::string waits = "Talvo is quitting; this start waits for it to end (at most 20 s)\n";
  EXPECT_TRUE(wait_for([&] { return errors_of(next).find(waits) != std::string::npos; }, 10s)) << errors_of(next);
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(status(next)) << "it waits: " << errors_of(next);
  EXPECT_FALSE(logged("Starting Talvo application"));

  quitting.end();
  EXPECT_TRUE(wait_for([&] { return logged("Deep link received url=\"talvo://settings?after=quit\""); }, 30s))
      << log_text();
  EXPECT_EQ(running(), std::vector<pid_t>{next});
  const std::string errors = errors_of(next);
  EXPECT_EQ(errors.find(waits), errors.rfind(waits)) << "said once: " << errors;
}

// The display going away, as at the end of a session, ends the instance through Talvo's own bounded
// finish (here with nothing to finish), not the toolkit's exit() under threads still at work.
TEST_F(SingleInstanceTest, ADisplayThatGoesAwayEndsTheInstanceAfterItsFinish) {
  auto display = std::make_unique<talvo_test::PrivateXServer>(std::vector<std::string>{});
  ASSERT_TRUE(display->ready());
  talvo_test::ScopedDisplay on_it(display->name().c_str());
  pid_t owner = start_instance();
  display.reset();
  EXPECT_EQ(wait_exit(owner), 1) << errors_of(owner);
  const std::string log = log_text();
  const size_t lost = log.find(" WARN talvo_shell: shell:0: The connection to the display was lost; Talvo ends once "
                               "the recorded dictations are kept");
  EXPECT_NE(lost, std::string::npos) << log;
  EXPECT_NE(log.find("Ending: the display is gone", lost), std::string::npos) << log;
}

// A client of the instance socket that does not check the size of what it sends, as any program
// may: sends `message` and answers what the instance answered before it closed the connection.
std::string send_unchecked(const fs::path& socket_path, const std::string& message) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return std::string("(cannot connect: ") + std::strerror(errno) + ")";
  }
  size_t sent = 0;
  for (ssize_t count = 0; sent < message.size(); sent += static_cast<size_t>(count)) {
    count = send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (count <= 0) break;  // the instance closed the connection
  }
  if (sent == message.size()) shutdown(fd, SHUT_WR);
  std::string answer;
  char buffer[64];
  for (pollfd ready{fd, POLLIN, 0}; poll(&ready, 1, 30000) == 1;) {
    ssize_t count = recv(fd, buffer, sizeof buffer, 0);
    if (count <= 0) break;
    answer.append(buffer, static_cast<size_t>(count));
  }
  close(fd);
  return answer;
}

TEST_F(SingleInstanceTest, AHandOverOverTheLimitIsRefusedAtOnceAndTheInstanceCarriesOn) {
  pid_t owner = start_instance();
  // The start tells its user what is wrong, instead of waiting and calling the instance hung.
  pid_t later = start({"talvo://settings?" + std::string(70000, 'a')});
  EXPECT_EQ(wait_exit(later), 1);
  EXPECT_NE(errors_of(later).find("The link is too long to hand over to the running Talvo: 70017 bytes, the limit is "),
            std::string::npos)
      << errors_of(later);
  EXPECT_EQ(errors_of(later).find("does not answer"), std::string::npos) << errors_of(later);

  // A sender that does not check first is answered with a refusal, not left to wait.
  const std::string message = "TALVO-HANDOVER/1\nlink 70000:" + std::string(70000, 'b') + "\n";
  EXPECT_EQ(send_unchecked(home_ / "runtime" / "talvo" / "instance.sock", message), "TOO-LARGE\n");
  EXPECT_TRUE(wait_for([&] { return logged("Refused a hand-over from another start: it is larger than 65536 bytes"); },
                       10s))
      << log_text();
  expect_link_handed_over("settings?after=too-long");
  EXPECT_EQ(running(), std::vector<pid_t>{owner});
}

// The abstract socket name that the process `pid` listens on, found by the inode of its socket.
std::optional<std::string> abstract_name_of(pid_t pid) {
  std::set<std::string> inodes;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code error;
    const std::string target = fs::read_symlink(entry.path(), error).string();
    if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::ifstream table("/proc/net/unix");  // Num RefCount Protocol Flags Type St Inode Path
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string skip, inode, path;
    if (!(fields >> skip >> skip >> skip >> skip >> skip >> skip >> inode >> path)) continue;
    if (inodes.count(inode) && path.starts_with("@talvo-instance-")) return path.substr(1);
  }
  return std::nullopt;
}

// A process of the user `user` that asks the instance listening on the abstract name `name` to
// quit; the instance's answer (empty when it closed the connection without one).
std::string quit_as_user(const std::string& name, uid_t user) {
  int answers[2];
  if (pipe2(answers, O_CLOEXEC) != 0) return "(no pipe)";
  pid_t child = fork();
  if (child == 0) {
    close(answers[0]);
    if (setgid(user) != 0 || setuid(user) != 0) _exit(2);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) _exit(3);
    const char quit[] = "TALVO-HANDOVER/1\nquit 0:\n";
    (void)!send(fd, quit, sizeof quit - 1, MSG_NOSIGNAL);
    shutdown(fd, SHUT_WR);
    char answer[16];
    ssize_t count = recv(fd, answer, sizeof answer, 0);
    if (count > 0) (void)!write(answers[1], answer, static_cast<size_t>(count));
    _exit(0);
  }
  close(answers[1]);
  std::string answer;
  char buffer[16];
  for (ssize_t count; (count = read(answers[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<size_t>(count));
  close(answers[0]);
  int status = -1;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other user's process could not connect";
  return answer;
}

constexpr uid_t kOtherUser = 65534;

// A runtime folder that cannot hold the lock (in /tmp another user can make it first): the lock and
// the socket move to the data folder, where every start finds them, so one instance runs and a quit
// reaches it. A socket path too long for sockaddr_un becomes an abstract name, which only processes
// of this user may use.
TEST_F(SingleInstanceTest, ARuntimeFolderThatCannotHoldTheLockStillLeavesOneInstanceThatAQuitEnds) {
  if (geteuid() != 0) GTEST_SKIP() << "a folder of another user is made with chown, as root";
  const struct {
    const char* name;
    std::string home;  // below top_
    std::function<std::string()> spoil;  // spoils the runtime folder; answers why it is not used
    bool abstract;
  } cases[] = {
      {"another user's folder in /tmp", "tmp-of-another-user", [&] {
         set_environment("XDG_RUNTIME_DIR", nullptr);  // a start from su or an ssh shell
         set_environment("TMPDIR", (home_ / "tmp").c_str());
         const fs::path folder = home_ / "tmp" / ("talvo-" + std::to_string(getuid()));
         fs::create_directories(folder);
         fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
         EXPECT_EQ(chown(folder.c_str(), kOtherUser, kOtherUser), 0) << std::strerror(errno);
         return folder.string() + " belongs to user 65534";
       }, false},
      {"a folder where the lock belongs", "folder-as-lock", [&] {
         const fs::path lock = home_ / "runtime" / "talvo" / "instance.lock";
         fs::create_directories(lock);
         fs::permissions(lock.parent_path(), fs::perms::owner_all, fs::perm_options::replace);  // as Talvo makes it
         return lock.string() + " is a folder";
       }, false},
      {"a FIFO where the lock belongs, in a home too long for socket paths", "long-" + std::string(80, 'x'), [&] {
         const fs::path lock = home_ / "runtime" / "talvo" / "instance.lock";
         fs::create_directories(lock.parent_path());
         fs::permissions(lock.parent_path(), fs::perms::owner_all, fs::perm_options::replace);
         EXPECT_EQ(mkfifo(lock.c_str(), 0600), 0) << std::strerror(errno);
         return lock.string() + " is not a plain file of this user";
       }, true},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    home_ = top_ / c.home;
    talvo_test::use_private_folders(home_);
    const std::string cause = c.spoil();
    pid_t owner = start_instance();
    expect_link_handed_over("settings?case=" + std::to_string(++number));
    EXPECT_EQ(running(), std::vector<pid_t>{owner});
    const fs::path moved = home_ / "data" / "talvo" / "instance";
    EXPECT_TRUE(logged("The instance lock is in " + (moved / "instance.lock").string() + ": " + cause)) << log_text();
    EXPECT_EQ(fs::exists(moved / "instance.sock"), !c.abstract);
    if (c.abstract) {
      auto name = abstract_name_of(owner);
      ASSERT_TRUE(name) << "the instance listens on no abstract name";
      EXPECT_EQ(quit_as_user(*name, kOtherUser), "");
      EXPECT_TRUE(wait_for([&] { return logged("Refused a connection to the instance socket from user 65534"); }, 10s))
          << log_text();
      EXPECT_EQ(running(), std::vector<pid_t>{owner});
    }
    pid_t quit = start({"--quit"});
    EXPECT_EQ(wait_exit(quit), 0) << errors_of(quit);
    EXPECT_EQ(wait_exit(owner), 0);
    restore_environment();
  }
}

TEST_F(SingleInstanceTest, WithNoFolderOfItsOwnForTheLockAStartEndsAndSaysWhy) {
  if (geteuid() != 0) GTEST_SKIP() << "a folder of another user is made with chown, as root";
  const fs::path lock = home_ / "runtime" / "talvo" / "instance.lock";
  fs::create_directories(lock);
  fs::permissions(lock.parent_path(), fs::perms::owner_all, fs::perm_options::replace);
  const fs::path data = home_ / "data" / "talvo" / "instance";
  fs::create_directories(data);
  ASSERT_EQ(chown(data.c_str(), kOtherUser, kOtherUser), 0) << std::strerror(errno);
  const std::string why = "no private folder for the instance lock: " + lock.string() + " is a folder; " +
                          data.string() + " belongs to user 65534";
  pid_t first = start({"talvo://settings"});
  EXPECT_EQ(wait_exit(first), 1);
  EXPECT_NE(errors_of(first).find("Talvo cannot start: " + why), std::string::npos) << errors_of(first);
  pid_t quit = start({"--quit"});
  EXPECT_EQ(wait_exit(quit), 1);
  EXPECT_NE(errors_of(quit).find("Cannot ask Talvo to quit: " + why), std::string::npos) << errors_of(quit);
  EXPECT_TRUE(running().empty());
}

// A process of another user that listens on the abstract socket name `name` before Talvo can: it
// counts the connections it accepts and the bytes they send until the test lets it go.
class ForeignListener {
 public:
  ForeignListener(const talvo_shell::SocketName& name, uid_t user) {
    int ready[2];
    EXPECT_EQ(pipe2(ready, O_CLOEXEC), 0);  // the starts of Talvo must not hold them open
    EXPECT_EQ(pipe2(stop_, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(report_, O_CLOEXEC), 0);
    pid_ = fork();
    if (pid_ == 0) serve(name, user, ready[1]);
    close(ready[1]);
    close(stop_[0]);
    close(report_[1]);
    char byte = 0;
    listening_ = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
  }
  ~ForeignListener() {
    if (pid_ > 0) stop();
  }
  bool listening() const { return listening_; }

  // Lets the listener go: the connections it accepted and the bytes they sent.
  std::pair<long, long> stop() {
    close(stop_[1]);
    long counts[2] = {-1, -1};
    if (read(report_[0], counts, sizeof counts) != sizeof counts) counts[0] = counts[1] = -1;
    close(report_[0]);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return {counts[0], counts[1]};
  }

 private:
  [[noreturn]] void serve(const talvo_shell::SocketName& name, uid_t user, int ready) {
    close(stop_[1]);
    close(report_[0]);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (setgid(user) != 0 || setuid(user) != 0 ||
        bind(fd, reinterpret_cast<const sockaddr*>(&name.address), name.length) != 0 || listen(fd, 64) != 0)
      _exit(2);
    (void)!write(ready, "r", 1);
    long counts[2] = {0, 0};  // connections, bytes
    for (;;) {
      pollfd events[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(events, 2, -1) < 0) continue;
      if (events[1].revents) break;
      int client = accept(fd, nullptr, nullptr);
      if (client < 0) continue;
      ++counts[0];
      char buffer[4096];
      for (pollfd sent{client, POLLIN, 0}; poll(&sent, 1, 200) == 1;) {
        ssize_t count = recv(client, buffer, sizeof buffer, 0);
        if (count <= 0) break;
        counts[1] += count;
      }
      close(client);
    }
    (void)!write(report_[1], counts, sizeof counts);
    _exit(0);
  }

  pid_t pid_ = -1;
  int stop_[2] = {-1, -1};
  int report_[2] = {-1, -1};
  bool listening_ = false;
};

// Another user took the abstract name first: Talvo still runs as the one instance (it holds the
// lock), and a later start hands nothing to the other user's process, whatever its link holds.
TEST_F(SingleInstanceTest, ASocketNameTakenByAnotherUserGetsNoLinkAndStartsNoSecondInstance) {
  if (geteuid() != 0) GTEST_SKIP() << "a process of another user is made with setuid, as root";
  home_ = top_ / ("long-" + std::string(80, 'x'));  // socket paths too long for sockaddr_un
  talvo_test::use_private_folders(home_);
  const auto name = talvo_shell::socket_name_for((home_ / "runtime" / "talvo" / "instance.sock").string());
  ASSERT_TRUE(name.abstract());
  ForeignListener squatter(name, kOtherUser);
  ASSERT_TRUE(squatter.listening());

  pid_t owner = start({});
  EXPECT_TRUE(wait_for([&] { return logged("Later starts cannot reach this instance: cannot listen on " + name.text()); },
                       30s))
      << log_text();
  pid_t later = start({"talvo://email-confirmed#access_token=secret"});
  EXPECT_EQ(wait_exit(later), 1);
  EXPECT_NE(errors_of(later).find("Talvo is running but does not answer"), std::string::npos) << errors_of(later);
  EXPECT_EQ(running(), std::vector<pid_t>{owner});
  auto [connections, bytes] = squatter.stop();
  EXPECT_GT(connections, 0) << "the start never tried the socket";
  EXPECT_EQ(bytes, 0) << "the start sent its hand-over to another user's process";
}

}  // namespace
