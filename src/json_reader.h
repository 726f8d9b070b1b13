// Reads a JSON text (RFC 8259) into plain values, strictly: one value with
// white space around it and nothing else, strings in UTF-8. Enough to read
// the program's own reports back; it writes nothing.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

enum class json_kind { null_value, boolean, number, string, array, object };

struct json_value {
  json_kind kind = json_kind::null_value;
  bool boolean = false;
  /// A string's bytes, escapes decoded; a number as written.
  std::string text;
  std::vector<json_value> items;  ///< an array's
  /// An object's, in the order written; a name given twice is refused.
  std::vector<std::pair<std::string, json_value>> members;

  bool operator==(const json_value&) const = default;
};

/// False where `text` is not one JSON value, alone but for white space.
bool read_json(std::string_view text, json_value& out);

/// The member of an object, or nullptr where it has none (or is no object).
const json_value* json_member(const json_value& object, std::string_view name);

/// A text as the reports write one: a string, or {"bytes":"<base64>"} for
/// one that is not UTF-8. False for anything else.
bool json_text_of(const json_value& v, std::string& out);

/// A number without fraction or exponent that fits, into n.
bool json_integer_of(const json_value& v, long long& n);

/// Standard base64 with padding, strictly; false where it is not.
bool decode_base64(std::string_view text, std::string& out);
