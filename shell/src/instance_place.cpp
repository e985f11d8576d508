#include "instance_place.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include <talvo/text.h>
#include <talvo_platform/paths.h>
#include <talvo_platform/private_files.h>

namespace talvo_shell {

namespace {

constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";

// "<path>: <why open(2) failed>", with the causes that mean "something else stands there" named.
std::string open_failure(const std::string& path, int cause) {
  if (cause == ELOOP) return path + " is a symbolic link";
  if (cause == EISDIR) return path + " is a folder";
  if (cause == ENOTDIR) return path + " is not a folder";
  if (cause == ENXIO) return path + " is a socket";
  return path + ": " + talvo::errno_text(cause);
}

// The folder of the entry `path`, opened without following a link.
std::string parent_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == 0 ? "/" : slash == std::string::npos ? "." : path.substr(0, slash);
}

// Why no other user could rename or replace entries in the folder `info` describes, or none when one
// could: it belongs to this user or to root, and only they may write in it, or it is sticky (/tmp).
std::optional<std::string> open_to_replacement(const std::string& path, const struct stat& info) {
  const bool trusted_owner = info.st_uid == getuid() || info.st_uid == 0;
  const bool others_write = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  if (trusted_owner && (!others_write || (info.st_mode & S_ISVTX) != 0)) return std::nullopt;
  return path + " lets other users replace what it holds";
}

// `folder`, opened, when it is this user's alone: it belongs to this user, is closed to others, is
// not a link, and its parent lets no other user put something else in its place.
talvo::Result<talvo::UniqueFd> open_private_folder(const std::string& folder) {
  const std::string parent_path = parent_of(folder);
  talvo::UniqueFd parent(::open(parent_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() < 0) return talvo::err(open_failure(parent_path, errno));
  struct stat info {};
  if (::fstat(parent.get(), &info) != 0) return talvo::err(open_failure(parent_path, errno));
  if (auto open = open_to_replacement(parent_path, info)) return talvo::err(*open);

  const std::string name = folder.substr(folder.find_last_of('/') + 1);
  talvo::UniqueFd dir(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) return talvo::err(open_failure(folder, errno));
  if (::fstat(dir.get(), &info) != 0) return talvo::err(open_failure(folder, errno));
  if (info.st_uid != getuid()) return talvo::err(folder + " belongs to user " + std::to_string(info.st_uid));
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) return talvo::err(folder + " is open to other users");
  return dir;
}

// The lock and the socket in `folder`, when the folder is this user's alone and the lock is (or can be
// created as) a plain file of this user. Opening the lock never blocks, whatever stands there.
talvo::Result<InstancePlace> use_folder(const std::string& folder) {
  TALVO_TRY(dir, open_private_folder(folder));
  const std::string lock_path = folder + "/" + kLockName;
  talvo::UniqueFd lock(::openat(dir.get(), kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                                S_IRUSR | S_IWUSR));
  if (lock.get() < 0) return talvo::err(open_failure(lock_path, errno));
  struct stat info {};
  if (::fstat(lock.get(), &info) != 0) return talvo::err(open_failure(lock_path, errno));
  if (!S_ISREG(info.st_mode) || info.st_uid != getuid())
    return talvo::err(lock_path + " is not a plain file of this user");
  return InstancePlace{std::move(lock), lock_path, socket_name_for(folder + "/" + kSocketName), std::nullopt};
}

// $XDG_RUNTIME_DIR/talvo, else /tmp/talvo-UID, created when missing.
std::string runtime_folder() {
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  std::string folder = runtime && *runtime ? std::string(runtime) + "/talvo"
                                           : std::string(g_get_tmp_dir()) + "/talvo-" + std::to_string(getuid());
  g_mkdir_with_parents(folder.c_str(), 0700);  // a failure shows when the folder is opened
  return folder;
}

// The lock and the socket in "talvo/instance" of the data folder, created when missing.
talvo::Result<InstancePlace> use_data_folder() {
  auto base = talvo_platform::user_data_dir();
  if (!base) return talvo::err("the data folder is unknown (neither XDG_DATA_HOME nor HOME is set)");
  auto folder = talvo_platform::create_private_dirs(*base, "talvo/instance");
  if (!folder) return talvo::err("cannot create " + (*base / "talvo" / "instance").string() + ": " + folder.error());
  return use_folder(folder->string());
}

}  // namespace

std::string SocketName::text() const {
  const size_t size = length - offsetof(sockaddr_un, sun_path);
  if (abstract()) return "@" + std::string(address.sun_path + 1, size - 1);
  return std::string(address.sun_path);
}

SocketName socket_name_for(const std::string& path) {
  SocketName name;
  name.address.sun_family = AF_UNIX;
  if (path.size() < sizeof name.address.sun_path) {
    std::memcpy(name.address.sun_path, path.c_str(), path.size() + 1);
    name.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return name;
  }
  gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, path.c_str(), static_cast<gssize>(path.size()));
  const std::string abstract = "talvo-instance-" + std::to_string(getuid()) + "-" + digest;
  g_free(digest);
  std::memcpy(name.address.sun_path + 1, abstract.data(), abstract.size());  // sun_path[0] stays '\0'
  name.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + abstract.size());
  return name;
}

talvo::Result<InstancePlace> open_instance_place() {
  auto first = use_folder(runtime_folder());
  if (first) return first;
  auto second = use_data_folder();
  if (!second) return talvo::err("no private folder for the instance lock: " + first.error() + "; " + second.error());
  second->moved_because = first.error();
  return second;
}

}  // namespace talvo_shell
