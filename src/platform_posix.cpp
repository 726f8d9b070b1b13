#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "handle_registry.h"
#include "platform.h"
#include "wildcard.h"

namespace {

// The temporary that an interruption must remove, and the file it was to
// replace where the run made that. A signal handler can reach nothing else,
// so this is the one piece of state outside the run.
char pending_temporary[PATH_MAX];
volatile std::sig_atomic_t temporary_pending = 0;
char pending_new_file[PATH_MAX];
volatile std::sig_atomic_t new_file_pending = 0;

extern "C" void remove_temporary_and_die(int sig) {
  if (temporary_pending) unlink(pending_temporary);
  if (new_file_pending) unlink(pending_new_file);
  signal(sig, SIG_DFL);
  raise(sig);  // delivered as the handler returns: the default ends the run
}

// A signal that was ignored when the run started (nohup) stays ignored.
void remove_temporary_on(int sig) {
  struct sigaction old {};
  if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return;
  struct sigaction act {};
  act.sa_handler = remove_temporary_and_die;
  sigemptyset(&act.sa_mask);
  sigaction(sig, &act, nullptr);
}

std::string current_directory() {
  std::string dir(256, '\0');
  while (getcwd(dir.data(), dir.size()) == nullptr) {
    if (errno != ERANGE) return "";
    dir.resize(dir.size() * 2);
  }
  dir.resize(dir.find('\0'));
  return dir;
}

file_info info_of(const struct stat& st) {
  file_info info;
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.device = static_cast<std::uint64_t>(st.st_dev);
  info.index = static_cast<std::uint64_t>(st.st_ino);
  info.has_modified = true;
  info.modified =
      std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  return info;
}

// A stream is read once, front to back, whatever it is: even standard
// input redirected from a regular file. A pipe gets a larger buffer where
// the system allows, so that its writer runs on while a block is scanned.
file_info stream_info(int fd, const struct stat& st) {
#ifdef F_SETPIPE_SZ
  if (S_ISFIFO(st.st_mode)) fcntl(fd, F_SETPIPE_SZ, 1 << 20);
#endif
  file_info info = info_of(st);
  info.size = 0;
  info.positioned = false;
  info.has_modified = false;
  return info;
}

// What the search notes for a match before it asks the file system about
// it, and for one that turned out not to be a regular file.
constexpr std::int64_t ask_what_it_is = INT64_MIN + 1;
constexpr std::int64_t not_a_file = INT64_MIN;

// Asks about the matches relative to the open directory (no path to build),
// for their times or, where the directory did not say, what they are. A
// hundred thousand matches cost a system call each, so several threads
// share them; where none can be started the caller asks alone.
void learn_times(int dir_fd, file_list& found, bool by_time, int threads) {
  // A thread starts in a few tens of microseconds, and a chunk takes a few
  // hundred: ten thousand matches are shared by ten threads.
  constexpr std::size_t chunk = 256;
  std::size_t n = file_count(found);
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> total{0};
  auto work = [&] {
    char name[NAME_MAX + 1];
    std::uint64_t sizes = 0;
    for (;;) {
      std::size_t begin = next.fetch_add(chunk);
      if (begin >= n) {
        total.fetch_add(sizes);
        return;
      }
      for (std::size_t i = begin; i < std::min(n, begin + chunk); ++i) {
        if (!by_time && found.times[i] != ask_what_it_is) continue;
        std::size_t from = i == 0 ? 0 : found.ends[i - 1];
        std::size_t size =
            std::min<std::size_t>(found.ends[i] - from, NAME_MAX);
        std::memcpy(name, found.names.data() + from, size);
        name[size] = '\0';
        struct stat st;
        if (fstatat(dir_fd, name, &st, 0) != 0 || !S_ISREG(st.st_mode)) {
          found.times[i] = not_a_file;
          continue;
        }
        found.times[i] =
            std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
        sizes += static_cast<std::uint64_t>(st.st_size);
      }
    }
  };
  std::vector<std::thread> helpers;
  int wanted = std::min<int>(threads, static_cast<int>(n / (4 * chunk)));
  try {
    for (int t = 1; t < wanted; ++t) helpers.emplace_back(work);
  } catch (const std::system_error&) {
    // fewer helpers, or none: the rest is done here
  }
  work();
  for (std::thread& t : helpers) t.join();
  // Every file was asked about only where the order is by time.
  found.total_size = total.load();
  found.total_known = by_time;
}

// The matches a listing found so far, handed in chunks to threads that ask
// each one's time and size while the listing goes on: a directory of a
// hundred thousand logs takes about as long to read as to ask about.
struct listed_chunk {
  std::size_t first = 0;  ///< the index in the list of its first match
  std::string names;      ///< each ended by a zero byte
  std::vector<std::int64_t> times;
};

struct time_askers {
  int dir_fd = -1;
  int threads_most = 1;  ///< helpers, at most
  std::mutex lock;
  std::condition_variable more;
  std::vector<listed_chunk*> waiting;
  bool listed = false;  ///< no more chunks come
  std::atomic<std::uint64_t> total{0};
  std::vector<std::thread> helpers;
};

void ask_times_of(time_askers& a, listed_chunk& c, std::uint64_t& sizes) {
  const char* name = c.names.data();
  for (std::int64_t& t : c.times) {
    struct stat st;
    if (fstatat(a.dir_fd, name, &st, 0) != 0 || !S_ISREG(st.st_mode)) {
      t = not_a_file;
    } else {
      t = std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
      sizes += static_cast<std::uint64_t>(st.st_size);
    }
    name += std::strlen(name) + 1;
  }
}

// Takes chunks until the listing is over and none is left.
void ask_times(time_askers& a) {
  std::uint64_t sizes = 0;
  for (;;) {
    listed_chunk* c = nullptr;
    {
      std::unique_lock<std::mutex> hold(a.lock);
      a.more.wait(hold, [&] { return !a.waiting.empty() || a.listed; });
      if (a.waiting.empty()) break;
      c = a.waiting.back();
      a.waiting.pop_back();
    }
    ask_times_of(a, *c, sizes);
  }
  a.total.fetch_add(sizes);
}

// A chunk is ready; the `chunks`-th, where the listing goes on: one more
// thread for every few, as for asking after a listing (learn_times).
void hand_on(time_askers& a, listed_chunk& c, std::size_t chunks) {
  {
    std::lock_guard<std::mutex> hold(a.lock);
    a.waiting.push_back(&c);
  }
  a.more.notify_one();
  if (chunks == 0 || chunks % 4 != 0 ||
      a.helpers.size() + 1 >= static_cast<std::size_t>(a.threads_most))
    return;
  try {
    a.helpers.emplace_back(ask_times, std::ref(a));
  } catch (const std::system_error&) {
    // fewer helpers: the rest is asked after the listing
  }
}

void end_listing(time_askers& a) {
  {
    std::lock_guard<std::mutex> hold(a.lock);
    a.listed = true;
  }
  a.more.notify_all();
}

void stop_asking(time_askers& a) {
  end_listing(a);
  for (std::thread& t : a.helpers) t.join();
  a.helpers.clear();
}

// Drops the matches that were not regular files, keeping the others' order.
void drop_non_files(file_list& found) {
  std::size_t kept = 0, written = 0, from = 0;
  for (std::size_t i = 0; i < file_count(found); ++i) {
    std::size_t end = found.ends[i];
    if (found.times[i] != not_a_file) {
      found.names.replace(written, end - from, found.names, from, end - from);
      written += end - from;
      found.ends[kept] = static_cast<std::uint32_t>(written);
      found.times[kept++] = found.times[i];
    }
    from = end;
  }
  found.names.resize(written);
  found.ends.resize(kept);
  found.times.resize(kept);
}

struct posix_platform final : platform {
  handle_registry open_handles;
  std::FILE* messages = stdout;
  /// Which standard streams were closed when the run started: held on
  /// /dev/null since, but neither a log "-" nor an out_file "-".
  bool closed_at_start[3] = {false, false, false};
  sigset_t before_hold{};  ///< the signal mask hold_interruptions replaced

  posix_platform() {
    // Standard streams that were closed would be taken by the first files
    // the run opens, and the messages would go into the report: they are
    // held open on /dev/null before anything else is opened.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
      if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
      closed_at_start[fd] = true;
      int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
      if (null >= 0 && null != fd) close(null);  // fd was taken meanwhile
    }
    // On a terminal each message must show before the next step, the pause
    // included; redirected, block buffering is much cheaper.
    if (isatty(STDOUT_FILENO)) std::setvbuf(stdout, nullptr, _IONBF, 0);
    // A reader that stops early (| head) must not kill the run before its
    // report is complete: the failed writes are reported at the end.
    signal(SIGPIPE, SIG_IGN);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) remove_temporary_on(sig);
  }

  char separator() const override { return '/'; }
  bool is_separator(char c) const override { return c == '/'; }
  bool has_drives() const override { return false; }
  bool has_drive_prefix(const std::string&) const override { return false; }

  std::string start_directory() override {
    std::string dir = current_directory();
    return dir.empty() ? "/" : dir;
  }
  int current_drive() override { return 0; }
  void select_drive(int) override {}

  bool change_directory(const std::string& path) override {
    return chdir(path.c_str()) == 0;
  }

  file_list find_files(const std::string& pattern, file_order order) override {
    std::size_t slash = pattern.rfind('/');
    std::string dir =
        slash == std::string::npos ? "" : pattern.substr(0, slash + 1);
    std::string last = pattern.substr(dir.size());
    // Matches are opened after the log path was entered, so they are
    // named from where the search ran.
    std::string base = dir;
    if (base.empty() || base[0] != '/') {
      std::string cwd = current_directory();
      if (!cwd.empty()) base = (cwd == "/" ? "/" : cwd + "/") + base;
    }

    file_list found;
    found.directory = base;
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return found;
    bool by_time = order != file_order::name;
    bool some_unknown = false;
    int threads = std::min(usable_processors(), 16);
    // In time order every match is asked about, as the listing goes on. A
    // few threads ask as fast as the listing finds matches.
    time_askers askers;
    askers.dir_fd = dirfd(d);
    askers.threads_most = std::min(threads, 8);
    std::vector<std::unique_ptr<listed_chunk>> chunks;
    constexpr std::size_t chunk_size = 256;
    try {
      for (;;) {
        errno = 0;
        dirent* e = readdir(d);
        if (e == nullptr) {
          // The end of the directory, or a failure to read it, which must
          // not pass for its end.
          found.listing_failed = errno != 0;
          break;
        }
        std::string_view name = e->d_name;
        if (name[0] == '.' || !wildcard_match(last, name)) continue;
        // The directory says what most entries are, but not when they were
        // written; links, and entries it says nothing of, are asked about.
        bool regular = e->d_type == DT_REG;
        if (!regular && e->d_type != DT_LNK && e->d_type != DT_UNKNOWN)
          continue;
        some_unknown = some_unknown || !regular;
        add_file(found, name, regular ? 0 : ask_what_it_is);
        if (!by_time) continue;
        if (chunks.empty() || chunks.back()->times.size() == chunk_size) {
          if (!chunks.empty()) hand_on(askers, *chunks.back(), chunks.size());
          chunks.push_back(std::make_unique<listed_chunk>());
          chunks.back()->first = file_count(found) - 1;
          chunks.back()->names.reserve(chunk_size * 16);
          chunks.back()->times.reserve(chunk_size);
        }
        chunks.back()->names.append(name).push_back('\0');
        chunks.back()->times.push_back(0);
      }
      if (!chunks.empty()) hand_on(askers, *chunks.back(), 0);
    } catch (...) {
      stop_asking(askers);
      closedir(d);
      throw;
    }
    if (by_time) {
      end_listing(askers);
      ask_times(askers);
      stop_asking(askers);
      for (const auto& c : chunks)
        std::copy(c->times.begin(), c->times.end(),
                  found.times.begin() + static_cast<std::ptrdiff_t>(c->first));
      found.total_size = askers.total.load();
      found.total_known = true;
    } else if (some_unknown) {
      learn_times(dirfd(d), found, by_time, threads);
    }
    if ((by_time || some_unknown) &&
        std::find(found.times.begin(), found.times.end(), not_a_file) !=
            found.times.end())
      drop_non_files(found);
    closedir(d);
    // A directory lists in no fixed order; sorting makes the run, and which
    // file's lines win, the same every time.
    sort_files(found, order);
    return found;
  }

  std::string host_name() override {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return std::string();
    return name;
  }

  // A fixed cpu_set_t holds 1024 processors; a larger machine's affinity
  // does not fit it and would count as one.
  int usable_processors() override {
    for (int size = 1024; size <= (1 << 22); size *= 2) {
      cpu_set_t* set = CPU_ALLOC(size);
      if (set == nullptr) return 1;
      std::size_t bytes = CPU_ALLOC_SIZE(size);
      int got = sched_getaffinity(0, bytes, set);
      int count = got == 0 ? CPU_COUNT_S(bytes, set) : 0;
      CPU_FREE(set);
      if (got == 0) return std::max(1, count);
      if (errno != EINVAL) return 1;
    }
    return 1;
  }

  int last_error() override { return errno; }

  std::string error_text(int code) override { return std::strerror(code); }

  int today_month() override {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_mon + 1;
  }

  std::int64_t now() override {
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
  }

  void pause_one_second() override { sleep(1); }

  void print(std::string_view text) override {
    std::fwrite(text.data(), 1, text.size(), messages);
  }

  // Standard error is unbuffered already, so each message shows as it is
  // made, as on a terminal.
  void print_to_standard_error() override {
    std::fflush(stdout);
    messages = stderr;
  }

  int status_width() override {
    if (closed_at_start[STDERR_FILENO] || !isatty(STDERR_FILENO)) return 0;
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0)
      return 80;
    return size.ws_col;
  }

  // Past stdio: standard error is unbuffered, and what stdout holds for a
  // terminal was written already.
  void draw_status(std::string_view line) override {
    std::string text = "\r";
    text.append(line);
    text += "\x1b[K";  // the rest of the line, where a longer one stood
    std::size_t at = 0;
    while (at < text.size()) {
      ssize_t n = write(STDERR_FILENO, text.data() + at, text.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      at += static_cast<std::size_t>(n);
    }
  }

  int open_standard_output() override {
    if (closed_at_start[STDOUT_FILENO]) return -1;
    int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return -1;
    note_open(open_handles, fd);
    return fd;
  }

  path_kind kind_of(const std::string& path) override {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return path_kind::missing;
    if (S_ISREG(st.st_mode)) return path_kind::regular;
    if (S_ISDIR(st.st_mode)) return path_kind::directory;
    return path_kind::other;
  }

  // Opens anything but a directory and notes the handle.
  int open_noted(const std::string& path, int flags, struct stat& st) {
    int fd = open(path.c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0) return errno == EMFILE || errno == ENFILE ? no_handle_left : -1;
    int why = fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    if (why != 0) {
      close(fd);
      errno = why;
      return -1;
    }
    note_open(open_handles, fd);
    return fd;
  }

  int open_file(const std::string& path, open_mode mode) override {
    int flags = mode == open_mode::read     ? O_RDONLY
                : mode == open_mode::update ? O_RDWR | O_CREAT
                : mode != open_mode::append ? O_WRONLY | O_CREAT | O_TRUNC
                                            : O_WRONLY | O_CREAT | O_APPEND;
    struct stat st;
    return open_noted(path, flags, st);
  }

  // A log is a regular file the search found; what stands in its place by
  // the time it is opened (a FIFO, whose open would wait for a writer, a
  // device) is not read. O_NONBLOCK keeps the open from waiting; it stays
  // set, as reads of a regular file ignore it (read_file_at clears it should
  // one not). A file under a lease refuses such an open and is opened again
  // the usual way, waiting for its holder to let go.
  int open_log(const std::string& path, file_info& info) override {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == EWOULDBLOCK)
      fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == EMFILE || errno == ENFILE ? no_handle_left : -1;
    struct stat st;
    // Whatever took the found file's place is not read.
    int why = 0;
    if (fstat(fd, &st) != 0)
      why = errno;
    else if (!S_ISREG(st.st_mode))
      why = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    if (why != 0) {
      close(fd);
      errno = why;
      return -1;
    }
    note_open(open_handles, fd);
    info = info_of(st);
    info.short_read_ends = true;
    return fd;
  }

  // A FIFO waits here for its writer, as cat's open does, but opens at once
  // and waits in poll, so that the run can first say it waits. Until a
  // writer has come, Linux reports nothing of it, not even its absence;
  // once one came, its bytes or its leaving end the wait. The descriptor
  // and its flag are the run's own: reads block again afterwards.
  int open_stream(const std::string& path, file_info& info,
                  const std::function<void()>& before_waiting) override {
    struct stat st;
    int fd = open_noted(path, O_RDONLY | O_NONBLOCK, st);
    if (fd < 0) return fd;
    pollfd ready{fd, POLLIN, 0};
    if (S_ISFIFO(st.st_mode) && poll(&ready, 1, 0) == 0) {
      if (before_waiting) before_waiting();
      while (poll(&ready, 1, -1) < 0 && errno == EINTR) continue;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      close_file(fd);
      return -1;
    }
    info = stream_info(fd, st);
    return fd;
  }

  int open_standard_input(file_info& info) override {
    if (closed_at_start[STDIN_FILENO]) return -1;
    struct stat st;
    int fd = fcntl(0, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return errno == EMFILE || errno == ENFILE ? no_handle_left : -1;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
      close(fd);
      return -1;
    }
    note_open(open_handles, fd);
    info = stream_info(fd, st);
    return fd;
  }

  std::size_t open_file_limit() override {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 ||
        limit.rlim_cur == RLIM_INFINITY)
      return 1 << 20;
    return static_cast<std::size_t>(limit.rlim_cur);
  }

  // Standard input may come non-blocking from its writer (an event loop
  // sets O_NONBLOCK on the pipe it shares with us): the flag is not ours to
  // clear, so an empty pipe is waited on here.
  long read_file(int handle, char* buf, std::size_t size) override {
    for (;;) {
      ssize_t n = read(handle, buf, size);
      if (n >= 0) return static_cast<long>(n);
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd ready{handle, POLLIN, 0};
        if (poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
        return -1;
      }
      if (errno != EINTR) return -1;
    }
  }

  bool describe_file(int handle, file_info& info) override {
    struct stat st;
    if (fstat(handle, &st) != 0) return false;
    info = info_of(st);
    return true;
  }

  long read_file_at(int handle, std::uint64_t offset, char* buf,
                    std::size_t size) override {
    for (;;) {
      ssize_t n = pread(handle, buf, size, static_cast<off_t>(offset));
      if (n >= 0) return static_cast<long>(n);
      if (errno == EAGAIN) {
        // A file system that honours O_NONBLOCK for a log's regular file.
        int flags = fcntl(handle, F_GETFL);
        if (flags < 0 || (flags & O_NONBLOCK) == 0 ||
            fcntl(handle, F_SETFL, flags & ~O_NONBLOCK) != 0)
          return -1;
        continue;
      }
      if (errno != EINTR) return -1;
    }
  }

  bool write_file(int handle, const char* data, std::size_t size) override {
    while (size > 0) {
      ssize_t n = write(handle, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  bool empty_file(int handle, bool) override {
    return ftruncate(handle, 0) == 0 && lseek(handle, 0, SEEK_SET) == 0;
  }

  bool close_file(int handle) override {
    bool temporary = note_closed(open_handles, handle);
    bool synced = !temporary || fsync(handle) == 0;
    return close(handle) == 0 && synced;
  }

  int create_temporary(const std::string& path, temporary_file& t) override {
    char* target = realpath(path.c_str(), nullptr);
    if (target == nullptr) return -1;
    t.replaces = target;
    std::free(target);
    t.name =
        t.replaces.substr(0, t.replaces.rfind('/') + 1) + ".quorvel-XXXXXX";
    // No interruption between making the file and noting it for removal.
    // A new file the run made is noted even where no temporary can be
    // made: the report is then written into it in place.
    sigset_t interrupts, before;
    sigemptyset(&interrupts);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&interrupts, sig);
    pthread_sigmask(SIG_BLOCK, &interrupts, &before);
    if (t.replaces_new && t.replaces.size() < sizeof pending_new_file) {
      std::memcpy(pending_new_file, t.replaces.c_str(), t.replaces.size() + 1);
      new_file_pending = 1;
    }
    int fd = -1;
    if (t.name.size() < sizeof pending_temporary) {
      std::memcpy(pending_temporary, t.name.c_str(), t.name.size() + 1);
      fd = mkostemp(pending_temporary, O_CLOEXEC);  // mode 0600
      temporary_pending = fd >= 0;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (fd < 0) return -1;
    t.name = pending_temporary;
    note_open(open_handles, fd, true);
    return fd;
  }

  bool replace_file(const temporary_file& t) override {
    struct stat st;
    bool done = stat(t.replaces.c_str(), &st) == 0 &&
                chmod(t.name.c_str(), st.st_mode & 07777) == 0 &&
                rename(t.name.c_str(), t.replaces.c_str()) == 0;
    if (done) {
      temporary_pending = 0;
      new_file_pending = 0;
    }
    return done;
  }

  void remove_temporary(const temporary_file& t) override {
    unlink(t.name.c_str());
    temporary_pending = 0;
    new_file_pending = 0;
  }

  void keep_replaced(const temporary_file&) override {
    temporary_pending = 0;
    new_file_pending = 0;
  }

  // The run has one thread whenever this is called, so its mask is the
  // process's: a signal waits as pending until released. Released, the
  // mask is the one the run had, signals its starter blocked included.
  void hold_interruptions(bool hold) override {
    if (!hold) {
      pthread_sigmask(SIG_SETMASK, &before_hold, nullptr);
      return;
    }
    sigset_t interrupts;
    sigemptyset(&interrupts);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&interrupts, sig);
    pthread_sigmask(SIG_BLOCK, &interrupts, &before_hold);
  }

  int close_all_files() override {
    return close_every_handle(open_handles, close);
  }
};

}  // namespace

std::unique_ptr<platform> make_host_platform() {
  return std::make_unique<posix_platform>();
}

// The C library's zone state is changed by each call (mktime reads TZ
// again): one call at a time. Callers cache what they are told.
static std::mutex zone_lock;

bool utc_to_local(std::int64_t utc, std::int64_t& local) {
  std::lock_guard<std::mutex> hold(zone_lock);
  std::time_t t = static_cast<std::time_t>(utc);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return false;
  local = utc + tm.tm_gmtoff;
  return true;
}

bool local_to_utc(std::int64_t local, std::int64_t& utc) {
  civil_time c = civil_of(local);
  std::lock_guard<std::mutex> hold(zone_lock);
  if (c.year < INT_MIN + 1900 || c.year > INT_MAX) return false;
  std::tm tm{};
  tm.tm_year = static_cast<int>(c.year - 1900);
  tm.tm_mon = c.month - 1;
  tm.tm_mday = c.day;
  tm.tm_hour = c.hour;
  tm.tm_min = c.minute;
  tm.tm_sec = c.second;
  tm.tm_isdst = -1;
  errno = 0;
  std::time_t t = mktime(&tm);
  if (t == -1 && errno != 0) return false;
  utc = t;
  return true;
}
