#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform.h"

namespace {

// A fresh temporary directory, removed with what it holds.
struct temp_dir {
  std::string path;
  temp_dir() {
    char name[] = "/tmp/quorvel-test-XXXXXX";
    path = mkdtemp(name);
  }
  ~temp_dir() { std::filesystem::remove_all(path); }
  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(path + "/" + name, std::ios::binary) << bytes;
  }
};

std::vector<std::string> names(const file_list& found) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < file_count(found); ++i)
    out.push_back(file_at(found, i).name);
  return out;
}

}  // namespace

TEST(platform_posix, finds_regular_files_in_byte_order) {
  temp_dir d;
  for (const char* name : {"b.log", "A.LOG", "c.Log", "a.txt", ".hidden.log",
                           "x y.log", "\xe9t\xe9.log"})
    d.write(name, "x");
  mkdir((d.path + "/dir.log").c_str(), 0755);
  symlink((d.path + "/b.log").c_str(), (d.path + "/link.log").c_str());
  symlink((d.path + "/nowhere").c_str(), (d.path + "/dangling.log").c_str());

  std::unique_ptr<platform> p = make_host_platform();
  file_list found = p->find_files(d.path + "/*.log");
  EXPECT_EQ(names(found),
            (std::vector<std::string>{"A.LOG", "b.log", "c.Log", "link.log",
                                      "x y.log", "\xe9t\xe9.log"}));
  for (std::size_t i = 0; i < file_count(found); ++i)
    EXPECT_EQ(file_at(found, i).path, d.path + "/" + file_at(found, i).name);
  EXPECT_EQ(names(p->find_files(d.path + "/*.*")).size(), 7u);
  EXPECT_EQ(file_count(p->find_files(d.path + "/missing/*.log")), 0u);
}

TEST(platform_posix, relative_matches_open_after_a_change_of_directory) {
  temp_dir d;
  mkdir((d.path + "/logs").c_str(), 0755);
  d.write("logs/a.log", "x");
  std::unique_ptr<platform> p = make_host_platform();
  std::string start = p->start_directory();
  ASSERT_TRUE(p->change_directory(d.path));
  file_list found = p->find_files("logs/*.log");
  ASSERT_TRUE(p->change_directory("logs"));
  ASSERT_EQ(file_count(found), 1u);
  int h = p->open_file(file_at(found, 0).path, open_mode::read);
  EXPECT_GE(h, 0);
  EXPECT_TRUE(p->close_file(h));
  ASSERT_TRUE(p->change_directory(start));
}

TEST(platform_posix, files_open_read_write_and_are_counted_until_closed) {
  temp_dir d;
  std::unique_ptr<platform> p = make_host_platform();
  EXPECT_EQ(p->open_file(d.path, open_mode::read), -1);  // a directory
  EXPECT_EQ(p->open_file(d.path + "/missing", open_mode::read), -1);
  EXPECT_EQ(p->kind_of(d.path), path_kind::directory);
  EXPECT_EQ(p->kind_of(d.path + "/missing"), path_kind::missing);
  EXPECT_EQ(p->kind_of("/dev/null"), path_kind::other);

  int w = p->open_file(d.path + "/f", open_mode::write);
  ASSERT_GE(w, 0);
  EXPECT_TRUE(p->write_file(w, "ab\n", 3));
  EXPECT_TRUE(p->close_file(w));
  EXPECT_EQ(p->kind_of(d.path + "/f"), path_kind::regular);

  int r1 = p->open_file(d.path + "/f", open_mode::read);
  int r2 = p->open_file(d.path + "/f", open_mode::read);
  char buf[8];
  EXPECT_EQ(p->read_file(r1, buf, sizeof buf), 3);
  EXPECT_EQ(std::string(buf, 3), "ab\n");
  EXPECT_EQ(p->read_file(r1, buf, sizeof buf), 0);
  EXPECT_TRUE(p->close_file(r1));
  EXPECT_EQ(p->close_all_files(), 1);
  EXPECT_EQ(p->close_all_files(), 0);
  (void)r2;
}

TEST(platform_posix, write_errors_show) {
  std::unique_ptr<platform> p = make_host_platform();
  int h = p->open_file("/dev/full", open_mode::write);
  ASSERT_GE(h, 0);
  EXPECT_FALSE(p->write_file(h, "x", 1));
  p->close_file(h);
}
