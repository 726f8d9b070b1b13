// What the run tells its user: printf-style texts printed beside the
// progress line.
#pragma once

#include <string>
#include <string_view>

#include "platform.h"

/// print(), after erasing the progress line if one is shown.
void print_message(platform& p, std::string_view text);

/// printf-style formatting into a string.
std::string format_text(const char* format, ...)
    __attribute__((format(printf, 1, 2)));
/// format_text, then print(): keeps every message greppable by its text.
void say(platform& p, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
/// say(), unless quiet: for the messages -q leaves out, those that tell of
/// neither a problem nor a warning.
void say_unless_quiet(platform& p, bool quiet, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
