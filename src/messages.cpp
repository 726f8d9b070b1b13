/*
 * Turns printf-style arguments into text through vformat; the functions that print hand the
 * finished text to print_message, which keeps it clear of the progress line.
 */
#include "messages.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

static std::string vformat(const char* format, va_list args) {
  va_list again;
  // The measuring call uses up args, so the writing call needs its own copy.
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, args);
  std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  // For "abc" n is 3 and the size passed is 4, counting the terminating zero; a failed or empty
  // format leaves text empty.
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

void print_message(platform& p, std::string_view text) {
  status_line* status = p.status;
  if (status == nullptr) {
    p.print(text);
    return;
  }
  // The meter draws the line again at its next tick, not after every
  // message: a hundred thousand "Reading" lines would cost as many draws.
  std::lock_guard<std::mutex> hold(status->lock);
  // The lock is held until the text is printed, so no other holder can redraw the line in between.
  if (status->shown) p.draw_status("");
  status->shown = false;
  p.print(text);
}

std::string format_text(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformat(format, args);
  va_end(args);
  return text;
}

void say(platform& p, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformat(format, args);
  va_end(args);
  print_message(p, text);
}

void say_unless_quiet(platform& p, bool quiet, const char* format, ...) {
  if (quiet) return;
  va_list args;
  va_start(args, format);
  std::string text = vformat(format, args);
  va_end(args);
  print_message(p, text);
}
