// One streaming HTTP GET with libcurl: the response head and then each body chunk go to a handler
// as they arrive, so a download of gigabytes never sits in memory.
//
//   struct Sink : FetchHandler { ... };
//   Sink sink;
//   talvo::Status done = fetch(url, FetchOptions{}, sink);
//
// fetch blocks its calling thread until the body ends; call it from a worker thread. Every call
// builds its own client, so several fetches may run at once on different threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <talvo/result.h>

namespace talvo_lib::llm::http {

struct FetchOptions {
  std::string user_agent = "talvo/0.1.0";
  long max_redirects = 10;
  // HTTPS only unless this is set (a local stand-in server for the model hub speaks plain HTTP).
  // An https address is never redirected to plain HTTP either way.
  bool allow_plain_http = false;
  // Giving up: connecting takes longer than this, or fewer than `stall_min_bytes` of the body
  // arrived in the last `stall_window` (at least 1 s), counted from the start of the request (a
  // server that stops sending, or only trickles, would otherwise hold the fetch for ever).
  std::chrono::seconds connect_timeout{30};
  std::chrono::seconds stall_window{60};
  long stall_min_bytes = 1024;
};

// The protocols a redirect of `url` may lead to: "https" for an https address, else what the
// options allow ("https", or "http,https").
std::string redirect_protocols(std::string_view url, const FetchOptions& options);

// The head of the final response, after every redirect has been followed.
struct ResponseHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;  // none when the server announces no length
};

class FetchHandler {
 public:
  virtual ~FetchHandler() = default;
  // Called once, before any chunk (also for an empty body). An error ends the fetch with that error.
  virtual talvo::Status on_head(const ResponseHead& head) = 0;
  // Called for every chunk in order. An error ends the fetch with that error.
  virtual talvo::Status on_chunk(std::string_view chunk) = 0;
};

// Runs the request. Errors: the handler's own error unchanged, or
//   "Failed to build HTTP client: " + cause  (the client could not be set up),
//   "Download request failed: " + cause      (no response head: connection, address, redirects),
//   "Download chunk error: " + cause         (the body broke off, stalled or trickled after the head
//                                             arrived, or went on past its announced length).
talvo::Status fetch(const std::string& url, const FetchOptions& options, FetchHandler& handler);

// "404 Not Found": the code, a space and its standard reason phrase (the code alone when the code
// has no standard phrase).
std::string status_text(long status);

}  // namespace talvo_lib::llm::http
