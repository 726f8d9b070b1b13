#include "log_set.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "directory.h"
#include "log_scanner.h"
#include "messages.h"
#include "progress.h"

// Reading the page cache stops getting faster at about this many threads,
// and each costs a block of memory.
static constexpr int most_useful_threads = 16;
// What -j or QUORVEL_THREADS may ask for: each thread costs about half a MiB.
static constexpr int most_threads = 64;
// What one stream's scan uses at most.
static constexpr int stream_threads = 4;

// What a JSON report names the logs with: log_file up to its last
// separator, or its drive, as typed; the run opens each log from there.
std::string typed_log_directory(const std::string& typed, const platform& p) {
  std::size_t cut = typed.size();
  while (cut > 0 && !p.is_separator(typed[cut - 1])) --cut;
  if (cut == 0 && p.has_drive_prefix(typed)) cut = 2;
  return typed.substr(0, cut);
}

std::string cut_log_path(const std::string& pattern, const platform& p) {
  std::size_t cut = pattern.size();
  while (cut > 0 && !p.is_separator(pattern[cut - 1])) --cut;
  if (cut > 1) return pattern.substr(0, cut - 1);
  // A bare name means the current directory, which can be entered; a lone
  // leading separator or a drive alone keep the whole pattern, as before.
  if (cut == 0 && !p.has_drive_prefix(pattern)) return ".";
  return pattern;
}

int scan_thread_count(const char* setting, int processors, int asked) {
  if (asked > 0) return std::min(asked, most_threads);
  if (setting != nullptr && *setting != '\0') {
    char* end = nullptr;
    long n = std::strtol(setting, &end, 10);
    if (*end == '\0' && n > 0)
      return static_cast<int>(std::min<long>(n, most_threads));
  }
  return std::clamp(processors, 1, most_useful_threads);
}

bool names_standard_input(std::string_view typed) { return typed == "-"; }

// Standard input is the log "-" with no directory.
static bool is_standard_input(const file_list& files, std::size_t i) {
  return files.directory.empty() && names_standard_input(name_at(files, i));
}

std::string typed_name(const file_list& files, std::size_t i,
                       const std::string& typed_directory) {
  std::string name;
  if (is_standard_input(files, i))
    name.assign(1, '-');  // not = "-": GCC 12 then warns falsely
  else
    name.assign(typed_directory).append(name_at(files, i));
  return name;
}

namespace {

// Each entry's newest stamp as the scan goes, in slots of the plan's size:
// laying one over another is then a fixed-size copy, where assigning a
// string is a call with a copy of any size. The entries' texts are set
// from them once the scan is over.
struct latest_stamps {
  std::size_t room = 0;
  std::vector<char> slots;
  std::vector<char> is_set;
  std::vector<int> entries;  ///< those set, in the order first set
};

void start_latest(latest_stamps& l, const scan_plan& plan) {
  std::size_t entries = static_cast<std::size_t>(plan.entry_count);
  l.room = plan.stamp_room;
  l.slots.resize(entries * l.room);
  l.is_set.assign(entries, 0);
  l.entries.reserve(entries);
}

void take_stamp(latest_stamps& l, int entry, const scan_results& from,
                std::size_t slot) {
  std::size_t e = static_cast<std::size_t>(entry);
  read_slot(from, slot, l.slots.data() + e * l.room);
  if (l.is_set[e]) return;
  l.is_set[e] = 1;
  l.entries.push_back(entry);
}

std::string_view latest_stamp(const latest_stamps& l, int entry) {
  const char* slot = l.slots.data() + static_cast<std::size_t>(entry) * l.room;
  return {slot + 1, static_cast<unsigned char>(slot[0])};
}

}  // namespace

int scan_log_set(platform& p, run_state& rs, entry_table& table,
                 const file_list& files, const scan_settings& settings,
                 const log_source& source, const std::string& typed_directory) {
  scan_plan plan = make_scan_plan(rs, table);
  run_sightings seen;
  if (plan.times)
    table.entry_times.assign(static_cast<std::size_t>(table.entry_count),
                             line_time{});
  if (rs.options.json) {
    std::size_t entries = static_cast<std::size_t>(table.entry_count);
    table.entry_sightings.resize(entries);
    seen.seen.resize(entries);
    seen.file.assign(entries, file_count(files));
  }
  latest_stamps latest;
  start_latest(latest, plan);
  progress_meter meter;
  if (!rs.options.quiet && rs.options.progress) {
    progress_figures totals;
    totals.bytes_total = files.total_size;
    totals.total_known = files.total_known;
    totals.logs_total = file_count(files);
    start_progress(meter, p, totals, rs.started);
  }
  // Announced as its scan begins: a log of gigabytes is not silent while
  // it is read. "Reading %s%c%s...\n" is put together without formatting,
  // as a hundred thousand small logs print it once each.
  std::string reading = "Reading ";
  reading.append(rs.log_path).push_back(p.separator());
  std::size_t reading_prefix = reading.size();
  auto announce = [&](std::size_t i) {
    if (is_standard_input(files, i)) {
      say_unless_quiet(p, rs.options.quiet, "Reading standard input...\n");
      return;
    }
    if (rs.options.quiet) return;
    reading.resize(reading_prefix);
    reading.append(name_at(files, i)).append("...\n");
    print_message(p, reading);
  };
  // The log that gave the first date, named once the scan is over rather
  // than for every log that has one.
  std::size_t first_date_log = file_count(files);
  scan_log_files(
      p, plan, files, settings,
      [&](std::size_t i, const file_outcome& out) {
        meter.logs_done.fetch_add(1, std::memory_order_relaxed);
        std::string_view name = name_at(files, i);
        int size = static_cast<int>(name.size());
        if (!out.opened || out.read_error)
          rs.logs_failed.push_back({typed_name(files, i, typed_directory),
                                    out.opened, failure_text(p, out.error)});
        if (!out.opened) {
          say(p, "Cannot open log_file: %.*s\n", size, name.data());
          return;
        }
        rs.has_first_date = rs.has_first_date || out.has_first_date;
        if (out.has_first_date) {
          rs.first_date = out.first_date;
          first_date_log = i;
          rs.has_first_date_file_time = out.has_modified;
          rs.first_date_file_time = out.modified;
        }
        if (out.has_first_time &&
            (!rs.has_first_time || earlier(out.first_time, rs.first_time))) {
          rs.has_first_time = true;
          rs.first_time = out.first_time;
          rs.first_timed = out.first_timed;
          rs.first_timed_file = typed_name(files, i, typed_directory);
          rs.has_first_timed_file_time = out.has_modified;
          rs.first_timed_file_time = out.modified;
        }
        if (out.stamps.month_read) rs.month_read = true;
        if (out.stamps.timestamp_cut) rs.timestamp_cut = true;
        const entry_list& touched = out.stamps.touched;
        for (std::size_t k = 0; k < touched.size(); ++k) {
          int entry = touched[k];
          if (plan.times) {
            // The newest sighting wins; of equal times, the one read later.
            const line_time& t = touched_time(out, k);
            if (earlier(t, table.entry_times[entry])) continue;
            table.entry_times[entry] = t;
          }
          take_stamp(latest, entry, out.stamps, touched_slot(out, k));
        }
        if (out.read_error)
          say(p, "Error reading log_file: %.*s\n", size, name.data());
      },
      source, rs.options.json ? &seen : nullptr, announce);
  stop_progress(meter);
  for (int entry : latest.entries)
    table.entry_results[entry].assign(latest_stamp(latest, entry));
  if (first_date_log < file_count(files))
    rs.first_date_file = typed_name(files, first_date_log, typed_directory);
  // A log's first line with a time: the earliest of them starts the data.
  if (rs.has_first_time) {
    rs.first_date = rs.first_timed;
    rs.has_first_date = true;
    rs.first_date_file = rs.first_timed_file;
    rs.has_first_date_file_time = rs.has_first_timed_file_time;
    rs.first_date_file_time = rs.first_timed_file_time;
  }
  for (std::size_t e = 0; e < seen.file.size(); ++e) {
    std::size_t i = seen.file[e];
    if (i == file_count(files)) continue;
    sighting& s = table.entry_sightings[e];
    s = std::move(seen.seen[e]);
    s.file = typed_name(files, i, typed_directory);
  }
  return static_cast<int>(file_count(files));
}

bool is_stream(platform& p, const std::string& typed) {
  if (names_standard_input(typed)) return true;
  if (typed.find_first_of("*?") != std::string::npos) return false;
  return p.kind_of(typed) == path_kind::other;
}

// The one file a stream is, named from where the run started, as the
// search names its matches: the log path is entered before it is opened.
file_list stream_list(platform& p, const std::string& typed) {
  file_list list;
  if (names_standard_input(typed)) {
    add_file(list, typed);
    return list;
  }
  std::size_t cut = typed.size();
  while (cut > 0 && !p.is_separator(typed[cut - 1])) --cut;
  list.directory = typed.substr(0, cut);
  if ((cut == 0 || !p.is_separator(typed[0])) && !p.has_drive_prefix(typed)) {
    std::string start = p.start_directory();
    if (!start.empty() && !p.is_separator(start.back())) start += p.separator();
    list.directory.insert(0, start);
  }
  add_file(list, std::string_view(typed).substr(cut));
  return list;
}

int open_log_set(platform& p, run_state& rs, entry_table& table,
                 const std::string& typed, const std::string& shown) {
  rs.log_path = cut_log_path(shown, p);
  say_unless_quiet(p, rs.options.quiet, "Log path: [%s]\n",
                   rs.log_path.c_str());

  // The search runs from the directory the run started in, and each match
  // is opened from where it was found, so the files read are exactly those
  // the pattern names, whether or not the log path could be entered.
  bool stream = is_stream(p, typed);
  file_list files =
      stream ? stream_list(p, typed) : p.find_files(typed, rs.options.order);
  if (rs.options.json)
    table.entry_sightings.resize(static_cast<std::size_t>(table.entry_count));
  if (files.listing_failed) {
    say(p, "Error reading log path: %s\n", rs.log_path.c_str());
    return -1;
  }
  if (!switch_directory(p, cut_log_path(typed, p), rs.log_path))
    rs.directory_failed = true;

  scan_settings settings;
  settings.threads =
      scan_thread_count(std::getenv("QUORVEL_THREADS"), p.usable_processors(),
                        rs.options.threads);
  // One stream keeps one reader and a few scanners busy; more threads
  // would only wait their turn for its next block.
  if (stream) settings.threads = std::min(settings.threads, stream_threads);
  if (rs.out_file_known) settings.reads_as_empty = &rs.out_file;
  // A FIFO without a writer waits as cat does; whoever watches is told why
  // the run stands still, and a script's output stays as it was.
  std::function<void()> tell_waiting = [&] {
    std::string_view name = name_at(files, 0);
    say(p, "Waiting for a writer on %s%c%.*s...\n", rs.log_path.c_str(),
        p.separator(), static_cast<int>(name.size()), name.data());
  };
  bool tell =
      !names_standard_input(typed) && !rs.options.quiet && p.status_width() > 0;
  int count =
      scan_log_set(p, rs, table, files, settings,
                   stream ? stream_source(tell ? &tell_waiting : nullptr)
                          : platform_source(),
                   typed_log_directory(typed, p));
  say_unless_quiet(p, rs.options.quiet, "Finished reading. Parsing results.\n");
  return count;
}
