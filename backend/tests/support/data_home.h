// Temporary folders that are removed with what they hold when they end (TemporaryFolder); a
// private per-user data folder for one test (DataHome): XDG_DATA_HOME points at a fresh temporary
// folder while the object lives (and back at the previous value after), so the application data
// folder is DIR/talvo; and changes of the environment that last as long as an object.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace talvo_test {

// A new folder PREFIX-XXXXXX in the temporary folder, removed with all it holds when the object
// ends. A function's static one lasts to the end of the test program, for a folder that an
// installed log writes into until then.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class DataHome {
 public:
  DataHome() : root_("talvo-test") {
    if (const char* previous = std::getenv("XDG_DATA_HOME")) previous_ = previous;
    ::setenv("XDG_DATA_HOME", root_.path().c_str(), 1);
  }
  ~DataHome() {
    if (previous_) {
      ::setenv("XDG_DATA_HOME", previous_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
  }
  DataHome(const DataHome&) = delete;
  DataHome& operator=(const DataHome&) = delete;

  const std::filesystem::path& root() const { return root_.path(); }
  std::filesystem::path app_dir() const { return root_.path() / "talvo"; }

 private:
  TemporaryFolder root_;
  std::optional<std::string> previous_;
};

// While it lives, the per-user folder cannot be determined: neither XDG_DATA_HOME nor HOME is set.
class NoUserFolder {
 public:
  NoUserFolder() : home_(take("HOME")), data_home_(take("XDG_DATA_HOME")) {}
  ~NoUserFolder() {
    if (home_) ::setenv("HOME", home_->c_str(), 1);
    if (data_home_) ::setenv("XDG_DATA_HOME", data_home_->c_str(), 1);
  }
  NoUserFolder(const NoUserFolder&) = delete;
  NoUserFolder& operator=(const NoUserFolder&) = delete;

 private:
  static std::optional<std::string> take(const char* name) {
    const char* value = std::getenv(name);
    std::optional<std::string> saved = value ? std::optional<std::string>(value) : std::nullopt;
    ::unsetenv(name);
    return saved;
  }
  std::optional<std::string> home_;
  std::optional<std::string> data_home_;
};

// While it lives, the environment variable `name` holds `value` (none: unset); then its previous
// value, or none, again.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* previous = std::getenv(name)) previous_ = previous;
    set(value);
  }
  ~ScopedVariable() { set(previous_); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  std::string name_;
  std::optional<std::string> previous_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace talvo_test
