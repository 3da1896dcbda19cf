// Standard error while the terminal is the screen: kept, or sent to a file, and put
// back where it was afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "console/stderr_capture.hpp"

namespace {

ino_t StderrInode() {
  struct stat st {};
  ::fstat(STDERR_FILENO, &st);
  return st.st_ino;
}

TEST(StderrCapture, KeepsOrFilesWhatIsWrittenAndPutsStderrBack) {
  char dir[] = "/tmp/hfcal-stderr-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/trace.txt";
  const struct {
    std::string path;  // "" keeps
    std::string kept, filed;
  } cases[] = {
      {"", "ibdev error\nraw bytes\n", ""},
      {file, "", "ibdev error\nraw bytes\n"},
      {std::string(dir) + "/no/such/dir/trace.txt", "ibdev error\nraw bytes\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const ino_t before = StderrInode();
    console::StderrCapture capture;
    ASSERT_TRUE(capture.Start(c.path));
    EXPECT_NE(StderrInode(), before);
    std::fprintf(stderr, "ibdev error\n");  // through the stdio stream
    ASSERT_EQ(::write(STDERR_FILENO, "raw bytes\n", 10), 10);
    capture.Stop();
    EXPECT_EQ(StderrInode(), before);
    EXPECT_EQ(capture.Kept(), c.kept);
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), c.filed);
    std::remove(file.c_str());
  }
  ::rmdir(dir);
}

}  // namespace
