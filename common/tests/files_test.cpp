/*
 * Tests the bounded openers and readers of talvo/files.h against real files in a fresh folder per
 * test. FilesTest creates that folder with mkdtemp in SetUp, removes it with everything in it in
 * TearDown, and write() puts a file there and returns its path. The tests check that links to
 * regular files are followed, that each other kind of file is refused with its kind named by all
 * four entry points, that the byte bound holds both at open and during the read, and that a cut
 * tail starts on a whole line.
 */
#include <talvo/files.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {
namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so the string itself becomes the new folder's path.
    std::string pattern = (fs::temp_directory_path() / "talvo-files-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::string& name, const std::string& bytes) {
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before its path is used.
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return dir_ / name;
  }

  fs::path dir_;
};

TEST_F(FilesTest, ReadsARegularFileAndOneThroughALinkWithinTheBound) {
  fs::path file = write("value.json", "Alt+Space");
  fs::create_symlink(file, dir_ / "link.json");
  for (const fs::path& path : {file, dir_ / "link.json"}) {
    // The bound 9 equals the file's length, so a file exactly as large as the bound must be read
    // whole; likewise an empty file with bound 0.
    auto text = talvo::read_regular_file(path, 9);
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(*text, "Alt+Space");
  }
  auto empty = talvo::read_regular_file(write("empty.json", ""), 0);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, "");
}

// Each of these would block, never end or fail late in a plain open and read-all; here each is
// refused at once with its kind named.
TEST_F(FilesTest, RefusesEverythingButARegularFileWithoutWaiting) {
  struct Case {
    const char* name;
    std::function<fs::path()> make;
    const char* error;
  };
  // The second FIFO and /dev/zero are reached through links, so the kind named must be the
  // target's, not the link's.
  const Case cases[] = {
      {"FIFO", [&] { ::mkfifo((dir_ / "fifo").c_str(), 0600); return dir_ / "fifo"; }, "Not a regular file (a FIFO)"},
      {"link to a FIFO", [&] { ::mkfifo((dir_ / "fifo2").c_str(), 0600); fs::create_symlink(dir_ / "fifo2", dir_ / "l");
                               return dir_ / "l"; }, "Not a regular file (a FIFO)"},
      {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", dir_ / "zero"); return dir_ / "zero"; },
       "Not a regular file (a device)"},
      {"folder", [&] { fs::create_directory(dir_ / "folder"); return dir_ / "folder"; }, "Not a regular file (a folder)"},
      {"socket", [&] {
         // Binding a Unix socket leaves a socket file at the path after the descriptor is closed;
         // opening such a file fails with ENXIO, which open_regular_file turns into the socket
         // message.
         int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::string path = (dir_ / "sock").string();
         // copy stops one byte short of sun_path's end, so the zeroed address keeps the path
         // terminated.
         path.copy(address.sun_path, sizeof address.sun_path - 1);
         ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
         ::close(fd);
         return dir_ / "sock";
       }, "Not a regular file (a socket)"},
      {"missing", [&] { return dir_ / "missing"; }, "No such file or directory"},
  };
  for (const Case& c : cases) {
    fs::path path = c.make();
    // The bound is far above anything here, so only the file's kind decides, and all four entry
    // points must give the same text.
    auto text = talvo::read_regular_file(path, 1 << 20);
    ASSERT_FALSE(text.ok()) << c.name;
    EXPECT_EQ(text.error(), c.error) << c.name;
    auto opened = talvo::open_regular_file(path);
    ASSERT_FALSE(opened.ok()) << c.name;
    EXPECT_EQ(opened.error(), c.error) << c.name;
    auto stream = talvo::open_regular_stream(path);
    ASSERT_FALSE(stream.ok()) << c.name;
    EXPECT_EQ(stream.error(), c.error) << c.name;
    auto tail = talvo::read_regular_file_tail(path, 1 << 20);
    ASSERT_FALSE(tail.ok()) << c.name;
    EXPECT_EQ(tail.error(), c.error) << c.name;
  }
}

// 1001 bytes against a bound of 1000 is refused on the size seen at open, before any read.
TEST_F(FilesTest, AFileOverTheBoundIsRefusedUnread) {
  fs::path file = write("big.json", std::string(1001, 'x'));
  auto text = talvo::read_regular_file(file, 1000);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error(), "Larger than 1000 bytes");
}

// A regular file may hold more than its size says (the kernel's files say 0): the bound holds
// while it is read.
TEST_F(FilesTest, TheBoundHoldsForAFileLargerThanItsSize) {
  // With bound 16 the read itself must stop the file; with 1 MiB the whole text comes back,
  // starting with its Name: line.
  auto text = talvo::read_regular_file("/proc/self/status", 16);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error(), "Larger than 16 bytes");
  auto whole = talvo::read_regular_file("/proc/self/status", 1 << 20);
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(whole->rfind("Name:", 0), 0u);
}

TEST_F(FilesTest, TheTailBeginsWithAWholeLine) {
  const fs::path file = write("talvo.log", "one\ntwo\nthree\n");  // 14 bytes
  // The file is 14 bytes. For 13, the read starts at 14 - 13 - 1 = 0 and drops "one\n" up to its
  // newline. For 10, it starts at 3 on a newline, so only that byte goes. For 5, it starts at 8 on
  // "three\n", whose only newline is its last byte, so nothing is left.
  const struct {
    std::uint64_t max_bytes;
    const char* tail;
  } cases[] = {{100, "one\ntwo\nthree\n"}, {14, "one\ntwo\nthree\n"}, {13, "two\nthree\n"}, {10, "two\nthree\n"},
               {9, "three\n"}, {6, "three\n"}, {5, ""}, {0, ""}};
  for (const auto& c : cases) {
    auto tail = talvo::read_regular_file_tail(file, c.max_bytes);
    ASSERT_TRUE(tail.ok()) << c.max_bytes << ": " << tail.error();
    EXPECT_EQ(*tail, c.tail) << c.max_bytes;
  }
}

TEST_F(FilesTest, OpenGivesTheSizeAndADescriptorClosedOnExec) {
  fs::path file = write("model.bin", "12345");
  auto opened = talvo::open_regular_file(file);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(opened->size, 5u);
  EXPECT_NE(::fcntl(opened->fd.get(), F_GETFD) & FD_CLOEXEC, 0);
  // The number is kept before the move; once the moved-to RegularFile dies, fcntl on it must fail
  // because the descriptor was closed.
  int fd = opened->fd.get();
  { talvo::RegularFile moved = std::move(*opened); }
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the descriptor is closed with its owner";

  auto stream = talvo::open_regular_stream(file);
  ASSERT_TRUE(stream.ok()) << stream.error();
  EXPECT_EQ(stream->size, 5u);
  // Eight bytes are asked for and the file's 5 come back; the zeroed buffer keeps them a
  // terminated string for EXPECT_STREQ.
  char bytes[8] = {};
  EXPECT_EQ(std::fread(bytes, 1, sizeof bytes, stream->file.get()), 5u);
  EXPECT_STREQ(bytes, "12345");
}

}  // namespace
