/*
 * Runs one scan_input through either the plain reference scanner or the program's own and gathers
 * what came out as a scan_outcome, so that tests can hold the two against each other. run_scan
 * sets up a new fake_platform and run_state for each run, calls the scan it is handed and collects
 * the results; the public run functions differ only in the names, logs and scan they pass it.
 * program_scan wraps scan_log_set in the same call shape as reference_scan, whose return value is
 * the peak number of decoders. same_outcome then compares two outcomes, and the describe functions
 * turn inputs and outcomes into readable text.
 */
#include "scan_compare.h"

#include <zlib.h>

#include <cstdio>
#include <memory>
#include <new>

#include "fake_platform.h"
#include "log_set.h"
#include "reference_scanner.h"
#include "run_state.h"

// Every file lies in /logs; `fault` is the one that in.missing,
// in.fail_read_at and in.throw_read_at apply to.
template <class Scan>
static scan_outcome run_scan(const scan_input& in,
                             const std::vector<std::string>& names,
                             const std::vector<std::string>& logs,
                             std::size_t fault, Scan scan) {
  fake_platform p;
  p.read_chunk = in.read_chunk;
  // Chunks this large stand for a regular file's reads, smaller ones for
  // reads that stop short anywhere.
  p.short_reads_end = in.read_chunk >= 4096 && !in.reads_stop_short;
  // Both handle settings must come before the own files are opened below, so that those files take
  // the first numbers and the scan's files the ones after.
  p.next_handle = in.first_handle;
  p.lowest_free_handle = in.reuse_handles;
  // A false size is said either of every file here or, in the loop below, of the faulty file
  // alone.
  if (!in.size_said_of_fault_only) p.size_of_all = in.size_said;
  file_list files;
  files.directory = "/logs/";
  for (std::size_t i = 0; i < logs.size(); ++i) {
    std::string path = files.directory + names[i];
    add_file(files, names[i]);
    // The true sizes are added up, even for a missing file or one whose described size is false.
    files.total_size += logs[i].size();
    if (in.as_streams || in.stream_files.count(i)) p.streams.insert(path);
    // in.modified may be shorter than logs; the files past its end count as modified at the
    // platform's now_ns.
    if (i < in.modified.size()) p.modified[path] = in.modified[i];
    // A fault index past the last log leaves every file without a fault.
    if (i != fault) {
      p.files[path] = logs[i];
      continue;
    }
    // A missing file stays in the list, so the scan is still asked for a path the platform does
    // not hold.
    if (!in.missing) p.files[path] = logs[i];
    if (in.size_said_of_fault_only) p.size_of[path] = in.size_said;
    // npos stands for no fault; 0 is a real position, a failure from the first byte on.
    if (in.fail_read_at != std::string::npos)
      p.fail_read_at[path] = in.fail_read_at;
    if (in.throw_read_at != std::string::npos)
      p.throw_read_at[path] = in.throw_read_at;
  }
  files.total_known = in.sizes_known;
  // These files stay open during the whole scan, as the program's configuration would, and so take
  // up handles that the limits below may count.
  std::vector<int> own;
  for (int i = 0; i < in.own_files; ++i) {
    std::string path = "/own" + std::to_string(i);
    // Indexing the map is what creates the file, with no bytes in it.
    p.files[path];
    own.push_back(p.open_file(path, open_mode::read));
  }
  p.file_limit = in.file_limit;
  p.handles_most = in.handles_most;
  p.limit_counts_all = in.limit_counts_all;
  p.fail_next_opens = in.fail_next_opens;
  // The hook runs after the rest of the platform's set-up, so it can override any of it and finds
  // the own files already open.
  if (in.prepare) in.prepare(p);
  auto rs = std::make_unique<run_state>();
  // The table is large and only its first slots are used: one per thread
  // serves every run, which keeps the exhaustive tests quick.
  static thread_local std::unique_ptr<entry_table> table(new entry_table);
  // What the last run on this thread left must go. reference_match_log_line resets entry_times
  // only when its size differs from entry_count, so old times of the same count would make it skip
  // older lines as outdated; old sightings would show up in the outcome of a run without JSON.
  table->entry_count = 0;
  table->entry_sightings.clear();
  table->entry_times.clear();
  rs->options.json = in.json;
  rs->options.since = in.since;
  rs->options.until = in.until;
  // The clock is in nanoseconds and run_start in seconds, which gives 1773576000 unless the hook
  // changed now_ns.
  rs->run_start = p.now_ns / 1000000000;
  rs->modifier = in.modifier;
  rs->month_filter = in.month_filter;
  rs->month_to_check = in.month_to_check;
  rs->options.format = in.format;
  rs->options.word = in.word;
  rs->options.ignore_case = in.ignore_case;
  // Messages print this spelling while files are opened by files.directory, so a scanner that
  // mixed up the two would differ in its output.
  rs->log_path = "/LOGS";
  rs->first_date = in.first_date;
  for (const std::string& name : in.names) {
    table->entry_names[table->entry_count] = name;
    table->entry_results[table->entry_count++] = not_found;
  }
  scan_outcome out;
  // A scan that runs out of memory still yields an outcome: the output so far plus a marker. Since
  // same_outcome compares output but not out_of_memory, the marker is what sets such a run apart
  // from one that finished.
  try {
    out.decoders_peak = scan(p, *rs, *table, files);
    out.output = p.output;
  } catch (const std::bad_alloc&) {
    out.output = p.output + "<bad_alloc>";
    out.out_of_memory = true;
  }
  // Closed before open_files is counted, so that whatever is left there was leaked by the scan.
  for (int h : own) p.close_file(h);
  out.first_date = rs->first_date;
  out.month_read = rs->month_read;
  out.timestamp_cut = rs->timestamp_cut;
  // Only the first entry_count slots belong to this run; later ones may hold results of an earlier
  // run.
  out.results.assign(table->entry_results.begin(),
                     table->entry_results.begin() + table->entry_count);
  out.sightings = table->entry_sightings;
  out.bytes_read = p.bytes_read;
  out.most_open = p.most_open;
  out.left_open = p.open_files.size();
  out.opens_failed = p.opens_failed;
  out.positioned_reads_of_streams = p.positioned_reads_of_streams;
  if (!p.open_files.empty()) out.output += "<file left open>";
  return out;
}

// Scans the files one after another in list order. It decodes without counting decoders, so its
// peak is 0.
static std::size_t reference_scan(platform& p, run_state& rs,
                                  entry_table& table, const file_list& files) {
  for (std::size_t i = 0; i < file_count(files); ++i)
    reference_scan_log_file(p, rs, table, file_at(files, i));
  // Each file's first line overwrites first_date, so the earliest time can be put in place only
  // after the last file. With logs that start on 1 March and then 2 March, the loop leaves 2 March
  // and this brings back 1 March.
  if (rs.has_first_time) rs.first_date = rs.first_timed;
  return 0;
}

// The callable holds copies of the few settings it needs, so it does not depend on `in` after this
// returns.
static auto program_scan(std::size_t block_size, int helpers,
                         const scan_input& in) {
  return [=, decoders_most = in.decoders_most,
          decoders_fail = in.decoders_fail, memory_budget = in.memory_budget,
          before_thread_start = in.before_thread_start](platform& p, run_state& rs,
                                            entry_table& table,
                                            const file_list& files) {
    scan_settings settings;
    settings.block_size = block_size;
    // The calling thread counts too: 0 helpers means one thread.
    settings.threads = helpers + 1;
    settings.decoders_most = decoders_most;
    settings.decoders_fail = decoders_fail;
    settings.memory_budget = memory_budget;
    settings.before_thread_start = before_thread_start;
    std::size_t peak = 0;
    settings.decoders_peak = &peak;
    // Named as the reference names them, by their paths.
    scan_log_set(p, rs, table, files, settings, platform_source(),
                 files.directory);
    return peak;
  };
}

// Compresses each text as a complete gzip member and joins them, which gzip readers take as one
// file. An empty text still gives a member, with header and trailer; an empty list gives an empty
// string.
std::string gzip_members(const std::vector<std::string>& members) {
  std::string out;
  for (const std::string& text : members) {
    z_stream z{};
    // Adding 16 to the window bits asks zlib for a gzip wrapper instead of its own.
    deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives room for the whole result, which is why a single deflate call with
    // Z_FINISH is enough.
    std::string member(deflateBound(&z, text.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(member.data());
    z.avail_out = static_cast<uInt>(member.size());
    deflate(&z, Z_FINISH);
    member.resize(member.size() - z.avail_out);
    deflateEnd(&z);
    out += member;
  }
  return out;
}

// Pads the number with zeros to name_digits, so names sort as their numbers do: with 3 digits and
// the ending ".log", file 7 is "f007.log". A number that is already longer is kept whole.
static std::string numbered_name(const scan_input& in, std::size_t i) {
  std::string number = std::to_string(i);
  if (number.size() < static_cast<std::size_t>(in.name_digits))
    number.insert(0, in.name_digits - number.size(), '0');
  return "f" + number + in.name_ending;
}

static std::vector<std::string> numbered_names(const scan_input& in,
                                               std::size_t count) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i)
    names.push_back(numbered_name(in, i));
  return names;
}

// Must match the directory and names run_scan uses, so that a test can address a file of a
// several-file run. The single-log runs name theirs "f.log" instead.
std::string log_file_path(const scan_input& in, std::size_t i) {
  return "/logs/" + numbered_name(in, i);
}

// The only log has index 0, so the faults apply to it whatever in.fault_file says.
scan_outcome run_reference_scan(const scan_input& in) {
  return run_scan(in, {"f.log"}, {in.log}, 0, reference_scan);
}

scan_outcome run_block_scan(const scan_input& in, std::size_t block_size,
                            int helpers) {
  return run_scan(in, {"f.log"}, {in.log}, 0,
                  program_scan(block_size, helpers, in));
}

// Scans `logs` and ignores in.log; in.fault_file picks the log that the faults apply to.
scan_outcome run_reference_files_scan(const std::vector<std::string>& logs,
                                      const scan_input& in) {
  return run_scan(in, numbered_names(in, logs.size()), logs, in.fault_file,
                  reference_scan);
}

scan_outcome run_files_scan(const std::vector<std::string>& logs,
                            const scan_input& in, std::size_t block_size,
                            int helpers) {
  return run_scan(in, numbered_names(in, logs.size()), logs, in.fault_file,
                  program_scan(block_size, helpers, in));
}

// Quotes the text in printable ASCII, so that a line feed shows as \x0a. The loop takes unsigned
// bytes because a negative char would be widened with its sign and print as more than two hex
// digits.
static void append_escaped(std::string& out, const std::string& text) {
  out += '"';
  for (unsigned char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 32 && c < 127) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  out += '"';
}

std::string describe(reported_size size) {
  switch (size) {
    case reported_size::truth:
      return "truth";
    case reported_size::zero:
      return "zero";
    case reported_size::half:
      return "half";
    case reported_size::twice:
      return "twice";
  }
  return "?";
}

// Always gives the modifier, names, read chunk and log; the other settings it covers appear only
// where they differ from the usual, which keeps a failure message short.
std::string describe(const scan_input& in) {
  std::string out = "modifier ";
  append_escaped(out, in.modifier);
  out += "\nnames";
  for (const std::string& name : in.names) {
    out += ' ';
    append_escaped(out, name);
  }
  if (in.month_filter)
    out.append("\nmonth ").append(std::to_string(in.month_to_check));
  if (in.format == log_format::auto_detect) out += "\nlog format auto";
  if (in.word) out += "\nwhole words";
  if (in.ignore_case) out += "\nany case";
  if (in.fail_read_at != std::string::npos)
    out.append("\nread error at ").append(std::to_string(in.fail_read_at));
  if (in.throw_read_at != std::string::npos)
    out.append("\nread throws at ").append(std::to_string(in.throw_read_at));
  if (in.missing) out += "\nfile missing";
  if (in.json) out += "\njson";
  if (in.fault_file != 0)
    out.append("\nfault in file ").append(std::to_string(in.fault_file));
  out.append("\nread chunk ").append(std::to_string(in.read_chunk));
  if (in.size_said != reported_size::truth)
    out.append("\nsize said ")
        .append(describe(in.size_said))
        .append(in.size_said_of_fault_only ? " of the faulty file" : "");
  if (in.reads_stop_short) out += "\nreads stop short";
  if (in.as_streams) out += "\nevery file a stream";
  for (std::size_t i : in.stream_files)
    out.append("\nfile ").append(std::to_string(i)).append(" a stream");
  if (in.own_files != 0)
    out.append("\nown files ").append(std::to_string(in.own_files));
  if (in.file_limit != 1024)
    out.append("\nfile limit ")
        .append(std::to_string(in.file_limit))
        .append(in.limit_counts_all ? " counting every file" : "");
  if (in.handles_most != SIZE_MAX)
    out.append("\nhandles at most ").append(std::to_string(in.handles_most));
  if (in.fail_next_opens != 0)
    out.append("\nnext opens fail ")
        .append(std::to_string(in.fail_next_opens));
  if (in.memory_budget != scan_memory_budget)
    out.append("\nmemory budget ").append(std::to_string(in.memory_budget));
  // A long log is told by its size alone: 400 bytes are still printed, 401 are not.
  if (in.log.size() > 400)
    return out.append("\nlog of ")
        .append(std::to_string(in.log.size()))
        .append(" bytes");
  out += "\nlog ";
  append_escaped(out, in.log);
  return out;
}

// Leaves out counters such as bytes_read and most_open, which same_outcome does not compare
// either.
std::string describe(const scan_outcome& out) {
  std::string text = "output ";
  append_escaped(text, out.output);
  text += "\nfirst_date ";
  append_escaped(text, out.first_date);
  text += "\nresults";
  for (const std::string& r : out.results) {
    text += ' ';
    append_escaped(text, r);
  }
  if (out.month_read) text += "\na month was read";
  if (out.timestamp_cut) text += "\na timestamp was cut";
  for (const sighting& s : out.sightings) {
    text += "\nseen in ";
    append_escaped(text, s.file);
    text.append(" line ").append(std::to_string(s.line)).append(" ");
    append_escaped(text, s.text);
    if (s.text_truncated) text += " truncated";
    if (has_time(s.time)) text += " at " + utc_text(s.time);
    if (s.has_file_time)
      text += " file time " + std::to_string(s.file_time);
  }
  return text;
}

// Compares what both scanners must agree on. How many bytes were read or files were open depends
// on the way a scanner works, so those may differ.
bool same_outcome(const scan_outcome& a, const scan_outcome& b) {
  if (a.output != b.output || a.first_date != b.first_date ||
      a.results != b.results || a.month_read != b.month_read ||
      a.timestamp_cut != b.timestamp_cut ||
      a.sightings.size() != b.sightings.size())
    return false;
  // The sizes were found equal above, so one index serves both lists.
  for (std::size_t i = 0; i < a.sightings.size(); ++i) {
    const sighting& x = a.sightings[i];
    const sighting& y = b.sightings[i];
    // Times must agree in their digits as well: fractions .5 and .50 give the same seconds and
    // nanos, but 1 digit against 2, and count as different.
    if (x.file != y.file || x.line != y.line || x.text != y.text ||
        x.text_truncated != y.text_truncated ||
        x.time.seconds != y.time.seconds || x.time.nanos != y.time.nanos ||
        x.time.digits != y.time.digits ||
        x.has_file_time != y.has_file_time || x.file_time != y.file_time)
      return false;
  }
  return true;
}
