// One instance per user session, whatever the load: the real program started many times as the
// desktop and the user start it, beside a running instance that is flooded with connections,
// stopped or killed, and with links that are not plain text. Every scenario ends with exactly one
// running instance, and that instance still answers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/private_session.h"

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
    home_ = fs::temp_directory_path() / ("talvo-instance-test-" + std::to_string(getpid()));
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
    std::error_code ignored;
    fs::remove_all(home_, ignored);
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

  fs::path home_;
  std::map<pid_t, std::optional<int>> exited_;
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

}  // namespace
