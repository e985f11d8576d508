// A minimal W3C WebDriver client for end-to-end tests of the application through
// WebKitWebDriver (Debian package webkit2gtk-driver), which starts the program in its automation
// mode; the application hands out its main window as the first page and its next window as the
// second (shell/src/gtk.app.cpp).
#pragma once

#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <talvo/json.h>

namespace talvo_test {

// A loopback port that was free a moment ago, for the driver to listen on.
inline int free_loopback_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

inline size_t append_to(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// Just enough of the W3C WebDriver protocol: a session, scripts in the current page, switching pages.
class WebDriver {
  using Json = talvo::Json;

 public:
  explicit WebDriver(int port) : base_("http://127.0.0.1:" + std::to_string(port)) {}

  Json request(const std::string& method, const std::string& path, const Json& body = nullptr) {
    CURL* curl = curl_easy_init();
    std::string url = base_ + path, answer, payload = body.is_null() ? "" : body.dump();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (method == "POST") curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &append_to);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    CURLcode code = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (code != CURLE_OK) return Json{{"value", {{"error", curl_easy_strerror(code)}}}};
    return Json::parse(answer, nullptr, false);
  }

  bool ready() { return request("GET", "/status").value("value", Json::object()).value("ready", false); }

  // Starts `binary --automation` followed by `arguments`.
  bool start_session(const std::string& binary, const std::vector<std::string>& arguments = {}) {
    Json args = Json::array({"--automation"});
    for (const auto& argument : arguments) args.push_back(argument);
    Json capabilities = {
        {"capabilities", {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", args}}}}}}}};
    Json session = request("POST", "/session", capabilities);
    if (!session["value"].contains("sessionId")) return false;
    session_ = "/session/" + session["value"]["sessionId"].get<std::string>();
    return true;
  }
  void end_session() {
    if (!session_.empty()) request("DELETE", session_);
  }

  // Runs `script` (which calls `done(result)`) in the current page.
  Json run(const std::string& script) {
    std::string body = "const done = arguments[arguments.length - 1];" + script;
    return request("POST", session_ + "/execute/async", {{"script", body}, {"args", Json::array()}})["value"];
  }

  // The handle of the page the session works in now.
  std::string current_page() { return request("GET", session_ + "/window")["value"].get<std::string>(); }
  // A second browsing context: the application hands out its next window.
  std::string open_next_page() {
    return request("POST", session_ + "/window/new", Json::object())["value"].value("handle", "");
  }
  void switch_to(const std::string& handle) { request("POST", session_ + "/window", {{"handle", handle}}); }

 private:
  std::string base_;
  std::string session_;
};

}  // namespace talvo_test
