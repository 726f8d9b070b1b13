#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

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
  file_list found = p->find_files(d.path + "/*.log", file_order::name);
  EXPECT_EQ(names(found),
            (std::vector<std::string>{"A.LOG", "b.log", "c.Log", "link.log",
                                      "x y.log", "\xe9t\xe9.log"}));
  for (std::size_t i = 0; i < file_count(found); ++i)
    EXPECT_EQ(file_at(found, i).path, d.path + "/" + file_at(found, i).name);
  EXPECT_EQ(names(p->find_files(d.path + "/*.*", file_order::name)).size(), 7u);
  EXPECT_EQ(
      file_count(p->find_files(d.path + "/missing/*.log", file_order::usual)),
      0u);
}

// Sets a file's modification time, to the nanosecond.
void set_time(const std::string& path, std::int64_t seconds, long ns) {
  struct timespec times[2] = {{seconds, ns}, {seconds, ns}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Rotated logs come newest last, so that the current log's sightings win;
// a link takes its target's time.
TEST(platform_posix, finds_files_oldest_modification_first) {
  temp_dir d;
  struct file_ {
    const char* name;
    std::int64_t seconds;
    long ns;
  } files[] = {
      {"auth.log", 1800000000, 5},   {"auth.log.1", 1800000000, 4},
      {"auth.log.2", 1700000000, 0}, {"b.log", 1750000000, 0},
      {"a.log", 1750000000, 0},  // the same time as b.log: byte order
      {"secure", 1800000001, 0},     {"secure-20261215", 1790000000, 0},
  };
  for (const file_& f : files) {
    d.write(f.name, "x");
    set_time(d.path + "/" + f.name, f.seconds, f.ns);
  }
  symlink((d.path + "/auth.log.2").c_str(), (d.path + "/link").c_str());
  symlink((d.path + "/nowhere").c_str(), (d.path + "/dangling").c_str());
  mkdir((d.path + "/dir").c_str(), 0755);
  mkfifo((d.path + "/fifo").c_str(), 0644);
  std::unique_ptr<platform> p = make_host_platform();
  std::vector<std::string> by_time = {
      "auth.log.2",      "link",       "a.log",    "b.log",
      "secure-20261215", "auth.log.1", "auth.log", "secure"};
  EXPECT_EQ(names(p->find_files(d.path + "/*", file_order::time)), by_time);
  EXPECT_EQ(names(p->find_files(d.path + "/*", file_order::usual)), by_time);
  EXPECT_EQ(
      names(p->find_files(d.path + "/*", file_order::name)),
      (std::vector<std::string>{"a.log", "auth.log", "auth.log.1", "auth.log.2",
                                "b.log", "link", "secure", "secure-20261215"}));
}

// Enough matches for the times to be asked for on several threads; the
// links to nothing among them are left out, the rest keep their order.
TEST(platform_posix, a_large_directory_comes_oldest_first) {
  temp_dir d;
  const int n = 10000;
  std::vector<std::string> want;
  for (int i = 0; i < n; ++i) {
    std::string name = "f" + std::to_string(n - i) + ".log";
    if (i % 1000 == 7) {  // a link to nothing: asked about, then left out
      symlink("nowhere", (d.path + "/" + name).c_str());
      continue;
    }
    d.write(name, "x");
    set_time(d.path + "/" + name, 1700000000 + i / 3, i % 3);
    want.push_back(name);
  }
  std::unique_ptr<platform> p = make_host_platform();
  file_list found = p->find_files(d.path + "/*.log", file_order::time);
  EXPECT_EQ(names(found), want);
  // Every size is learnt, a byte each.
  EXPECT_TRUE(found.total_known);
  EXPECT_EQ(found.total_size, want.size());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names(p->find_files(d.path + "/*.log", file_order::name)), want);
}

// A FIFO put where the search found a log would block an open for ever; it
// is not read, and neither is any other file that is no longer regular.
TEST(platform_posix, a_log_that_is_no_longer_a_regular_file_is_not_opened) {
  temp_dir d;
  d.write("a.log", "x");
  d.write("b.log", "x");
  d.write("c.log", "abc");
  std::unique_ptr<platform> p = make_host_platform();
  file_list found = p->find_files(d.path + "/*.log", file_order::name);
  ASSERT_EQ(file_count(found), 3u);
  unlink((d.path + "/a.log").c_str());
  ASSERT_EQ(mkfifo((d.path + "/a.log").c_str(), 0644), 0);
  unlink((d.path + "/b.log").c_str());
  ASSERT_EQ(mkdir((d.path + "/b.log").c_str(), 0755), 0);
  file_info info;
  EXPECT_EQ(p->open_log(file_at(found, 0).path, info), -1);
  EXPECT_EQ(p->open_log(file_at(found, 1).path, info), -1);
  int h = p->open_log(file_at(found, 2).path, info);
  ASSERT_GE(h, 0);
  EXPECT_EQ(info.size, 3u);
  EXPECT_TRUE(info.short_read_ends);
  // O_NONBLOCK, there for the open, stays: a regular file's reads ignore it.
  char buf[8];
  EXPECT_EQ(p->read_file_at(h, 0, buf, sizeof buf), 3);
  EXPECT_EQ(p->read_file_at(h, 1, buf, sizeof buf), 2);
  EXPECT_EQ(p->close_all_files(), 1);
}

TEST(platform_posix, counts_the_processors_of_its_affinity) {
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  std::unique_ptr<platform> p = make_host_platform();
  EXPECT_EQ(p->usable_processors(), CPU_COUNT(&set));
}

TEST(platform_posix, relative_matches_open_after_a_change_of_directory) {
  temp_dir d;
  mkdir((d.path + "/logs").c_str(), 0755);
  d.write("logs/a.log", "x");
  std::unique_ptr<platform> p = make_host_platform();
  std::string start = p->start_directory();
  ASSERT_TRUE(p->change_directory(d.path));
  file_list found = p->find_files("logs/*.log", file_order::usual);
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

// A pipe its writer made non-blocking (the flag is shared, and stays set):
// an empty pipe is waited on, never read as an error or as the end.
TEST(platform_posix, a_non_blocking_pipe_is_waited_on) {
  std::unique_ptr<platform> p = make_host_platform();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK), 0);
  std::thread writer([&] {
    for (const char* piece : {"ab", "cd"}) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_EQ(write(fds[1], piece, 2), 2);
    }
    close(fds[1]);
  });
  std::string got;
  char buf[8];
  long n;
  while ((n = p->read_file(fds[0], buf, sizeof buf)) > 0) got.append(buf, n);
  writer.join();
  EXPECT_EQ(n, 0);
  EXPECT_EQ(got, "abcd");
  EXPECT_NE(fcntl(fds[0], F_GETFL) & O_NONBLOCK, 0) << "the flag is not ours";
  close(fds[0]);
}

TEST(platform_posix, write_errors_show) {
  std::unique_ptr<platform> p = make_host_platform();
  int h = p->open_file("/dev/full", open_mode::write);
  ASSERT_GE(h, 0);
  EXPECT_FALSE(p->write_file(h, "x", 1));
  p->close_file(h);
}

TEST(platform_posix, two_names_of_one_file_describe_alike) {
  temp_dir d;
  d.write("a", "abc");
  d.write("b", "abc");
  symlink((d.path + "/a").c_str(), (d.path + "/link").c_str());
  std::unique_ptr<platform> p = make_host_platform();
  file_info a, link, b;
  int ha = p->open_file(d.path + "/a", open_mode::read);
  int hl = p->open_file(d.path + "/link", open_mode::append);
  int hb = p->open_file(d.path + "/b", open_mode::read);
  ASSERT_TRUE(p->describe_file(ha, a));
  ASSERT_TRUE(p->describe_file(hl, link));
  ASSERT_TRUE(p->describe_file(hb, b));
  EXPECT_EQ(a.size, 3u);
  EXPECT_EQ(a.device, link.device);
  EXPECT_EQ(a.index, link.index);
  EXPECT_NE(a.index, b.index);
  EXPECT_EQ(p->close_all_files(), 3);
  std::ifstream kept(d.path + "/a");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "abc");
}

// The temporary is hidden from the search and private until it replaces
// the target of a link, with that file's mode; the link stays a link.
TEST(platform_posix, a_temporary_replaces_a_links_target_with_its_mode) {
  temp_dir d;
  mkdir((d.path + "/old").c_str(), 0755);
  d.write("old/report.txt", "old");
  chmod((d.path + "/old/report.txt").c_str(), 0640);
  symlink("old/report.txt", (d.path + "/report.txt").c_str());
  std::unique_ptr<platform> p = make_host_platform();

  temporary_file t;
  int h = p->create_temporary(d.path + "/report.txt", t);
  ASSERT_GE(h, 0);
  EXPECT_EQ(t.replaces, d.path + "/old/report.txt");
  EXPECT_EQ(t.name.rfind(d.path + "/old/.", 0), 0u) << t.name;
  struct stat st;
  ASSERT_EQ(stat(t.name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(file_count(p->find_files(d.path + "/old/*", file_order::usual)),
            1u);
  EXPECT_TRUE(p->write_file(h, "new\n", 4));
  EXPECT_TRUE(p->close_file(h));
  EXPECT_TRUE(p->replace_file(t));

  ASSERT_EQ(lstat((d.path + "/report.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat((d.path + "/report.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  std::ifstream replaced(d.path + "/report.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(replaced), {}), "new\n");
  EXPECT_NE(access(t.name.c_str(), F_OK), 0);

  h = p->create_temporary(d.path + "/report.txt", t);
  ASSERT_GE(h, 0);
  p->close_file(h);
  p->remove_temporary(t);
  EXPECT_NE(access(t.name.c_str(), F_OK), 0);
  EXPECT_EQ(p->close_all_files(), 0);
}

TEST(platform_posix, no_temporary_beside_a_missing_file) {
  temp_dir d;
  std::unique_ptr<platform> p = make_host_platform();
  temporary_file t;
  EXPECT_LT(p->create_temporary(d.path + "/missing/report.txt", t), 0);
}

// An out_file the run made goes with an interruption, whether a temporary
// could be made beside it or not (a name too long for one: the report is
// then written in place), until the report is kept in it. Each run is a
// child killed by the signal, as a run is.
TEST(platform_posix, an_interruption_removes_the_out_file_the_run_made) {
  temp_dir d;
  // A directory so deep that the report's name fits PATH_MAX and its
  // temporary's does not.
  std::string deep = d.path;
  while (deep.size() + 256 < PATH_MAX - 20) {
    deep += "/" + std::string(255, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
  }
  deep += "/" + std::string(PATH_MAX - 14 - deep.size(), 'e');
  ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
  std::string long_name = deep + "/r";
  ASSERT_LT(long_name.size(), std::size_t{PATH_MAX});
  struct case_ {
    const char* name;
    std::string path;
    bool temporary;
    bool kept;
  } cases[] = {
      {"with a temporary", d.path + "/report.txt", true, false},
      {"without a temporary", long_name, false, false},
      {"written in place and kept", long_name, false, true},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          std::unique_ptr<platform> p = make_host_platform();
          p->hold_interruptions(true);
          p->close_file(p->open_file(c.path, open_mode::append));
          temporary_file t;
          t.replaces_new = true;
          int h = p->create_temporary(c.path, t);
          p->hold_interruptions(false);
          if ((h >= 0) != c.temporary) std::_Exit(3);
          if (c.kept) p->keep_replaced(t);
          raise(SIGTERM);
          std::_Exit(4);
        },
        testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(access(c.path.c_str(), F_OK) == 0, c.kept);
    unlink(c.path.c_str());
  }
}
