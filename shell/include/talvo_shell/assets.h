// Reading the embedded pages: lookup with decompression, and the answer to a page request of the
// application's own scheme. Pure functions over constant tables; any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <talvo_shell/embedded.h>

namespace talvo_shell {

using Bytes = std::vector<unsigned char>;

// One Brotli stream to its plain bytes (into a fresh buffer); none when the decoder rejects it.
std::optional<Bytes> decompress_asset(std::span<const unsigned char> compressed);

// The plain bytes of the record with this key ("/index.html"), or none.
std::optional<Bytes> lookup_asset(const AssetTable& table, std::string_view key);

struct PageResponse {
  std::string key;        // the record that answered ("/index.html")
  std::string mime_type;  // "text/html", "text/javascript", ...
  Bytes body;
};

// The answer to a request for `path` (the URL's path, still percent-encoded): the asset itself,
// else the path + ".html", else the path + "/index.html", else "/index.html", so every client-side
// route of the main page survives a reload. None only when no index page can be decompressed.
std::optional<PageResponse> resolve_page_request(const AssetTable& table, std::string_view path);

// The content type of a served file, from its extension.
std::string mime_type_for(std::string_view key);

}  // namespace talvo_shell
