// Files read whole: only regular files, never blocking, within a cap.
#include "Base/Base.File.h"

#include "support/TestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

// Plants a 12-byte file, a fifo and some symlinks, then reads them through ReadRegularFile and
// OpenRegularFile. Links are followed and judged by what they lead to, so to-small reads while
// to-fifo and zero are refused. The cap is inclusive: the file passes at 12 and fails at 11. A
// fifo without a writer would hang a blocking open for reading, so a hang here is a failure too.
TEST(File, OnlyRegularFilesWithinTheCapAreRead)
{
  const std::string dir = mrvtest::TempDir();
  mrvtest::WriteFile(dir + "/small", "twelve bytes");
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", (dir + "/zero").c_str()), 0);
  ASSERT_EQ(symlink((dir + "/fifo").c_str(), (dir + "/to-fifo").c_str()), 0);
  ASSERT_EQ(symlink((dir + "/small").c_str(), (dir + "/to-small").c_str()), 0);
  struct Case {
    std::string Name;
    size_t Cap;
    bool Read;
    std::string Error; // the start of the error text
  } cases[] = {
      {"small", 12, true, ""},
      {"to-small", 100, true, ""},
      {"small", 11, false, "\"" + dir + "/small\" is larger than 11 bytes"},
      {"fifo", 100, false, "\"" + dir + "/fifo\" is not a regular file"},
      {"to-fifo", 100, false, "\"" + dir + "/to-fifo\" is not a regular file"},
      {"zero", 100, false, "\"" + dir + "/zero\" is not a regular file"},
      {".", 100, false, "\"" + dir + "/.\" is not a regular file"},
      {"missing", 100, false, "Cannot open \"" + dir + "/missing\": "},
  };
  for (const auto& c : cases) {
    // Starting from "old" shows that a failed read empties the buffer.
    std::string bytes = "old", error;
    EXPECT_EQ(ReadRegularFile(dir + "/" + c.Name, c.Cap, bytes, &error), c.Read) << c.Name;
    EXPECT_EQ(bytes, c.Read ? "twelve bytes" : "") << c.Name;
    EXPECT_EQ(error.substr(0, c.Error.size()), c.Error) << c.Name;
    // OpenRegularFile takes no cap, so the file refused at 11 bytes still opens.
    EXPECT_EQ(OpenRegularFile(dir + "/" + c.Name).Valid(), c.Read || c.Cap == 11) << c.Name;
  }
  // A file the kernel reports as empty but that holds text (as /proc does).
  std::string status;
  EXPECT_TRUE(ReadRegularFile("/proc/self/status", 1 << 20, status));
  EXPECT_NE(status.find("Name:"), std::string::npos);
}
