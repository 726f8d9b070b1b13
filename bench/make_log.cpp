// Writes the benchmark's inputs from a fixed seed, the same bytes on every
// machine: an activity log in the DOS style (a three-line header, then
// lines like "17/08/95 10:52 JOHN SMITH logged on at 14400 baud"), the
// 1000 names with a Zipf-like popularity, and configurations for them; and
// sets of many small logs cut from one.
//
//   bench_make_log realistic|worst|long-line MIB DIR
//   bench_make_log split MAX_BYTES SOURCE_LOG MIB DIR
//
// realistic: the marker "logged on" in about 30 % of the lines; worst: in
// every line, with a name; long-line: the header and one line of MIB MiB.
// DIR gets KIND.log, and names.txt, users.cfg (all names), one.cfg (one).
// split: the first MIB MiB of SOURCE_LOG cut at line ends into pieces of at
// most MAX_BYTES (a longer line is cut where the piece is full), written to
// DIR as 000000.log, 000001.log... so that byte order is the log's order.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// splitmix64: fixed output for a fixed seed, unlike the library's
// distributions, whose results differ between implementations.
struct random_source {
  std::uint64_t state;
};

std::uint64_t next(random_source& r) {
  std::uint64_t z = (r.state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

unsigned below(random_source& r, unsigned n) {
  return static_cast<unsigned>(next(r) % n);
}

const char* const first_names[] = {
    "JOHN",   "MARY",    "PETER",   "SUSAN",  "ALAN",    "LINDA", "DAVID",
    "KAREN",  "PAUL",    "HELEN",   "MARK",   "SARAH",   "JAMES", "ANNE",
    "ROBERT", "CAROL",   "MICHAEL", "JANET",  "RICHARD", "RUTH",  "THOMAS",
    "JUDY",   "CHARLES", "ALICE",   "STEVEN", "JOAN",    "KEVIN", "DIANE",
    "BRIAN",  "NANCY",   "GEORGE",  "BETTY",  "EDWARD",  "LAURA", "RONALD",
    "EMMA",   "ANTHONY", "GRACE",   "FRANK",  "ROSE"};
const char* const last_names[] = {
    "SMITH",  "JONES",  "BROWN",  "MILLER", "GREEN",   "TAYLOR",
    "WILSON", "DAVIES", "EVANS",  "THOMAS", "JOHNSON", "ROBERTS",
    "WALKER", "WRIGHT", "HALL",   "WOOD",   "CLARKE",  "JACKSON",
    "WHITE",  "HARRIS", "MARTIN", "COOPER", "KING",    "LEE",
    "BAKER",  "HILL",   "MOORE",  "YOUNG",  "ALLEN",   "MORRIS"};
const char* const files[] = {"QEDIT",   "PKZ204G", "DOOM1",  "TELIX",
                             "FRACTIN", "NEWS",    "LIST90", "ARJ241"};
const char* const conferences[] = {"GENERAL", "SYSOP", "GAMES", "HARDWARE",
                                   "SWAP"};

std::vector<std::string> make_names() {
  std::vector<std::string> names;
  for (const char* last : last_names)
    for (const char* first : first_names) {
      if (names.size() == 1000) return names;
      names.push_back(std::string(first) + " " + last);
    }
  return names;
}

// Popularity 1/rank: a few callers fill most of the log.
std::vector<double> zipf_table(std::size_t n) {
  std::vector<double> cumulative(n);
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) cumulative[i] = sum += 1.0 / (i + 1);
  for (double& c : cumulative) c /= sum;
  return cumulative;
}

const std::string& popular_name(random_source& r,
                                const std::vector<std::string>& names,
                                const std::vector<double>& zipf) {
  double u = static_cast<double>(next(r) >> 11) / 9007199254740992.0;
  std::size_t lo = 0, hi = zipf.size() - 1;
  while (lo < hi) {
    std::size_t mid = (lo + hi) / 2;
    if (zipf[mid] < u)
      lo = mid + 1;
    else
      hi = mid;
  }
  // The ranks are shuffled over the table, so popular names are spread
  // through it, not all at its top.
  return names[(lo * 379) % names.size()];
}

void write_line(std::string& out, random_source& r,
                const std::vector<std::string>& names,
                const std::vector<double>& zipf, bool worst) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02u/%02u/95 %02u:%02u ",
                1 + below(r, 28), 1 + below(r, 12), below(r, 24), below(r, 60));
  out += stamp;
  const std::string& name = popular_name(r, names, zipf);
  unsigned kind = worst ? 0 : below(r, 100);
  char text[96];
  if (kind < 30) {
    static const unsigned bauds[] = {2400, 9600, 14400, 28800};
    std::snprintf(text, sizeof text, "%s logged on at %u baud on node %u, ANSI",
                  name.c_str(), bauds[below(r, 4)], 1 + below(r, 4));
  } else if (kind < 55) {
    std::snprintf(text, sizeof text,
                  "%s logged off after %u min, %u calls to date", name.c_str(),
                  1 + below(r, 90), 1 + below(r, 400));
  } else if (kind < 70) {
    std::snprintf(text, sizeof text, "%s downloaded %s.ZIP, %u bytes, %u min",
                  name.c_str(), files[below(r, 8)], 1000 + below(r, 900000),
                  1 + below(r, 9));
  } else if (kind < 85) {
    std::snprintf(text, sizeof text, "%s read %u new messages in conference %s",
                  name.c_str(), below(r, 60), conferences[below(r, 5)]);
  } else if (kind < 95) {
    std::snprintf(text, sizeof text, "%s left a message for %s", name.c_str(),
                  popular_name(r, names, zipf).c_str());
  } else {
    std::snprintf(text, sizeof text,
                  "node %u idle, waiting for a call since %02u:%02u",
                  1 + below(r, 4), below(r, 24), below(r, 60));
  }
  out += text;
  out += "\r\n";
}

bool write_file(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

// Writes data[0, size) as the next piece of a split log.
bool write_piece(const std::string& dir, unsigned& number, const char* data,
                 std::size_t size) {
  char name[32];
  std::snprintf(name, sizeof name, "/%06u.log", number++);
  return write_file(dir + name, std::string(data, size));
}

int split_log(std::size_t max_bytes, const char* source, std::uint64_t limit,
              const std::string& dir) {
  std::FILE* in = std::fopen(source, "rb");
  if (in == nullptr || max_bytes == 0) return 2;
  std::string pending;
  std::size_t start = 0;
  std::uint64_t taken = 0;
  unsigned number = 0;
  bool at_end = false;
  while (true) {
    // A piece is cut only once more than a piece is buffered, so that it
    // ends at the last line end that fits, as it would in the whole log.
    while (!at_end && pending.size() - start <= max_bytes) {
      char buf[1 << 16];
      std::size_t want = static_cast<std::size_t>(
          std::min<std::uint64_t>(sizeof buf, limit - taken));
      std::size_t got = want == 0 ? 0 : std::fread(buf, 1, want, in);
      at_end = got == 0;
      taken += got;
      pending.append(buf, got);
    }
    std::size_t left = pending.size() - start;
    if (left == 0) break;
    std::size_t piece = left;
    if (left > max_bytes) {
      std::size_t cut = pending.rfind('\n', start + max_bytes - 1);
      piece =
          cut == std::string::npos || cut < start ? max_bytes : cut + 1 - start;
    }
    if (!write_piece(dir, number, pending.data() + start, piece)) return 2;
    start += piece;
    if (start >= (1 << 20)) {
      pending.erase(0, start);
      start = 0;
    }
  }
  bool read_well = !std::ferror(in);
  return std::fclose(in) == 0 && read_well ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "split")
    return split_log(std::strtoull(argv[2], nullptr, 10), argv[3],
                     std::strtoull(argv[4], nullptr, 10) << 20, argv[5]);
  if (argc != 4) {
    std::fprintf(stderr,
                 "usage: %s realistic|worst|long-line MIB DIR\n"
                 "       %s split MAX_BYTES SOURCE_LOG MIB DIR\n",
                 argv[0], argv[0]);
    return 1;
  }
  std::string kind = argv[1];
  std::uint64_t size = std::strtoull(argv[2], nullptr, 10) << 20;
  std::string dir = argv[3];
  std::vector<std::string> names = make_names();
  std::vector<double> zipf = zipf_table(names.size());

  std::string list, cfg = "; the benchmark's callers\nlogged on\n";
  for (const std::string& name : names) list += name + "\n";
  if (!write_file(dir + "/names.txt", list) ||
      !write_file(dir + "/users.cfg", cfg + list) ||
      !write_file(dir + "/one.cfg", cfg + names[379 % names.size()] + "\n"))
    return 2;

  std::FILE* log = std::fopen((dir + "/" + kind + ".log").c_str(), "wb");
  if (log == nullptr) return 2;
  std::string out =
      "Sysop node 1 activity log\r\n-----------------------------\r\n"
      "01/08/95 00:00 Log opened by MAINT\r\n";
  random_source r{kind == "worst" ? 2u : 1u};
  std::uint64_t written = 0;
  if (kind == "long-line") {
    out += "17/08/95 10:52 ";
    std::string filler(1 << 20, 'x');
    for (std::uint64_t done = 0; done < size; done += filler.size()) {
      out += filler;
      std::fwrite(out.data(), 1, out.size(), log);
      out.clear();
    }
    out += " " + names[0] + " logged on\r\n";
  } else {
    while (written + out.size() < size) {
      write_line(out, r, names, zipf, kind == "worst");
      if (out.size() >= (1 << 20)) {
        std::fwrite(out.data(), 1, out.size(), log);
        written += out.size();
        out.clear();
      }
    }
  }
  std::fwrite(out.data(), 1, out.size(), log);
  return std::fclose(log) == 0 ? 0 : 2;
}
