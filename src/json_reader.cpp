/*
 * Parses JSON by recursive descent over one cursor: read_value picks a reader by the first
 * character, and arrays and objects call it again one level deeper. Each reader consumes its own
 * text and returns false at the first error, which every caller passes straight up without
 * backtracking. Numbers stay as text until json_integer_of converts them, and the base64 form of a
 * text is decoded only when json_text_of asks for it.
 */
#include "json_reader.h"

#include <cstdint>

#include "json_report.h"

namespace {

// Deeper nesting than any report has is refused rather than recursed into.
constexpr int max_depth = 64;

// The readers test `at` against the size before each step, so it never passes the end; the substr
// calls rely on that, as substr throws beyond it.
struct json_input {
  std::string_view text;
  std::size_t at = 0;
};

bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

void skip_space(json_input& in) {
  while (in.at < in.text.size() && is_json_space(in.text[in.at])) ++in.at;
}

// Near the end substr gives a shorter piece, which compares unequal. What follows the word is left
// to the caller: in "truex" the word is taken and the x then refused.
bool take_word(json_input& in, std::string_view word) {
  if (in.text.substr(in.at, word.size()) != word) return false;
  in.at += word.size();
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool read_number(json_input& in, std::string& out) {
  std::size_t start = in.at;
  const std::string_view t = in.text;
  auto digits = [&] {
    std::size_t from = in.at;
    while (in.at < t.size() && is_digit(t[in.at])) ++in.at;
    return in.at > from;
  };
  if (in.at < t.size() && t[in.at] == '-') ++in.at;
  // After a first zero only a fraction or an exponent may follow. Of "01" just the 0 is taken, and
  // the 1 left over fails in the caller, which expects a separator or the end.
  if (in.at < t.size() && t[in.at] == '0')
    ++in.at;  // no leading zeros
  else if (!digits())
    return false;
  if (in.at < t.size() && t[in.at] == '.') {
    ++in.at;
    if (!digits()) return false;
  }
  if (in.at < t.size() && (t[in.at] == 'e' || t[in.at] == 'E')) {
    ++in.at;
    if (in.at < t.size() && (t[in.at] == '+' || t[in.at] == '-')) ++in.at;
    if (!digits()) return false;
  }
  out.assign(t.substr(start, in.at - start));
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool read_hex4(json_input& in, unsigned& v) {
  if (in.at + 4 > in.text.size()) return false;
  v = 0;
  for (int k = 0; k < 4; ++k) {
    int h = hex_value(in.text[in.at++]);
    if (h < 0) return false;
    v = v * 16 + static_cast<unsigned>(h);
  }
  return true;
}

// Expects a code point up to U+10FFFF that is no surrogate, as read_unicode_escape ensures. U+20AC
// takes the three-byte branch and becomes E2 82 AC.
void add_utf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A \u escape; a surrogate only as a high and low pair, which JSON needs
// for a character above U+FFFF.
bool read_unicode_escape(json_input& in, std::string& out) {
  unsigned cp = 0;
  if (!read_hex4(in, cp)) return false;
  if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    unsigned low = 0;
    if (!take_word(in, "\\u") || !read_hex4(in, low)) return false;
    if (low < 0xDC00 || low > 0xDFFF) return false;
    // Each half carries ten bits. For D83D DE00 that is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  add_utf8(out, cp);
  return true;
}

bool read_string(json_input& in, std::string& out) {
  out.clear();
  const std::string_view t = in.text;
  if (in.at >= t.size() || t[in.at] != '"') return false;
  ++in.at;
  while (true) {
    // The plain run up to the next quote, escape or control at once.
    std::size_t from = in.at;
    while (in.at < t.size()) {
      unsigned char c = static_cast<unsigned char>(t[in.at]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++in.at;
    }
    std::string_view run = t.substr(from, in.at - from);
    // A run can be checked by itself: it ends only at an ASCII byte or the end of the text,
    // neither of which can stand inside a valid multi-byte sequence.
    if (valid_utf8_prefix(run) != run.size()) return false;
    out.append(run);
    if (in.at >= t.size()) return false;
    char c = t[in.at++];
    if (c == '"') return true;
    if (c != '\\') return false;  // a control character as it stands
    if (in.at >= t.size()) return false;
    char e = t[in.at++];
    switch (e) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u':
        if (!read_unicode_escape(in, out)) return false;
        break;
      default:
        return false;
    }
  }
}

bool read_value(json_input& in, json_value& v, int depth);

bool read_array(json_input& in, json_value& v, int depth) {
  v.kind = json_kind::array;
  ++in.at;
  skip_space(in);
  if (in.at < in.text.size() && in.text[in.at] == ']') {
    ++in.at;
    return true;
  }
  while (true) {
    v.items.emplace_back();
    // Reading in place is sound because the nested call adds only to the new element's own
    // vectors, never to this one. After a comma a value must follow: in "[1,]" the bracket reaches
    // read_number and is refused.
    if (!read_value(in, v.items.back(), depth + 1)) return false;
    skip_space(in);
    if (in.at >= in.text.size()) return false;
    char c = in.text[in.at++];
    if (c == ']') return true;
    if (c != ',') return false;
  }
}

bool read_object(json_input& in, json_value& v, int depth) {
  v.kind = json_kind::object;
  ++in.at;
  skip_space(in);
  if (in.at < in.text.size() && in.text[in.at] == '}') {
    ++in.at;
    return true;
  }
  while (true) {
    skip_space(in);
    std::string name;
    if (!read_string(in, name)) return false;
    if (json_member(v, name) != nullptr) return false;
    skip_space(in);
    if (in.at >= in.text.size() || in.text[in.at] != ':') return false;
    ++in.at;
    v.members.emplace_back(std::move(name), json_value());
    if (!read_value(in, v.members.back().second, depth + 1)) return false;
    skip_space(in);
    if (in.at >= in.text.size()) return false;
    char c = in.text[in.at++];
    if (c == '}') return true;
    if (c != ',') return false;
  }
}

bool read_value(json_input& in, json_value& v, int depth) {
  // The outermost value has depth 0, so 65 nested arrays pass if the innermost is empty, and a
  // value inside that one is refused.
  if (depth > max_depth) return false;
  skip_space(in);
  if (in.at >= in.text.size()) return false;
  char c = in.text[in.at];
  switch (c) {
    case '{':
      return read_object(in, v, depth);
    case '[':
      return read_array(in, v, depth);
    case '"':
      v.kind = json_kind::string;
      return read_string(in, v.text);
    case 't':
      v.kind = json_kind::boolean;
      v.boolean = true;
      return take_word(in, "true");
    case 'f':
      v.kind = json_kind::boolean;
      // Leaves `boolean` at its default, so v must be a fresh value, as all the callers pass.
      return take_word(in, "false");
    case 'n':
      v.kind = json_kind::null_value;
      return take_word(in, "null");
    // Any other character lands here too and fails in read_number for want of a digit.
    default:
      v.kind = json_kind::number;
      return read_number(in, v.text);
  }
}

}  // namespace

// On failure `out` keeps whatever was read up to the error, so use it only after true.
bool read_json(std::string_view text, json_value& out) {
  out = json_value();
  json_input in{text, 0};
  if (!read_value(in, out, 0)) return false;
  skip_space(in);
  return in.at == text.size();
}

const json_value* json_member(const json_value& object, std::string_view name) {
  for (const auto& m : object.members)
    if (m.first == name) return &m.second;
  return nullptr;
}

bool json_text_of(const json_value& v, std::string& out) {
  if (v.kind == json_kind::string) {
    out = v.text;
    return true;
  }
  // Exactly one member is required, so an object that has "bytes" among others is not taken for a
  // text.
  if (v.kind != json_kind::object || v.members.size() != 1) return false;
  const json_value* bytes = json_member(v, "bytes");
  return bytes != nullptr && bytes->kind == json_kind::string &&
         decode_base64(bytes->text, out);
}

// Writes n only on success.
bool json_integer_of(const json_value& v, long long& n) {
  if (v.kind != json_kind::number || v.text.empty()) return false;
  std::size_t i = v.text[0] == '-' ? 1 : 0;
  if (i == v.text.size()) return false;
  std::uint64_t value = 0;
  for (; i < v.text.size(); ++i) {
    if (!is_digit(v.text[i])) return false;  // a fraction or an exponent
    value = value * 10 + static_cast<unsigned>(v.text[i] - '0');
    if (value > (std::uint64_t{1} << 62)) return false;
  }
  n = v.text[0] == '-' ? -static_cast<long long>(value)
                       : static_cast<long long>(value);
  return true;
}

bool decode_base64(std::string_view text, std::string& out) {
  out.clear();
  if (text.size() % 4 != 0) return false;
  auto digit = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    // Only the last group may be padded; an '=' anywhere else has no digit value and is refused
    // below.
    if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      // Padded places count as zero bits. "QQ==" gives 0x410000, the single byte 'A', while "QR=="
      // gives 0x411000, whose leftover bits get it refused.
      int d = k >= 4 - pad ? 0 : digit(text[i + k]);
      if (d < 0) return false;
      v = v << 6 | static_cast<unsigned>(d);
    }
    // The bits a padded group leaves over must be zero, as an encoder
    // writes them: one text has one encoding.
    if ((pad == 1 && (v & 0xFF) != 0) || (pad == 2 && (v & 0xFFFF) != 0))
      return false;
    out += static_cast<char>(v >> 16);
    if (pad < 2) out += static_cast<char>((v >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(v & 0xFF);
  }
  return true;
}
