// Where the instance lock and the instance socket live (single_instance.h): a folder that only this
// user can use. The checks are made on the opened folder and lock file themselves (fstat), never on
// a path that could change between the check and the use.
//
//   TALVO_TRY(place, open_instance_place());   // place.lock is open; place.socket is its socket's name
//
// The first choice is $XDG_RUNTIME_DIR/talvo, else /tmp/talvo-UID. In /tmp another user can make
// that folder first, and something other than a plain file may stand where the lock belongs; then
// the lock and the socket move to "talvo/instance" in the data folder, which is the user's own, so
// that every start still finds one lock. A socket path too long for sockaddr_un becomes an abstract
// socket name made from it; an abstract name has no file permissions, so both ends of the socket
// check that the other end is a process of this user (single_instance.cpp).
//
// Any thread; nothing is cached.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <optional>
#include <string>

#include <talvo/files.h>
#include <talvo/result.h>

namespace talvo_shell {

// A Unix socket address: a path, or an abstract name.
struct SocketName {
  sockaddr_un address{};
  socklen_t length = 0;

  bool abstract() const { return length > sizeof(sa_family_t) && address.sun_path[0] == '\0'; }
  // The path, or "@" and the abstract name: for messages.
  std::string text() const;
};

struct InstancePlace {
  talvo::UniqueFd lock;    // the lock file, open read-write and close-on-exec: a plain file of this user
  std::string lock_path;   // for messages
  SocketName socket;
  // Why the first choice could not be used, when the lock moved to the data folder.
  std::optional<std::string> moved_because;
};

// The place of this user's instance lock, with the lock file open (and created when missing). An
// error when neither folder can be used; its text names both causes.
talvo::Result<InstancePlace> open_instance_place();

// The name of the socket at `path`: the path itself where it fits in sockaddr_un, else an abstract
// name made from the user id and a digest of the path, the same in every start.
SocketName socket_name_for(const std::string& path);

}  // namespace talvo_shell
