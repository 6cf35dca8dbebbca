// CQuorFileStream: every byte delivered across buffer refills, the end, NUL
// bytes, open and read failures, istreams, descriptors and pipes, and the
// scanner reading through it as through a string.

#include <gtest/gtest.h>

#include <quor/QuorStreams.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "TableBuilder.h"

using quortest::scanAll;
using quortest::scannerText;
using quortest::Tok;

namespace {

// A file in the test's temporary folder holding content; removed at the end.
class TempFile {
 public:
  explicit TempFile(const std::string& content, const std::string& leaf = "input.txt") {
    path = ::testing::TempDir() + "quor_fs_" + std::to_string(::getpid()) + "_" +
           std::to_string(counter++) + "_" + leaf;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr) << path;
    if (f != nullptr) {
      std::fwrite(content.data(), 1, content.size(), f);
      std::fclose(f);
    }
  }
  ~TempFile() { std::remove(path.c_str()); }
  std::string path;

 private:
  static int counter;
};
int TempFile::counter = 0;

// Everything the stream delivers up to its end, and the answers after it.
std::string drain(quor::CQuorFileStream& s) {
  std::string out;
  for (int c; (c = s.sgetc()) != 0;) out += static_cast<char>(c);
  return out;
}

// Binary content: every byte value but 0, then text, so sizes that are not
// multiples of the buffer size split it anywhere.
std::string someBytes(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>(1 + (i * 37) % 255);
  return s;
}

TEST(FileStream, DeliversEveryByteAcrossRefills) {
  struct Case {
    size_t content;
    size_t buffer;
  } cases[] = {{0, 1}, {1, 1}, {5, 1}, {5, 2}, {6, 3}, {7, 3}, {1000, 7}, {70000, 0}, {70000, 65536}};
  for (const Case& c : cases) {
    std::string content = someBytes(c.content);
    TempFile f(content);
    quor::CQuorFileStream s(f.path, c.buffer);
    EXPECT_EQ(drain(s), content) << c.content << " bytes, buffer " << c.buffer;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s.sgetc(), 0);
    EXPECT_FALSE(s.failed());
    EXPECT_EQ(s.getError(), "");
    EXPECT_FALSE(s.endedAtNul());
    EXPECT_EQ(s.offset(), static_cast<long long>(c.content));
    EXPECT_FALSE(s.unicode());
  }
}

TEST(FileStream, HighBytesAreUnsignedAndDoNotEndTheStream) {
  TempFile f("\xE9\xFF\x80");
  quor::CQuorFileStream s(f.path, 2);
  int c = s.sgetc();
  EXPECT_EQ(c, 0xE9);
  EXPECT_FALSE(s.eof(c));
  EXPECT_EQ(s.sgetc(), 0xFF);
  EXPECT_EQ(s.sgetc(), 0x80);
  EXPECT_EQ(s.sgetc(), 0);
}

TEST(FileStream, NulByteEndsTheStreamAndIsReported) {
  struct Case {
    std::string content;
    size_t buffer;
    std::string delivered;
    long long offset;
  } cases[] = {
      {std::string("ab\0cd", 5), 64, "ab", 2},
      {std::string("ab\0cd", 5), 2, "ab", 2},   // the NUL opens the second buffer
      {std::string("ab\0cd", 5), 1, "ab", 2},
      {std::string("\0x", 2), 64, "", 0},
      {std::string("abc\0", 4), 3, "abc", 3},  // NUL as the last byte
  };
  for (const Case& c : cases) {
    TempFile f(c.content);
    quor::CQuorFileStream s(f.path, c.buffer);
    EXPECT_EQ(drain(s), c.delivered);
    EXPECT_EQ(s.sgetc(), 0);
    EXPECT_TRUE(s.endedAtNul()) << c.delivered;
    EXPECT_FALSE(s.failed());
    EXPECT_EQ(s.offset(), c.offset);
  }
}

TEST(FileStream, OpenAndReadFailuresEndTheStream) {
  std::string dir = ::testing::TempDir();
  struct Case {
    std::string path;
    std::string error;
    std::string file;
  } cases[] = {
      {dir + "quor_fs_no_such_dir/missing.txt", "No such file or directory", "missing.txt"},
      {dir, "Is a directory", ""},  // opens, but the first read fails
      {"", "No such file or directory", ""},
  };
  for (const Case& c : cases) {
    quor::CQuorFileStream s(c.path);
    EXPECT_EQ(s.sgetc(), 0) << c.path;
    EXPECT_EQ(s.sgetc(), 0);
    EXPECT_TRUE(s.failed()) << c.path;
    EXPECT_EQ(s.getError(), c.error) << c.path;
    EXPECT_EQ(s.getFile(), c.file);
    EXPECT_FALSE(s.endedAtNul());
  }
}

TEST(FileStream, FileNameFollowsThePathRule) {
  TempFile f("x", "named.txt");
  quor::CQuorFileStream s(f.path);
  EXPECT_EQ(s.getFile(), quor::CQuorStream(f.path).getFile());
  EXPECT_NE(s.getFile().find("named.txt"), std::string::npos);
  std::istringstream in("x");
  EXPECT_EQ(quor::CQuorFileStream(in, "C:\\dir\\f").getFile(), "f");
  EXPECT_EQ(quor::CQuorFileStream(0, "a/b\\c").getFile(), "b\\c");
  EXPECT_EQ(quor::CQuorFileStream(0, "").getFile(), "");
}

TEST(FileStream, DescriptorIsReadAndNotClosed) {
  TempFile f("hello");
  int fd = ::open(f.path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  {
    quor::CQuorFileStream s(fd, "in", 2);
    EXPECT_EQ(drain(s), "hello");
    EXPECT_FALSE(s.failed());
  }
  // Still open: the stream did not own it.
  EXPECT_EQ(::lseek(fd, 0, SEEK_SET), 0);
  char c = 0;
  EXPECT_EQ(::read(fd, &c, 1), 1);
  EXPECT_EQ(c, 'h');
  ::close(fd);
}

TEST(FileStream, DescriptorThatFailsIsReported) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  ::close(fds[1]);
  // Both numbers are closed now, so reading fds[0] fails.
  quor::CQuorFileStream closed(fds[0], "closed");
  EXPECT_EQ(closed.sgetc(), 0);
  EXPECT_TRUE(closed.failed());
  EXPECT_EQ(closed.getError(), "Bad file descriptor");

  quor::CQuorFileStream negative(-1, "none");
  EXPECT_EQ(negative.sgetc(), 0);
  EXPECT_TRUE(negative.failed());
}

// A pipe is read as it arrives: the writer sends its second line only after
// the reader has seen the first, which a stream waiting for a full buffer
// would never deliver. The writer waits at most a few seconds, so a broken
// stream fails the test instead of hanging it.
TEST(FileStream, PipeIsReadAsItArrives) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::promise<void> firstSeen;
  std::future<void> seen = firstSeen.get_future();
  bool waitedInVain = false;
  std::thread writer([&] {
    const char first[] = "first\n";
    const char second[] = "second\n";
    EXPECT_EQ(::write(fds[1], first, 6), 6);
    waitedInVain = seen.wait_for(std::chrono::seconds(10)) != std::future_status::ready;
    EXPECT_EQ(::write(fds[1], second, 7), 7);
    ::close(fds[1]);
  });
  quor::CQuorFileStream s(fds[0], "pipe");  // 64 KiB buffer, far more than a line
  std::string got;
  while (got.size() < 6) {
    int c = s.sgetc();
    if (c == 0) break;
    got += static_cast<char>(c);
  }
  firstSeen.set_value();
  got += drain(s);
  writer.join();
  ::close(fds[0]);
  EXPECT_FALSE(waitedInVain) << "the first line was not delivered before the pipe closed";
  EXPECT_EQ(got, "first\nsecond\n");
  EXPECT_FALSE(s.failed());
}

// A stream buffer that serves its text in pieces of n bytes, then throws.
class FailingBuf : public std::streambuf {
 public:
  FailingBuf(std::string text, size_t n) : text_(std::move(text)), n_(n) {}

 protected:
  int_type underflow() override {
    if (at_ >= text_.size()) throw std::ios_base::failure("device gone");
    size_t k = std::min(n_, text_.size() - at_);
    setg(&text_[at_], &text_[at_], &text_[at_] + k);
    at_ += k;
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::string text_;
  size_t n_;
  size_t at_ = 0;
};

TEST(FileStream, IstreamIsReadToItsEnd) {
  std::string content = someBytes(3000);
  for (size_t buffer : {1, 5, 4096}) {
    std::istringstream in(content);
    quor::CQuorFileStream s(in, "in.txt", buffer);
    EXPECT_EQ(drain(s), content);
    EXPECT_FALSE(s.failed());
    EXPECT_EQ(s.getFile(), "in.txt");
  }
}

TEST(FileStream, IstreamFailureKeepsWhatWasRead) {
  FailingBuf buf("abcdefg", 3);
  std::istream in(&buf);
  quor::CQuorFileStream s(in, "device", 4);
  EXPECT_EQ(drain(s), "abcdefg");
  EXPECT_TRUE(s.failed());
  EXPECT_EQ(s.getError(), "read error");

  std::istringstream bad("never read");
  bad.setstate(std::ios_base::badbit);
  quor::CQuorFileStream b(bad, "bad");
  EXPECT_EQ(b.sgetc(), 0);
  EXPECT_TRUE(b.failed());
}

// The scanner reads through a file stream as through a string stream: the
// same tokens at the same places, with a buffer that splits tokens.
TEST(FileStream, ScannerSeesTheSameTokensAsFromAString) {
  const std::string table = scannerText(
      "t", {{"Unknown", ""}, {"Word", "[a-z]+"}, {"Num", "[0-9]+"}, {"Blank", "[ \n]+", quor::SCN_FLG_IgnoreToken}});
  const std::string text = "alpha 12\nbeta gamma 345 x\n\n  y9 #\n";
  quor::CQuorScanner fromString(false);
  ASSERT_TRUE(fromString.loadTableString(table));
  std::vector<Tok> want = scanAll(fromString, text);
  ASSERT_GT(want.size(), 8u);
  TempFile f(text, "words.txt");
  for (size_t buffer : {1, 2, 3, 5, 64}) {
    quor::CQuorScanner s(false);
    ASSERT_TRUE(s.loadTableString(table));
    quor::CQuorFileStream stream(f.path, buffer);
    std::set<int> skip;
    ASSERT_TRUE(s.scanStream(&stream, skip));
    EXPECT_EQ(s.getFile(), stream.getFile());
    std::vector<Tok> got;
    while (got.size() < want.size() + 1 && s.nextToken()) {
      std::string name, value;
      ASSERT_TRUE(s.currentToken(name, value));
      got.push_back({name, s.eos() ? std::string() : value, s.getLine(), s.getCol()});
      if (s.eos()) break;
    }
    EXPECT_EQ(got, want) << "buffer " << buffer;
  }
}

}  // namespace
