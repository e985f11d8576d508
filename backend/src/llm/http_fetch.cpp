#include "llm/http_fetch.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace talvo_lib::llm::http {
namespace {

// curl_global_init is not thread safe; run it once before the first client is built.
CURLcode init_curl_once() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(text[i]) != lower(prefix[i])) return false;
  }
  return true;
}

// "Fewer than `min_bytes` arrived in the last `window`": counted from the body bytes the transfer
// has received, not from libcurl's low-speed check, whose speed is averaged over a few seconds and
// so stays above its limit for a server that sends a small burst every few seconds.
class StallWatch {
 public:
  using Clock = std::chrono::steady_clock;
  StallWatch(std::chrono::seconds window, std::uint64_t min_bytes, Clock::time_point start)
      : window_(window), min_bytes_(min_bytes), start_(start) {
    samples_.push_back({start, 0});
  }

  // Records the bytes received so far; true when the transfer has stalled.
  bool stalled(Clock::time_point now, std::uint64_t received) {
    // The last sample follows the count; the ones before it lie at least 1/64 window apart, which
    // bounds the memory. Counting from the last sample at or before the window's start covers a
    // little more than the window, never less.
    if (samples_.size() < 2 || now - samples_[samples_.size() - 2].at >= window_ / 64) {
      samples_.push_back({now, received});
    } else {
      samples_.back() = {now, received};
    }
    while (samples_.size() > 1 && samples_[1].at <= now - window_) samples_.pop_front();
    if (now - start_ < window_) return false;
    return received - samples_.front().received < min_bytes_;
  }

 private:
  struct Sample {
    Clock::time_point at;
    std::uint64_t received;
  };
  std::chrono::steady_clock::duration window_;
  std::uint64_t min_bytes_;
  Clock::time_point start_;
  std::deque<Sample> samples_;
};

// The state of one transfer, shared by libcurl's callbacks.
struct Transfer {
  CURL* curl = nullptr;
  FetchHandler* handler = nullptr;
  bool head_delivered = false;
  bool block_has_location = false;  // the header block being read names a redirect target
  bool excess_body = false;         // the server sent more body than its Content-Length
  std::optional<StallWatch> stall_watch;
  std::optional<talvo::Error> handler_error;
  char error_buffer[CURL_ERROR_SIZE] = {};

  // Hands the head of the final response to the handler; false when the handler refused it.
  bool deliver_head() {
    head_delivered = true;
    ResponseHead head;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &head.status);
    curl_off_t length = -1;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
      head.content_length = static_cast<std::uint64_t>(length);
    return call_handler([&] { return handler->on_head(head); });
  }

  // Runs one handler call and keeps its error for fetch to return; false when the transfer must
  // stop. An exception must not unwind through libcurl's C frames, so it ends the transfer here.
  template <class Call>
  bool call_handler(Call&& call) {
    try {
      talvo::Status status = call();
      if (status) return true;
      handler_error = std::move(status).take_error();
    } catch (const std::exception& e) {
      handler_error = talvo::err(std::string("Download chunk error: ") + e.what());
    } catch (...) {
      handler_error = talvo::err("Download chunk error: unknown failure");
    }
    return false;
  }

  std::string client_error(CURLcode code) const {
    return error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
  }
};

// libcurl calls this once per header line of every response, redirects included; the empty line
// ends a block. The final response is the first block that is neither informational (1xx) nor a
// redirect that libcurl is about to follow (a proxy's CONNECT answer has no response code yet).
std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  std::string_view line(data, length);
  if (starts_with_ignoring_case(line, "HTTP/")) {
    transfer->block_has_location = false;
  } else if (starts_with_ignoring_case(line, "location:")) {
    transfer->block_has_location = true;
  } else if ((line == "\r\n" || line == "\n") && !transfer->head_delivered) {
    long status = 0;
    curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
    const bool informational = status < 200;
    const bool redirect = status >= 300 && status < 400 && transfer->block_has_location;
    if (!informational && !redirect && !transfer->deliver_head()) return 0;  // 0 aborts the transfer
  }
  return length;
}

std::size_t on_body_chunk(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (!transfer->head_delivered && !transfer->deliver_head()) return 0;
  const std::string_view chunk(data, length);
  return transfer->call_handler([&] { return transfer->handler->on_chunk(chunk); }) ? length : 0;
}

// libcurl hands the body over only up to the announced length and reports bytes beyond it in its
// diagnostic text alone ("Excess found ..."), so that text is the one sign of a longer body.
int on_debug_text(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
  constexpr std::string_view kExcess = "Excess found";
  if (type == CURLINFO_TEXT && std::string_view(data, size).substr(0, kExcess.size()) == kExcess)
    static_cast<Transfer*>(user)->excess_body = true;
  return 0;
}

int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  return transfer->stall_watch->stalled(StallWatch::Clock::now(), static_cast<std::uint64_t>(received)) ? 1 : 0;
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

}  // namespace

talvo::Status fetch(const std::string& url, const FetchOptions& options, FetchHandler& handler) {
  const std::string build_failed = "Failed to build HTTP client: ";
  if (CURLcode code = init_curl_once(); code != CURLE_OK) return talvo::err(build_failed + curl_easy_strerror(code));
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return talvo::err(build_failed + "could not create a libcurl handle");

  Transfer transfer;
  transfer.curl = curl.get();
  transfer.handler = &handler;
  const char* protocols = options.allow_plain_http ? "http,https" : "https";
  const std::string redirects_to = redirect_protocols(url, options);
  const std::pair<CURLoption, const void*> text_options[] = {
      {CURLOPT_USERAGENT, options.user_agent.c_str()},
      {CURLOPT_PROTOCOLS_STR, protocols},
      {CURLOPT_REDIR_PROTOCOLS_STR, redirects_to.c_str()},
  };
  for (const auto& [option, value] : text_options) {
    if (CURLcode code = curl_easy_setopt(curl.get(), option, value); code != CURLE_OK)
      return talvo::err(build_failed + curl_easy_strerror(code));
  }
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, transfer.error_buffer);
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM for name look-ups
  curl_easy_setopt(curl.get(), CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, options.max_redirects);
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connect_timeout.count()));
  const auto stall_window = std::max(options.stall_window, std::chrono::seconds(1));
  transfer.stall_watch.emplace(stall_window, static_cast<std::uint64_t>(std::max(0L, options.stall_min_bytes)),
                               StallWatch::Clock::now());
  curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(curl.get(), CURLOPT_VERBOSE, 1L);  // only into on_debug_text
  curl_easy_setopt(curl.get(), CURLOPT_DEBUGFUNCTION, &on_debug_text);
  curl_easy_setopt(curl.get(), CURLOPT_DEBUGDATA, &transfer);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, &on_header_line);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &on_body_chunk);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &transfer);
  if (CURLcode code = curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str()); code != CURLE_OK)
    return talvo::err("Download request failed: " + std::string(curl_easy_strerror(code)));

  const CURLcode result = curl_easy_perform(curl.get());
  if (transfer.handler_error) return std::move(*transfer.handler_error);
  const char* stage = transfer.head_delivered ? "Download chunk error: " : "Download request failed: ";
  if (result == CURLE_ABORTED_BY_CALLBACK) {
    return talvo::err(stage + ("fewer than " + std::to_string(options.stall_min_bytes) + " bytes arrived in the last " +
                               std::to_string(stall_window.count()) + " s"));
  }
  if (result != CURLE_OK) return talvo::err(stage + transfer.client_error(result));
  // A response whose head did not end in a way the header callback recognised (or with no body).
  if (!transfer.head_delivered && !transfer.deliver_head()) return std::move(*transfer.handler_error);
  if (transfer.excess_body) {
    curl_off_t announced = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    return talvo::err("Download chunk error: the server sent more than the " + std::to_string(announced) +
                      " bytes it announced");
  }
  return {};
}

std::string redirect_protocols(std::string_view url, const FetchOptions& options) {
  if (starts_with_ignoring_case(url, "https:") || !options.allow_plain_http) return "https";
  return "http,https";
}

std::string status_text(long status) {
  static const std::map<long, const char*> phrases = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non Authoritative Information"},
      {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
      {208, "Already Reported"}, {226, "IM Used"}, {300, "Multiple Choices"}, {301, "Moved Permanently"},
      {302, "Found"}, {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"},
      {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"},
      {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"},
      {405, "Method Not Allowed"}, {406, "Not Acceptable"}, {407, "Proxy Authentication Required"},
      {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"},
      {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
      {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
      {418, "I'm a teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
      {424, "Failed Dependency"}, {425, "Too Early"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
      {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
      {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"},
      {508, "Loop Detected"}, {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  auto found = phrases.find(status);
  std::string text = std::to_string(status);
  if (found != phrases.end()) text += std::string(" ") + found->second;
  return text;
}

}  // namespace talvo_lib::llm::http
