/*
 * Serves the embedded pages. A record is found by binary search over the table's keys, and its
 * Brotli stream is decompressed into a fresh buffer. A page request tries the decoded path under
 * three keys before it falls back to the index page. HTML answers are made valid UTF-8 and
 * labelled with a charset, while other types come from the extension table.
 */
#include "talvo_shell/assets.h"

#include <brotli/decode.h>
#include <glib.h>

#include <algorithm>
#include <memory>

namespace talvo_shell {

std::optional<Bytes> decompress_asset(std::span<const unsigned char> compressed) {
  // The same 4096 bytes bound both the input slice handed to each decoder step and the output
  // window that is appended to the result after each step.
  constexpr size_t kWindow = 4096;
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  Bytes plain;
  // Only a first guess: plain text is usually larger, and the vector grows as each window is
  // appended.
  plain.reserve(compressed.size());
  size_t offset = 0;
  unsigned char window[kWindow];
  for (;;) {
    // At the end of the input this becomes 0, yet the decoder may still flush buffered output
    // (NEEDS_MORE_OUTPUT), so the loop goes on until success, error or truncation.
    size_t available_in = std::min(kWindow, compressed.size() - offset);
    const uint8_t* next_in = compressed.data() + offset;
    size_t available_out = kWindow;
    uint8_t* next_out = window;
    BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // The decoder may leave part of the slice unread; the offset advances only by what it
    // consumed, so the next step resumes exactly there.
    offset = static_cast<size_t>(next_in - compressed.data());
    plain.insert(plain.end(), window, window + (kWindow - available_out));
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return plain;
    if (result == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
    // Needs input but the stream is used up: truncated.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && offset >= compressed.size()) return std::nullopt;
  }
}

std::optional<Bytes> lookup_asset(const AssetTable& table, std::string_view key) {
  // Binary search: the records must be sorted ascending by key under this same byte-wise
  // comparison, or a present key can be missed.
  auto found = std::lower_bound(table.records.begin(), table.records.end(), key,
                                [](const AssetRecord& record, std::string_view k) { return record.key < k; });
  if (found == table.records.end() || found->key != key) return std::nullopt;
  return decompress_asset(found->compressed);
}

std::string mime_type_for(std::string_view key) {
  struct Type {
    std::string_view extension, mime;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html"},       {".js", "text/javascript"}, {".mjs", "text/javascript"},
      {".css", "text/css"},         {".svg", "image/svg+xml"},  {".json", "application/json"},
      {".png", "image/png"},        {".ico", "image/x-icon"},   {".woff2", "font/woff2"},
      {".woff", "font/woff"},       {".txt", "text/plain"},     {".wasm", "application/wasm"},
  };
  // Case-sensitive suffix test with the first hit winning, so "app.JS" falls through to the
  // octet-stream default.
  for (const auto& type : kTypes)
    if (key.ends_with(type.extension)) return std::string(type.mime);
  return "application/octet-stream";
}

namespace {

std::string percent_decode(std::string_view text) {
  std::string owned(text);
  gchar* decoded = g_uri_unescape_string(owned.c_str(), nullptr);
  if (!decoded) return owned;  // a malformed escape: look the raw text up (it will fall back)
  std::string result(decoded);
  g_free(decoded);
  return result;
}

std::optional<PageResponse> answer(const AssetTable& table, const std::string& key) {
  auto bytes = lookup_asset(table, key);
  if (!bytes) return std::nullopt;
  PageResponse response{key, mime_type_for(key), std::move(*bytes)};
  if (response.mime_type == "text/html") {
    // Pages are sent as text: invalid UTF-8 is replaced rather than passed on.
    gchar* valid = g_utf8_make_valid(reinterpret_cast<const gchar*>(response.body.data()),
                                     static_cast<gssize>(response.body.size()));
    std::string text(valid);
    g_free(valid);
    response.body.assign(text.begin(), text.end());
    response.mime_type = "text/html; charset=utf-8";
  }
  return response;
}

}  // namespace

std::optional<PageResponse> resolve_page_request(const AssetTable& table, std::string_view path) {
  // Only one trailing slash goes, so "/settings/" becomes "settings" and is tried as "/settings",
  // "/settings.html", "/settings/index.html", then "/index.html".
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string name = percent_decode(path);
  // A bare "/" becomes "index.html", whose first key "/index.html" answers at once.
  if (name.empty()) name = "index.html";
  else if (name.front() == '/') name.erase(0, 1);

  for (const std::string& key : {"/" + name, "/" + name + ".html", "/" + name + "/index.html"}) {
    if (auto response = answer(table, key)) return response;
  }
  return answer(table, "/index.html");
}

}  // namespace talvo_shell
