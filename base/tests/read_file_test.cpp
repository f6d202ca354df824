#include "base/read_file.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

namespace base {
namespace {

std::string Dir() {
  return std::getenv("TMPDIR");
}

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(ReadFileCapped, ReadsRegularFilesWithinTheirCap) {
  const std::string p = Dir() + "/list.csv";
  Write(p, "1;Rossi\n2;Bianchi\n");
  auto all = ReadFileCapped(p, 1024);
  ASSERT_TRUE(all.ok()) << all.error();
  EXPECT_EQ(*all, "1;Rossi\n2;Bianchi\n");
  auto exact = ReadFileCapped(p, 18);
  ASSERT_TRUE(exact.ok()) << exact.error();
  EXPECT_EQ(exact->size(), 18u);

  auto head = ReadFileHead(p, 4);
  ASSERT_TRUE(head.ok());
  EXPECT_EQ(*head, "1;Ro");

  auto f = OpenForReading(p, 1024);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->size(), 18u);
  EXPECT_EQ(f->ReadAt(2, 5), "Rossi");
  EXPECT_EQ(f->ReadAt(16, 10), "i\n");
  EXPECT_EQ(f->ReadAt(99, 10), "");
}

// Each of these would block in open() or read without end if it were opened plainly.
TEST(ReadFileCapped, RefusesWhatIsNotARegularFileWithoutBlocking) {
  const std::string fifo = Dir() + "/zz.jpg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string folder = Dir() + "/folder.jpg";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const std::string sock = Dir() + "/s.csv";
  const int sfd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(sock.size(), sizeof addr.sun_path);
  std::copy(sock.begin(), sock.end(), addr.sun_path);
  ASSERT_EQ(::bind(sfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string zeroLink = Dir() + "/zero.csv";
  ASSERT_EQ(::symlink("/dev/zero", zeroLink.c_str()), 0);

  struct Case {
    std::string path;
    std::string_view kind;
  };
  const Case cases[] = {
      {fifo, "pipe"}, {folder, "cartella"}, {sock, "socket"}, {zeroLink, "dispositivo"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto whole = ReadFileCapped(c.path, 1 << 20);
    ASSERT_FALSE(whole.ok());
    EXPECT_NE(whole.error().find(kErrNotRegularFile), std::string::npos) << whole.error();
    EXPECT_NE(whole.error().find(c.kind), std::string::npos) << whole.error();
    EXPECT_FALSE(ReadFileHead(c.path, 16).ok());
    EXPECT_FALSE(OpenForReading(c.path, 1 << 20).ok());
  }
  ::close(sfd);
}

// A file written back beside a photo is never read through a link: a link to a regular file,
// a dangling one and a link to a folder are all refused, and only the link's own name is read.
TEST(ReadFileCapped, RefusesALinkWhenAskedToAndFollowsItOtherwise) {
  const std::string target = Dir() + "/outside.xmp";
  Write(target, "<x/>");
  struct Case {
    std::string name;
    std::string to;
    bool followedReads;
  };
  const Case cases[] = {{"to_file.xmp", target, true},
                        {"dangling.xmp", Dir() + "/missing.xmp", false},
                        {"to_folder.xmp", Dir(), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string link = Dir() + "/" + c.name;
    ASSERT_EQ(::symlink(c.to.c_str(), link.c_str()), 0);
    EXPECT_EQ(ReadFileCapped(link, 1 << 20).ok(), c.followedReads);
    auto refused = ReadFileCapped(link, 1 << 20, Links::refuse);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("collegamento"), std::string::npos) << refused.error();
    EXPECT_FALSE(OpenForReading(link, 1 << 20, Links::refuse).ok());
  }
  auto plain = ReadFileCapped(target, 1 << 20, Links::refuse);
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(*plain, "<x/>");
}

TEST(ReadFileCapped, RefusesAFileOverItsCapAndNamesBothSizes) {
  const std::string p = Dir() + "/big.jpg";
  Write(p, std::string(3000, 'x'));
  auto r = ReadFileCapped(p, 2048);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find(kErrFileTooLarge), std::string::npos);
  EXPECT_NE(r.error().find("big.jpg"), std::string::npos);
  EXPECT_NE(r.error().find("2,9 KB"), std::string::npos) << r.error();
  EXPECT_NE(r.error().find("2,0 KB"), std::string::npos) << r.error();
  EXPECT_FALSE(OpenForReading(p, 2048).ok());
  // The head of a large file is fine.
  auto head = ReadFileHead(p, 10);
  ASSERT_TRUE(head.ok());
  EXPECT_EQ(head->size(), 10u);
}

// The size the open saw is no promise: a file that is still being written, or a kernel file
// that reports size 0, may hold more than the cap. Such a file is refused, never cut short.
TEST(ReadFileCapped, AFileWhoseContentRunsPastItsCapIsRefusedNeverCut) {
  struct Case {
    std::string path;
    std::uint64_t cap;
  };
  const Case cases[] = {{"/proc/self/status", 16}, {"/proc/self/status", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cap));
    auto opened = OpenForReading(c.path, c.cap);
    ASSERT_TRUE(opened.ok()) << "the size looks under the cap: " << opened.error();
    auto r = ReadFileCapped(c.path, c.cap);
    ASSERT_FALSE(r.ok()) << "cut to " << r->size() << " bytes";
    EXPECT_NE(r.error().find(kErrFileTooLarge), std::string::npos) << r.error();
  }
  // The whole text of the same file fits a larger cap.
  auto whole = ReadFileCapped("/proc/self/status", 1 << 20);
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_NE(whole->find("Name:"), std::string::npos);
}

TEST(ReadFileCapped, AMissingFileSaysSo) {
  auto r = ReadFileCapped(Dir() + "/none.csv", 100);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find(kErrFileNotFound), std::string::npos);
}

TEST(HumanBytes, UsesTheDecimalComma) {
  EXPECT_EQ(HumanBytes(512), "512 byte");
  EXPECT_EQ(HumanBytes(1536), "1,5 KB");
  EXPECT_EQ(HumanBytes(64ull << 20), "64,0 MB");
  EXPECT_EQ(HumanBytes(1ull << 30), "1,0 GB");
}

}  // namespace
}  // namespace base
