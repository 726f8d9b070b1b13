#include "command_line.h"

#include <algorithm>
#include <climits>
#include <utility>

namespace {

struct option_spec {
  char short_name;         ///< '\0' where there is none
  const char* long_name;   ///< without the leading "--"
  const char* value_name;  ///< nullptr for an option that takes no value
  const char* help;        ///< its line in --help
  /// Gives the option its meaning; false for a bad value. An option that
  /// takes no value is given an empty one.
  bool (*apply)(command_line& cl, const std::string& value);
};

bool set_quiet(command_line& cl, const std::string&) {
  cl.options.quiet = true;
  return true;
}

bool set_threads(command_line& cl, const std::string& value) {
  if (value.empty() || value.find_first_not_of("0123456789") != value.npos)
    return false;
  // However many digits, the count only grows to where the scan caps it.
  long long n = 0;
  for (char c : value) n = std::min<long long>(n * 10 + (c - '0'), INT_MAX);
  if (n == 0) return false;
  cl.options.threads = static_cast<int>(n);
  return true;
}

bool set_order(command_line& cl, const std::string& value) {
  if (value == "time")
    cl.options.order = file_order::time;
  else if (value == "name")
    cl.options.order = file_order::name;
  else
    return false;
  return true;
}

bool set_log_format(command_line& cl, const std::string& value) {
  cl.options.format_given = true;
  if (value == "dos")
    cl.options.format = log_format::dos;
  else if (value == "auto")
    cl.options.format = log_format::auto_detect;
  else
    return false;
  return true;
}

bool set_word(command_line& cl, const std::string&) {
  cl.options.word = true;
  return true;
}

bool set_ignore_case(command_line& cl, const std::string&) {
  cl.options.ignore_case = true;
  return true;
}

bool set_json(command_line& cl, const std::string&) {
  cl.options.json = true;
  return true;
}

bool set_strict(command_line& cl, const std::string&) {
  cl.options.strict = true;
  return true;
}

bool set_no_progress(command_line& cl, const std::string&) {
  cl.options.progress = false;
  return true;
}

// Only the form is checked here: "today" and "-7d" need the run's start.
bool set_since(command_line& cl, const std::string& value) {
  line_time t;
  if (!read_time_value(value, 0, t)) return false;
  cl.since = value;
  return true;
}

bool set_until(command_line& cl, const std::string& value) {
  line_time t;
  if (!read_time_value(value, 0, t)) return false;
  cl.until = value;
  return true;
}

bool set_merge(command_line& cl, const std::string&) {
  cl.options.merge = true;
  return true;
}

bool set_host(command_line& cl, const std::string& value) {
  cl.options.host = value;
  cl.options.host_given = true;
  return true;
}

bool set_help(command_line& cl, const std::string&) {
  cl.help = true;
  return true;
}

bool set_version(command_line& cl, const std::string&) {
  cl.version = true;
  return true;
}

const option_spec option_table[] = {
    {'q', "quiet", nullptr, "print only the messages of a problem or a warning",
     set_quiet},
    {'j', "threads", "N", "N scanning threads, 1 to 64 (over QUORVEL_THREADS)",
     set_threads},
    {'\0', "order", "time|name",
     "read the matches oldest first, or in name order", set_order},
    {'\0', "log-format", "dos|auto",
     "auto: each line's own timestamp, no header", set_log_format},
    {'w', "word", nullptr, "match names only as whole words", set_word},
    {'i', "ignore-case", nullptr,
     "match names and the modifier in any ASCII case", set_ignore_case},
    {'\0', "since", "TIME", "auto: only lines of a time from TIME on",
     set_since},
    {'\0', "until", "TIME", "auto: only lines of a time before TIME", set_until},
    {'\0', "json", nullptr, "write the report as one JSON document", set_json},
    {'\0', "strict", nullptr, "exit 3 where any log or the log path failed",
     set_strict},
    {'\0', "no-progress", nullptr, "draw no progress line on a terminal",
     set_no_progress},
    {'\0', "merge", nullptr,
     "log_file names JSON reports: merge them as one run", set_merge},
    {'\0', "host", "NAME", "the host a JSON report names (else this one's)",
     set_host},
    {'h', "help", nullptr, "print this help and exit", set_help},
    {'\0', "version", nullptr, "print the version line and exit", set_version},
};

const option_spec* long_option(const std::string& name) {
  for (const option_spec& o : option_table)
    if (name == o.long_name) return &o;
  return nullptr;
}

const option_spec* short_option(char name) {
  for (const option_spec& o : option_table)
    if (o.short_name != '\0' && name == o.short_name) return &o;
  return nullptr;
}

// An option that takes a value and has none in its own argument takes the
// next argument whatever it is, as GNU programs do.
bool apply_value(const option_spec& o, const std::string* next,
                 command_line& cl, bool& took_next) {
  if (next == nullptr) return false;
  took_next = true;
  return o.apply(cl, *next);
}

bool read_long_option(const std::string& arg, const std::string* next,
                      command_line& cl, bool& took_next) {
  std::size_t equals = arg.find('=');
  bool has_value = equals != arg.npos;
  const option_spec* o =
      long_option(arg.substr(2, has_value ? equals - 2 : arg.npos));
  if (o == nullptr) return false;
  if (o->value_name == nullptr) return !has_value && o->apply(cl, "");
  if (has_value) return o->apply(cl, arg.substr(equals + 1));
  return apply_value(*o, next, cl, took_next);
}

// A bundle such as -qj4: each letter an option, until one that takes a
// value, which takes the rest of the argument or else the next one.
bool read_short_options(const std::string& arg, const std::string* next,
                        command_line& cl, bool& took_next) {
  for (std::size_t k = 1; k < arg.size(); ++k) {
    const option_spec* o = short_option(arg[k]);
    if (o == nullptr) return false;
    if (o->value_name == nullptr) {
      if (!o->apply(cl, "")) return false;
      continue;
    }
    if (k + 1 < arg.size()) return o->apply(cl, arg.substr(k + 1));
    return apply_value(*o, next, cl, took_next);
  }
  return true;
}

}  // namespace

command_line read_command_line(const std::vector<std::string>& args) {
  command_line cl;
  // The DOS form of --help, kept as the only argument; elsewhere "/?" is
  // a name like any other.
  if (args.size() == 1 && args[0] == "/?") {
    cl.help = true;
    return cl;
  }
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A single '-' opens options only before cfg_file, so that a month
    // such as -1 keeps its meaning; "-" alone is a name.
    bool option = !options_ended && arg.size() > 1 && arg[0] == '-' &&
                  (arg[1] == '-' || cl.positional.empty());
    if (!option) {
      cl.positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    const std::string* next = i + 1 < args.size() ? &args[i + 1] : nullptr;
    bool took_next = false;
    bool timed = !cl.since.empty() || !cl.until.empty();
    bool valid = arg[1] == '-' ? read_long_option(arg, next, cl, took_next)
                               : read_short_options(arg, next, cl, took_next);
    if (!valid && cl.invalid_option.empty()) cl.invalid_option = arg;
    if (!timed && (!cl.since.empty() || !cl.until.empty()))
      cl.since_or_until_typed = arg;
    if (took_next) ++i;
  }
  // Only lines with times can be bounded by them.
  if (!cl.since_or_until_typed.empty() &&
      cl.options.format != log_format::auto_detect && cl.invalid_option.empty())
    cl.invalid_option = cl.since_or_until_typed;
  return cl;
}

std::string option_help() {
  std::vector<std::pair<std::string, const char*>> lines;
  for (const option_spec& o : option_table) {
    std::string form = o.short_name != '\0'
                           ? std::string("-") + o.short_name + ", --"
                           : std::string("    --");
    form += o.long_name;
    if (o.value_name != nullptr) form += std::string("=") + o.value_name;
    lines.emplace_back(form, o.help);
  }
  lines.emplace_back("--",
                     "end the options: later arguments are never options");
  std::size_t width = 0;
  for (const auto& line : lines) width = std::max(width, line.first.size());
  std::string text = "Options:\n";
  for (const auto& line : lines) {
    text += "  " + line.first;
    text += std::string(width + 2 - line.first.size(), ' ');
    text += std::string(line.second) + "\n";
  }
  return text;
}
