// A local stand-in for the model hub: an HTTP server on 127.0.0.1 (a free port) that the download
// tests point the catalog at. Each path answers in one of the ways a real server can misbehave.
#pragma once

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace talvo_test {

// Describes one served file and how serve() writes it. The defaults give a plain response whose
// Content-Length equals the body's size, written in one piece. Tests build it by aggregate
// initialization in field order, so {body, false} means chunked, and {body, true, 100, 5ms, 400}
// means 100-byte chunks, 5 ms apart, cut after 400 bytes.
struct ServedFile {
  std::string body;
  bool announce_length = true;               // false: chunked transfer, no Content-Length
  std::size_t chunk_size = 0;                // 0: the whole body in one write
  std::chrono::milliseconds pause{0};        // before each chunk after the first
  std::optional<std::size_t> break_after{};  // drop the connection after this many bytes
  // Only read when announce_length is true. A length above the bytes actually written leaves the
  // client short of what was announced.
  std::optional<std::size_t> declared_length{};  // the Content-Length to announce, whatever the body's size
};

class ModelHubStandIn {
 public:
  ModelHubStandIn() {
    // Registered before the catch-all route so that redirect paths are answered here. Each hop is
    // recorded like any other request.
    server_.Get(R"(/redirect/(\d+)(/.*))", [this](const httplib::Request& request, httplib::Response& response) {
      record(request);
      // Counts down by one per hop: /redirect/3/files/x leads to /redirect/2/files/x, then
      // /redirect/1/files/x, then /files/x. A count of N therefore makes N redirects before the
      // file itself.
      const int hops = std::stoi(request.matches[1]);
      const std::string rest = request.matches[2];
      response.set_redirect(hops > 1 ? "/redirect/" + std::to_string(hops - 1) + rest : rest, 302);
    });
    server_.Get(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
      record(request);
      serve(request.path, response);
    });
    // Binding before listening makes the port known at once. Listening runs on thread_, and the
    // loop below waits until the server runs, so a test can send a request right after
    // construction.
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("stand-in server could not bind a loopback port");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop() ends listen_after_bind, which lets the join return. Joining first would wait forever.
  ~ModelHubStandIn() {
    server_.stop();
    thread_.join();
  }

  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Replaces any file already at that path. It may run while the server answers, hence the lock; a
  // transfer already under way keeps the copy it took.
  void put(const std::string& path, ServedFile file) {
    std::lock_guard lock(mutex_);
    files_[path] = std::move(file);
  }

  struct Request {
    std::string path;
    std::string user_agent;
  };
  // Returns a copy, so callers can read it while the server thread appends.
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void record(const httplib::Request& request) {
    std::lock_guard lock(mutex_);
    requests_.push_back({request.path, request.get_header_value("User-Agent")});
  }

  // Copies the entry under the lock and releases the lock before writing. Pauses between chunks
  // therefore never hold up put(), record() or requests().
  void serve(const std::string& path, httplib::Response& response) {
    std::optional<ServedFile> found;
    {
      std::lock_guard lock(mutex_);
      if (auto it = files_.find(path); it != files_.end()) found = it->second;
    }
    if (!found) {
      response.status = 404;
      response.set_content("not here", "text/plain");
      return;
    }
    // An empty body with a length takes this path and gets Content-Length 0. An empty body without
    // one goes on to the chunked provider, which ends at once.
    if (found->body.empty() && found->announce_length) {
      response.set_content("", "application/octet-stream");  // "Content-Length: 0"
      return;
    }
    // The providers run after serve() returns, so the file is shared with them through a shared
    // pointer rather than referenced.
    auto file = std::make_shared<ServedFile>(std::move(*found));
    // offset is the count of bytes already written; each call writes one step, and returning false
    // aborts the connection. With 1,000 bytes, chunks of 100 and break_after 400, the calls at
    // offsets 0, 100, 200 and 300 write, and the call at 400 returns false.
    auto write_from = [file](std::size_t offset, httplib::DataSink& sink) {
      const std::size_t end = file->break_after.value_or(file->body.size());
      if (offset >= end) return false;  // breaks the connection before the announced end
      if (offset > 0) std::this_thread::sleep_for(file->pause);
      const std::size_t step = file->chunk_size == 0 ? end - offset : std::min(file->chunk_size, end - offset);
      return sink.write(file->body.data() + offset, step);
    };
    if (file->announce_length) {
      response.set_content_provider(file->declared_length.value_or(file->body.size()), "application/octet-stream",
                                    [write_from](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      return write_from(offset, sink);
                                    });
    } else {
      response.set_chunked_content_provider("application/octet-stream",
                                            [file, write_from](std::size_t offset, httplib::DataSink& sink) {
                                              // Ends the chunked body cleanly at its end. When
                                              // break_after falls short of the body, write_from
                                              // returns false first and the connection breaks
                                              // instead.
                                              if (offset >= file->body.size()) {
                                                sink.done();
                                                return true;
                                              }
                                              return write_from(offset, sink);
                                            });
    }
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, ServedFile> files_;
  std::vector<Request> requests_;
};

// A loopback server that answers every request with the same bytes, head and body, written at once:
// the client then reads them together, which httplib (head and body in writes of their own) cannot
// promise.
class RawAnswerServer {
 public:
  explicit RawAnswerServer(std::string answer) : answer_(std::move(answer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port is left at 0 so the kernel picks a free one; getsockname then reads it back into
    // address.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("raw answer server could not listen on a loopback port");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RawAnswerServer() {
    ::shutdown(listener_, SHUT_RDWR);  // ends the waiting accept
    thread_.join();
    ::close(listener_);
  }
  RawAnswerServer(const RawAnswerServer&) = delete;
  RawAnswerServer& operator=(const RawAnswerServer&) = delete;

  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  // Serves one connection at a time until accept fails, which the destructor's shutdown brings
  // about.
  void serve() {
    for (;;) {
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      std::string request;
      char buffer[4096];
      // Reads only up to the blank line that ends the request head, and ignores any request body.
      // A closed or failed connection stops the read early; the answer is still sent.
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      (void)::send(client, answer_.data(), answer_.size(), MSG_NOSIGNAL);
      ::close(client);
    }
  }

  std::string answer_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace talvo_test
