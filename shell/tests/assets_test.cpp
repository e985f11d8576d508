/*
 * Tests the embedded page assets. A fixture builds a small table of Brotli-compressed records to
 * check how page requests fall back to known keys, how undecodable or invalid content is handled,
 * and that lookups are exact. A second group checks the table the build generated against the
 * pages folder on disk, its script hashes and its window icon.
 */
#include <brotli/encode.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <talvo_shell/assets.h>

namespace fs = std::filesystem;
using talvo_shell::Bytes;

namespace {

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Starts from the encoder's worst-case bound plus 16 spare bytes. BrotliEncoderCompress lowers
// size to the bytes it actually wrote, and resize trims the buffer to that length.
Bytes compress(std::string_view text) {
  size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  Bytes out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Builds a quoted token of the form 'sha256-<base64>'. The 32 digest bytes encode to 44 base64
// characters, and the 8-character prefix and closing quote bring each token to 53, the length
// checked for every script hash below.
std::string sha256_hash(const Bytes& plain) {
  gchar* hex = nullptr;
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, plain.data(), static_cast<gssize>(plain.size()));
  guint8 digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  hex = g_base64_encode(digest, length);
  std::string text = "'sha256-" + std::string(hex) + "'";
  g_free(hex);
  return text;
}

// A small table of our own, so the request fallbacks are checked against known content.
class FixtureTable : public ::testing::Test {
 protected:
  // Entries are added in this order, so their indexes are fixed: 2 is "/broken.js" and 4 is
  // "/index.html", and the later tests patch blobs_ and records_ by those numbers.
  void SetUp() override {
    add("/a b.txt", "spaced");
    add("/assets/app-1234abcd.js", "console.log(1)");
    add("/broken.js", "");
    add("/docs/index.html", "<p>docs</p>");
    add("/index.html", "<div id=root></div>");
    add("/invalid.html", std::string("caf\xff", 4));
    add("/overlay.html", "<div id=overlay-root></div>");
    blobs_[2] = {1, 2, 3, 4, 5};  // "/broken.js" is not a Brotli stream
    // Records are built only after every blob is final, including the overwritten "/broken.js"
    // one.
    for (size_t i = 0; i < keys_.size(); ++i) records_.push_back({keys_[i], blobs_[i]});
    table_.records = records_;
  }
  void add(std::string key, std::string_view plain) {
    keys_.push_back(std::move(key));
    blobs_.push_back(compress(plain));
  }
  std::vector<std::string> keys_;
  std::vector<Bytes> blobs_;
  std::vector<talvo_shell::AssetRecord> records_;
  talvo_shell::AssetTable table_;
};

// "/overlay" and "/overlay/" map to "/overlay.html", and "/docs" maps to "/docs/index.html".
// Percent escapes are decoded before matching. Any other unmatched path, an undecodable stored
// asset, or a path climbing with ".." gets the main index page.
TEST_F(FixtureTable, RequestPathsFallBackToTheMatchingPage) {
  struct Case {
    std::string_view path, key, mime;
  } cases[] = {
      {"/", "/index.html", "text/html; charset=utf-8"},
      {"", "/index.html", "text/html; charset=utf-8"},
      {"/settings", "/index.html", "text/html; charset=utf-8"},
      {"/auth/callback", "/index.html", "text/html; charset=utf-8"},
      {"/overlay", "/overlay.html", "text/html; charset=utf-8"},
      {"/overlay/", "/overlay.html", "text/html; charset=utf-8"},
      {"/overlay.html", "/overlay.html", "text/html; charset=utf-8"},
      {"/docs", "/docs/index.html", "text/html; charset=utf-8"},
      {"/assets/app-1234abcd.js", "/assets/app-1234abcd.js", "text/javascript"},
      {"/a%20b.txt", "/a b.txt", "text/plain"},
      {"/broken.js", "/index.html", "text/html; charset=utf-8"},  // undecodable: treated as missing
      {"/../../etc/passwd", "/index.html", "text/html; charset=utf-8"},
  };
  for (const auto& c : cases) {
    auto response = talvo_shell::resolve_page_request(table_, c.path);
    ASSERT_TRUE(response) << c.path;
    EXPECT_EQ(response->key, c.key) << c.path;
    EXPECT_EQ(response->mime_type, c.mime) << c.path;
  }
  EXPECT_EQ(text_of(talvo_shell::resolve_page_request(table_, "/docs")->body), "<p>docs</p>");
}

TEST_F(FixtureTable, InvalidUtf8InAPageIsReplaced) {
  auto response = talvo_shell::resolve_page_request(table_, "/invalid.html");
  ASSERT_TRUE(response);
  // EF BF BD is the UTF-8 form of U+FFFD, so "caf" plus the bad byte comes back as "caf" plus one
  // replacement character.
  EXPECT_EQ(text_of(response->body), "caf\xef\xbf\xbd");
}

// lookup_asset does no fallback: a key that lacks its leading slash or differs in case answers
// nothing.
TEST_F(FixtureTable, LookupIsExactAndUndecodableStreamsAnswerNothing) {
  EXPECT_EQ(text_of(*talvo_shell::lookup_asset(table_, "/index.html")), "<div id=root></div>");
  EXPECT_FALSE(talvo_shell::lookup_asset(table_, "index.html"));
  EXPECT_FALSE(talvo_shell::lookup_asset(table_, "/INDEX.HTML"));
  EXPECT_FALSE(talvo_shell::lookup_asset(table_, "/broken.js"));
  // A truncated stream is rejected rather than answered in part.
  Bytes truncated(blobs_[4].begin(), blobs_[4].end() - 2);
  EXPECT_FALSE(talvo_shell::decompress_asset(truncated));
}

TEST_F(FixtureTable, WithoutADecodableIndexPageARequestGetsNoAnswer) {
  // Only records_ is changed here, yet table_ is expected to see it. With the index page
  // undecodable, a fallback path has nothing to answer, while "/overlay" still resolves to its own
  // page.
  blobs_[4] = {9, 9, 9};
  records_[4] = {keys_[4], blobs_[4]};
  EXPECT_FALSE(talvo_shell::resolve_page_request(table_, "/settings"));
  EXPECT_TRUE(talvo_shell::resolve_page_request(table_, "/overlay"));
}

// ---- the table the build generated ---------------------------------------------------------

TEST(EmbeddedAssets, EveryBuiltFileIsEmbeddedAndDecompressesToItsBytes) {
  const auto& table = talvo_embedded_assets();
  std::map<std::string, fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(TALVO_PAGES_DIR))
    if (entry.is_regular_file()) files["/" + fs::relative(entry.path(), TALVO_PAGES_DIR).generic_string()] = entry.path();
  // Equal counts, together with each record naming a file on disk, leave a built file uncovered
  // only if two records share a key.
  ASSERT_EQ(table.records.size(), files.size());
  for (const auto& record : table.records) {
    auto source = files.find(std::string(record.key));
    ASSERT_NE(source, files.end()) << record.key;
    auto plain = talvo_shell::decompress_asset(record.compressed);
    ASSERT_TRUE(plain) << record.key;
    EXPECT_EQ(*plain, read_file(source->second)) << record.key;
    // Compressed data may exceed its plain text by at most 16 bytes.
    EXPECT_LE(record.compressed.size(), plain->size() + 16) << record.key;
  }
}

TEST(EmbeddedAssets, ScriptHashesAreTheDigestsOfTheScripts) {
  const auto& table = talvo_embedded_assets();
  std::multiset<std::string> expected;
  // A multiset keeps duplicates, so two scripts with identical contents must appear twice in the
  // table's hash list too.
  for (const auto& record : table.records)
    if (record.key.ends_with(".js")) expected.insert(sha256_hash(*talvo_shell::decompress_asset(record.compressed)));
  std::multiset<std::string> actual(table.script_hashes.begin(), table.script_hashes.end());
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(actual, expected);
  for (const auto& hash : actual) EXPECT_EQ(hash.size(), 53u);
}

TEST(EmbeddedAssets, PagesOfBothWindowsAreServed) {
  const auto& table = talvo_embedded_assets();
  auto main_page = talvo_shell::resolve_page_request(table, "/settings");
  ASSERT_TRUE(main_page);
  EXPECT_EQ(main_page->key, "/index.html");
  EXPECT_NE(text_of(main_page->body).find("id=\"root\""), std::string::npos);
  auto overlay = talvo_shell::resolve_page_request(table, "/overlay");
  ASSERT_TRUE(overlay);
  EXPECT_EQ(overlay->key, "/overlay.html");
  EXPECT_NE(text_of(overlay->body).find("id=\"overlay-root\""), std::string::npos);
}

TEST(EmbeddedAssets, DefaultWindowIconIsAnOpaque32PixelSquare) {
  const auto& icon = talvo_embedded_assets().icon;
  ASSERT_EQ(icon.width, 32u);
  ASSERT_EQ(icon.height, 32u);
  // 32 by 32 pixels at 4 bytes each is 4096 bytes; the loop reads every fourth byte from index 3,
  // the alpha of each pixel.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  for (size_t i = 3; i < icon.rgba.size(); i += 4) ASSERT_EQ(icon.rgba[i], 255) << "pixel " << i / 4;
  auto pixel = [&](int x, int y) {
    // Pixel (x, y) starts at byte (y*32 + x)*4, so (16, 12) starts at byte 1600.
    const unsigned char* p = &icon.rgba[(y * 32 + x) * 4];
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  EXPECT_EQ(pixel(0, 0), (std::array<int, 3>{250, 247, 245}));    // near-white background
  EXPECT_EQ(pixel(16, 12), (std::array<int, 3>{253, 140, 41}));   // the orange figure
}

}  // namespace
