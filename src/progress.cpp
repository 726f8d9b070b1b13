/*
 * Keeps one status line up to date from a thread of its own while other code raises the byte and
 * log counters. start_progress launches the thread, run_timer paces it, draw takes a snapshot of
 * the counters and has progress_text lay it out, and stop_progress joins the thread and erases the
 * line. Two locks divide the work and are not held together: wait_lock guards the stopping flag,
 * status.lock the terminal line and its shown flag.
 */
#include "progress.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "messages.h"

namespace {

// Thousands apart by a space, as "10 490".
std::string grouped(std::uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A space goes in where the digits still to come are a multiple of three: in 10490 that is at
    // i = 2, with 3 left.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ' ';
    out += digits[i];
  }
  return out;
}

std::string size_text(double bytes) {
  static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
  if (bytes < 1024) return format_text("%.0f B", bytes);
  // Starts below the table because the first division gives KiB, index 0: 1536 becomes 1.5 with
  // unit 0. The early return for less than 1024 ensures at least one division.
  int unit = -1;
  while (bytes >= 1024 && unit < 4) {
    bytes /= 1024;
    ++unit;
  }
  return format_text("%.1f %s", bytes, units[unit]);
}

std::string time_text(double seconds) {
  // Rounds up, so 0.2 seconds left reads 0:01 and not 0:00; 3725 seconds read 1:02:05.
  auto s = static_cast<std::uint64_t>(std::ceil(seconds));
  if (s >= 3600)
    return format_text("%llu:%02llu:%02llu",
                       static_cast<unsigned long long>(s / 3600),
                       static_cast<unsigned long long>(s / 60 % 60),
                       static_cast<unsigned long long>(s % 60));
  return format_text("%llu:%02llu", static_cast<unsigned long long>(s / 60),
                     static_cast<unsigned long long>(s % 60));
}

constexpr auto first_showing = std::chrono::seconds(1);
constexpr auto redraw_every = std::chrono::milliseconds(100);

void draw(progress_meter& m, std::string& last) {
  progress_figures f = m.totals;
  f.bytes_done = m.status.bytes_read.load(std::memory_order_relaxed);
  f.logs_done = m.logs_done.load(std::memory_order_relaxed);
  f.seconds =
      std::chrono::duration<double>(progress_clock::now() - m.scan_start)
          .count();
  // A line as wide as the terminal would wrap, and then not be erased.
  std::string line =
      progress_text(f, static_cast<std::size_t>(std::max(1, m.width - 1)));
  std::lock_guard<std::mutex> hold(m.status.lock);
  // Equal text is skipped while the line is still up; once shown has been cleared, the same text
  // must be drawn again.
  if (m.status.shown && line == last) return;
  m.p->draw_status(line);
  m.status.shown = true;
  last = line;
}

void run_timer(progress_meter& m) {
  std::string last;
  std::unique_lock<std::mutex> hold(m.wait_lock);
  // A run that stops before shown_from ends here without drawing anything.
  if (m.wake.wait_until(hold, m.shown_from, [&] { return m.stopping; })) return;
  for (;;) {
    // Drawing without wait_lock lets stop_progress set its flag while the terminal is being
    // written.
    hold.unlock();
    draw(m, last);
    hold.lock();
    if (m.wake.wait_for(hold, redraw_every, [&] { return m.stopping; })) return;
  }
}

}  // namespace

std::string progress_text(const progress_figures& f, std::size_t room) {
  std::string text = "quorvel: " + size_text(static_cast<double>(f.bytes_done));
  // A total of zero counts as none, which keeps it out of the division for the percentage.
  bool total = f.total_known && f.bytes_total > 0;
  // Decoders that start a gzip file over read some of it twice.
  std::uint64_t done = total ? std::min(f.bytes_done, f.bytes_total) : 0;
  if (total) {
    text =
        "quorvel: " + size_text(static_cast<double>(done)) + " of " +
        size_text(static_cast<double>(f.bytes_total)) +
        format_text(" (%d %%)", static_cast<int>(done * 100 / f.bytes_total));
  }
  std::string logs = ", " + grouped(f.logs_done) + " of " +
                     grouped(f.logs_total) +
                     (f.logs_total == 1 ? " log" : " logs");
  std::string rate_part, left;
  if (f.seconds > 0) {
    // The rate uses the bytes as counted, the time left the capped figure: 50 of 100 MiB in 10
    // seconds give 5 MiB/s and 0:10 left. With a rate of zero there is no estimate.
    double rate = static_cast<double>(f.bytes_done) / f.seconds;
    rate_part = ", " + size_text(rate) + "/s";
    if (total && rate > 0)
      left = ", " +
             time_text(static_cast<double>(f.bytes_total - done) / rate) +
             " left";
  }
  // A narrow terminal loses the rate first, then the logs: the time left
  // is what a waiting user wants most.
  if (text.size() + logs.size() + rate_part.size() + left.size() > room)
    rate_part.clear();
  // Each part brings its own leading comma, so dropping one leaves no stray punctuation.
  if (text.size() + logs.size() + left.size() > room) logs.clear();
  text += logs + rate_part + left;
  if (text.size() > room) text.resize(room);
  return text;
}

void start_progress(progress_meter& m, platform& p,
                    const progress_figures& totals,
                    progress_clock::time_point run_start) {
  m.width = p.status_width();
  if (m.width <= 0) return;
  // The thread reads these fields without a lock, so they must be set before it starts.
  m.p = &p;
  m.totals = totals;
  m.scan_start = progress_clock::now();
  m.shown_from = run_start + first_showing;
  try {
    m.timer = std::thread(run_timer, std::ref(m));
  } catch (const std::system_error&) {
    return;  // no line, then: the run goes on without it
  }
  // Set once the thread exists: on the earlier returns the platform keeps its status as it was,
  // and stop_progress finds nothing to join.
  p.status = &m.status;
}

void stop_progress(progress_meter& m) {
  if (!m.timer.joinable()) return;
  {
    // Setting the flag under the lock keeps it from falling between the thread's check and its
    // sleep, where the notification would be lost.
    std::lock_guard<std::mutex> hold(m.wait_lock);
    m.stopping = true;
  }
  m.wake.notify_all();
  // Joined before the line is erased, or a last draw could put it back. A second call returns at
  // the joinable test.
  m.timer.join();
  std::lock_guard<std::mutex> hold(m.status.lock);
  if (m.status.shown) m.p->draw_status("");
  m.status.shown = false;
  m.p->status = nullptr;
}

// Destroying a thread that is still joinable would end the program, so it is joined here even when
// an exception leaves the scan.
progress_meter::~progress_meter() { stop_progress(*this); }
