/*
 * Tests the key-value storage, where each key is kept as KEY.json in the storage folder under the
 * application data folder. A write goes through a temporary file that is renamed into place, and
 * the folder is then synced. Each test gets its own data home, and names_in lists the folder so
 * tests can prove no temporary or stray file remains. The cases cover round trips, the storage
 * commands, folder-sync errors, a deleted folder, unreadable entries, failed writes, file-name
 * length, stale temporary files, a missing user folder, and keys that would reach outside the
 * folder.
 */
#include "talvo_lib/storage.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <map>

#include "talvo_lib/commands.h"
#include "support/data_home.h"
#include "support/file_size_limit.h"
#include "support/folder_syncs.h"

namespace {

namespace fs = std::filesystem;
namespace storage = talvo_lib::storage;
using talvo_lib::Json;
using talvo_test::read_file;
using talvo_test::write_file;
using talvo_test::ScopedFileSizeLimit;

class Storage : public ::testing::Test {
 protected:
  fs::path storage_dir() const { return home_.app_dir() / "storage"; }
  std::vector<std::string> names_in(const fs::path& dir) const {
    std::vector<std::string> names;
    // Hidden names are listed too, so leftover temporary files starting with a dot show up.
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    // Sorted so that comparisons do not depend on the order the directory yields.
    std::sort(names.begin(), names.end());
    return names;
  }
  talvo_test::DataHome home_;
};

TEST_F(Storage, AKeyNeverSetReadsAsNoneAndRemovesFine) {
  auto value = storage::get_item("talvo_language");
  ASSERT_TRUE(value.ok()) << value.error();
  // An absent key is a success holding no value, not an error.
  EXPECT_FALSE(value->has_value());
  EXPECT_TRUE(storage::remove_item("talvo_language").ok());
  EXPECT_EQ(*talvo_lib::command_set().invoke({}, "get_storage_item", {{"key", "talvo_language"}}), Json(nullptr));
}

TEST_F(Storage, ValuesReadBackByteForByte) {
  // Newlines, CRLF, non-ASCII and JSON-looking text all come back unchanged: despite the .json
  // name, the value is not encoded.
  for (std::string value : {std::string(""), std::string("Alt+Space"), std::string("line end\n"),
                            std::string("{\"a\": [1, \"ü\"]}"), std::string("crlf\r\n\r\n")}) {
    ASSERT_TRUE(storage::set_item("talvo_value", value).ok());
    auto read = storage::get_item("talvo_value");
    ASSERT_TRUE(read.ok() && read->has_value()) << value;
    EXPECT_EQ(**read, value);
  }
  // The hotkey is stored as its own nine characters, nothing added.
  ASSERT_TRUE(storage::set_item("talvo_hotkey", "Alt+Space").ok());
  EXPECT_EQ(read_file(storage_dir() / "talvo_hotkey.json"), "Alt+Space");
  // A replaced value leaves no temporary file behind.
  EXPECT_EQ(names_in(storage_dir()), (std::vector<std::string>{"talvo_hotkey.json", "talvo_value.json"}));
}

TEST_F(Storage, CommandsSetGetAndRemove) {
  const auto& commands = talvo_lib::command_set();
  // Values are strings: "55" reads back as the string "55", not a number.
  EXPECT_EQ(*commands.invoke({}, "set_storage_item", {{"key", "talvo_wpm_speed"}, {"value", "55"}}), Json(nullptr));
  EXPECT_EQ(*commands.invoke({}, "get_storage_item", {{"key", "talvo_wpm_speed"}}), Json("55"));
  EXPECT_EQ(*commands.invoke({}, "remove_storage_item", {{"key", "talvo_wpm_speed"}}), Json(nullptr));
  EXPECT_EQ(*commands.invoke({}, "get_storage_item", {{"key", "talvo_wpm_speed"}}), Json(nullptr));
  EXPECT_FALSE(fs::exists(storage_dir() / "talvo_wpm_speed.json"));
}

// A replaced file keeps its new name through a power cut only once its folder is on the disk too:
// the folder is synced after the rename (the history, the unsaved dictations and the model checks'
// file are written the same way). A file system that cannot sync folders answers EINVAL and still
// takes the value; any other failure of that sync fails the write.
TEST_F(Storage, AWriteSyncsItsFolderAfterTheRename) {
  struct Case {
    const char* value;
    // 0 lets the sync succeed; any other value is the errno that the sync fails with.
    int sync_error;
    const char* error;  // none: written
  };
  const Case cases[] = {
      {"synced", 0, nullptr},
      {"on a file system that cannot sync folders", EINVAL, nullptr},
      {"on a failing disk", EIO, "Failed to write storage: Input/output error"},
  };
  // Each case then replaces an existing file rather than creating one.
  ASSERT_TRUE(storage::set_item("talvo_hotkey", "Alt+Space").ok());
  for (const auto& c : cases) {
    talvo_test::ScopedFolderSyncs syncs(c.sync_error);
    auto written = storage::set_item("talvo_hotkey", c.value);
    EXPECT_EQ(written.ok() ? std::string() : written.error(), c.error ? c.error : "") << c.value;
    // Exactly one folder sync per write, whether that sync succeeds or fails.
    ASSERT_EQ(syncs.calls().size(), 1u) << c.value;
    EXPECT_EQ(syncs.calls()[0].folder, fs::canonical(storage_dir())) << c.value;
    // The new value had the name already, and no temporary file was left.
    EXPECT_EQ(syncs.calls()[0].files, (std::map<std::string, std::string>{{"talvo_hotkey.json", c.value}})) << c.value;
  }
}

TEST_F(Storage, ADeletedStorageFolderIsCreatedAgain) {
  ASSERT_TRUE(storage::set_item("before", "1").ok());
  // The whole application folder goes, not only the storage folder; the next write creates both
  // again.
  fs::remove_all(home_.app_dir());
  ASSERT_TRUE(storage::set_item("after", "2").ok());
  EXPECT_EQ(**storage::get_item("after"), "2");
  EXPECT_FALSE(storage::get_item("before")->has_value());
}

TEST_F(Storage, UnreadableEntriesFailWithTheCause) {
  fs::create_directories(storage_dir() / "folder.json");
  // A folder named like a key's file is refused on read, and on remove the system's "Is a
  // directory" is passed through.
  EXPECT_EQ(storage::get_item("folder").error(), "Failed to read storage: Not a regular file (a folder)");
  EXPECT_EQ(storage::remove_item("folder").error(), "Failed to remove storage: Is a directory");
  write_file(storage_dir() / "latin1.json", "caf\xE9");
  // The lone byte is not valid UTF-8, so the read fails instead of returning altered text.
  EXPECT_EQ(storage::get_item("latin1").error(), "Failed to read storage: stream did not contain valid UTF-8");
}

TEST_F(Storage, AFailedWriteKeepsTheOldValue) {
  ASSERT_TRUE(storage::set_item("talvo_custom_styles", "old value").ok());
  {
    // The file-size limit makes the temporary file's write fail part-way ("File too large").
    ScopedFileSizeLimit limit(4);
    auto written = storage::set_item("talvo_custom_styles", "a new and longer value");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), "Failed to write storage: File too large");
  }
  EXPECT_EQ(**storage::get_item("talvo_custom_styles"), "old value");
  // The failed temporary file is removed, and the old file keeps its name.
  EXPECT_EQ(names_in(storage_dir()), std::vector<std::string>{"talvo_custom_styles.json"});
}

TEST_F(Storage, EveryKeyWhoseFileNameFitsCanBeStored) {
  // File names hold at most 255 bytes: KEY.json fits up to a key of 250 bytes.
  for (std::size_t length : {1u, 200u, 239u, 250u}) {
    const std::string key(length, 'k');
    ASSERT_TRUE(storage::set_item(key, "first").ok()) << length;
    auto replaced = storage::set_item(key, "second");
    ASSERT_TRUE(replaced.ok()) << length << ": " << replaced.error();
    EXPECT_EQ(**storage::get_item(key), "second") << length;
    EXPECT_EQ(names_in(storage_dir()), std::vector<std::string>{key + ".json"});
    EXPECT_TRUE(storage::remove_item(key).ok()) << length;
  }
  // 251 + 5 = 256 bytes: the system refuses the name, and no file or temporary file is left.
  EXPECT_EQ(storage::set_item(std::string(251, 'k'), "v").error(), "Failed to write storage: File name too long");
  EXPECT_TRUE(names_in(storage_dir()).empty());
}

TEST_F(Storage, TemporaryFilesOfACrashedWriteGoWhenTheFolderIsNextWritten) {
  fs::create_directories(storage_dir());
  const auto an_hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  auto left_behind = [&](const std::string& name) {
    write_file(storage_dir() / name, "partial");
    fs::last_write_time(storage_dir() / name, an_hour_ago);
  };
  left_behind(".talvo-tmp-Ab12Cd");
  left_behind(".talvo-tmp-a.json");    // the stored key ".talvo-tmp-a", not a temporary file
  left_behind(".talvo-tmp-Ab12Cd7");  // not a name of ours
  // Recent, so it is kept even though its name has the same form as the one that is removed.
  write_file(storage_dir() / ".talvo-tmp-Zz98Yx", "being written by another process now");

  // Any write to the folder triggers the clean-up; only ".talvo-tmp-Ab12Cd" is expected to go.
  ASSERT_TRUE(storage::set_item("talvo_language", "es").ok());
  EXPECT_EQ(names_in(storage_dir()), (std::vector<std::string>{".talvo-tmp-Ab12Cd7", ".talvo-tmp-Zz98Yx",
                                                               ".talvo-tmp-a.json", "talvo_language.json"}));
}

TEST_F(Storage, WithoutAPerUserFolderEveryOperationSaysSo) {
  // While this object lives, no per-user folder can be found, and all four operations fail with
  // the same text.
  talvo_test::NoUserFolder no_user_folder;
  auto get = storage::get_item("k");
  auto set = storage::set_item("k", "v");
  auto remove = storage::remove_item("k");
  auto app = storage::app_data_dir();
  EXPECT_EQ(get.error(), "Could not find config directory");
  EXPECT_EQ(set.error(), "Could not find config directory");
  EXPECT_EQ(remove.error(), "Could not find config directory");
  EXPECT_EQ(app.error(), "Could not find config directory");
}

class StorageKeyEscape : public Storage, public ::testing::WithParamInterface<std::string> {};

TEST_P(StorageKeyEscape, IsRefusedAndTouchesNothingOutside) {
  const std::string key = GetParam();
  // Files that the key would reach if it were joined unchecked.
  fs::create_directories(storage_dir());
  write_file(home_.app_dir() / "escape.json", "outside");
  write_file(home_.root() / "escape.json", "outside");
  // "talvo_hotkey\0../escape" holds both a NUL and a slash and gets the slash message.
  const std::string expected = key.find('/') != std::string::npos
                                   ? "Invalid storage key: a key must not contain \"/\""
                                   : "Invalid storage key: a key must not contain a NUL character";

  auto get = storage::get_item(key);
  auto set = storage::set_item(key, "written");
  auto remove = storage::remove_item(key);
  EXPECT_EQ(get.error(), expected);
  EXPECT_EQ(set.error(), expected);
  EXPECT_EQ(remove.error(), expected);
  EXPECT_EQ(talvo_lib::command_set().invoke({}, "get_storage_item", {{"key", key}}).error(), expected);

  // Neither decoy file was read over or removed.
  EXPECT_EQ(read_file(home_.app_dir() / "escape.json"), "outside");
  EXPECT_EQ(read_file(home_.root() / "escape.json"), "outside");
  EXPECT_TRUE(names_in(storage_dir()).empty());
}

INSTANTIATE_TEST_SUITE_P(Keys, StorageKeyEscape,
                         ::testing::Values("../escape", "../../escape", "/etc/passwd", "sub/key", "talvo_hotkey/",
                                           std::string("talvo_hotkey\0../escape", 23), std::string("\0", 1)));

TEST_F(Storage, DotKeysStayInsideTheStorageFolder) {
  // The ".json" suffix turns them into ordinary names inside the folder.
  for (const char* key : {".", "..", ""}) {
    ASSERT_TRUE(storage::set_item(key, key).ok()) << key;
    EXPECT_EQ(**storage::get_item(key), key);
  }
  EXPECT_EQ(names_in(storage_dir()), (std::vector<std::string>{"...json", "..json", ".json"}));
  for (const char* key : {".", "..", ""}) EXPECT_TRUE(storage::remove_item(key).ok());
  EXPECT_TRUE(names_in(storage_dir()).empty());
  // Removing the ".." key removed only "...json", not a parent folder.
  EXPECT_TRUE(fs::exists(home_.app_dir()));
}

}  // namespace
