// The report as one JSON document for scripts: one line of UTF-8 that gives
// each entry's last sighting with the log, the line number and the line it
// came from. It only builds the text; the report writer writes and echoes.
#pragma once

#include <string>
#include <string_view>

#include "run_state.h"

/// A file that begins with this is a JSON report, of whatever version.
inline constexpr const char* json_report_mark = "{\"quorvel_report\":";

/// The document. An entry counts as found where its sighting gives a line
/// number.
std::string json_report_text(const run_state& rs, const entry_table& table);

/// The run's "options" object: the choices that decide what a scan finds.
std::string json_options_text(const run_options& o);

/// text as a JSON string, or as {"bytes":"<base64>"} where it is not UTF-8.
std::string json_text(std::string_view text);

/// The length of the longest prefix of text that is valid UTF-8: no
/// overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t valid_utf8_prefix(std::string_view text);

/// Standard base64, with padding.
std::string base64(std::string_view bytes);
