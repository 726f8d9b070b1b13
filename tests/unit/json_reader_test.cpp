/*
 * Checks read_json, which turns a text into a tree of json_value, and the helpers that take a
 * member, a text or an integer out of that tree. Besides fixed cases of what is read and what is
 * refused, it sends random texts through json_text and back, which ties the reader to the report
 * writer: json_text_of has to undo both the plain string and the base64 form. The last test cuts
 * and alters a report byte by byte.
 */
#include "json_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "json_report.h"
#include "random_text.h"

TEST(json_reader, reads_every_kind_of_value) {
  json_value v;
  ASSERT_TRUE(read_json(
      " {\"a\":[1,-0.5e+3,true,false,null],\"b\":{},\"c\":[],\"d\":\"x\"}\r\n",
      v));
  ASSERT_EQ(v.kind, json_kind::object);
  ASSERT_EQ(v.members.size(), 4u);
  EXPECT_EQ(v.members[0].first, "a");
  const json_value& a = *json_member(v, "a");
  ASSERT_EQ(a.items.size(), 5u);
  // Numbers keep the characters they were written with, so nothing is rounded or converted before
  // a caller asks for an integer.
  EXPECT_EQ(a.items[0].text, "1");
  EXPECT_EQ(a.items[1].kind, json_kind::number);
  EXPECT_EQ(a.items[1].text, "-0.5e+3");
  EXPECT_TRUE(a.items[2].boolean);
  EXPECT_EQ(a.items[3].kind, json_kind::boolean);
  EXPECT_FALSE(a.items[3].boolean);
  EXPECT_EQ(a.items[4].kind, json_kind::null_value);
  EXPECT_EQ(json_member(v, "b")->kind, json_kind::object);
  EXPECT_EQ(json_member(v, "c")->kind, json_kind::array);
  EXPECT_EQ(json_member(v, "d")->text, "x");
  EXPECT_EQ(json_member(v, "e"), nullptr);
}

TEST(json_reader, decodes_escapes) {
  // The surrogate pair joins into one code point: D83D gives 0x3D << 10, DE00 adds 0x200, and with
  // 0x10000 that makes U+1F600, four bytes in UTF-8.
  struct case_ {
    const char* json;
    std::string text;
  } cases[] = {
      {R"("a\"b\\c\/d")", "a\"b\\c/d"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u0000\u001f")", std::string("\x00\x1f", 2)},
      {R"("\u00e9\u20AC")", "\xc3\xa9\xe2\x82\xac"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {"\"caf\xc3\xa9\"", "caf\xc3\xa9"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.json);
    json_value v;
    ASSERT_TRUE(read_json(c.json, v));
    EXPECT_EQ(v.text, c.text);
  }
}

TEST(json_reader, refuses_what_is_not_one_json_value) {
  const char* cases[] = {
      "",
      "   ",
      "{",
      "{\"a\":1",
      "{\"a\" 1}",
      "{\"a\":1,}",
      "[1,]",
      "[1 2]",
      "{a:1}",
      "{\"a\":1,\"a\":2}",  // one name twice
      "01",
      "1.",
      ".5",
      "1e",
      "+1",
      "-",
      "tru",
      "nul",
      "\"abc",
      "\"a\x01\"",  // a control character as it stands
      "\"\\x\"",    // no such escape
      "\"\\u12\"",
      "\"\\ud800\"",  // a lone high surrogate
      "\"\\udc00\"",  // a lone low surrogate
      "\"\\ud800\\u0041\"",
      "\"caf\xe9\"",  // not UTF-8
      "{} {}",
      "1 x",
      "Quorvel created this file, based on the logfile: *.LOG",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    json_value v;
    EXPECT_FALSE(read_json(c, v));
  }
  // The brackets balance, so nothing but the depth of 200 can be the reason for refusing this
  // text.
  std::string deep(200, '[');
  deep += std::string(200, ']');
  json_value v;
  EXPECT_FALSE(read_json(deep, v)) << "nesting beyond any report is refused";
}

TEST(json_reader, texts_come_back_as_the_writer_gave_them) {
  // Every text the report writer can write, the not-UTF-8 ones as base64,
  // reads back as the same bytes.
  std::mt19937 rng(2412);
  // The length is passed so that the zero byte at the end belongs to the alphabet. Drawing the
  // bytes of two- and three-byte characters singly gives valid and broken UTF-8 alike.
  const std::string alphabet("a\"\\\x01\n\xc3\xa9\xe2\x82\xff\x80\0", 12);
  for (int round = 0; round < 2000; ++round) {
    std::string text = random_text(rng, alphabet, 40);
    SCOPED_TRACE(round);
    json_value v;
    ASSERT_TRUE(read_json(json_text(text), v));
    std::string back;
    ASSERT_TRUE(json_text_of(v, back));
    EXPECT_EQ(back, text);
  }
  json_value other;
  // This is sound JSON and is read as such; only json_text_of looks at the base64 inside.
  ASSERT_TRUE(read_json("{\"bytes\":\"Y2Fm6Q=\"}", other));
  std::string back;
  EXPECT_FALSE(json_text_of(other, back)) << "base64 of a wrong length";
  // The last quad stands for one byte, which takes 8 of its 12 bits. Q is 010000 and leaves four
  // zero bits over, R is 010001 and leaves a one.
  ASSERT_TRUE(read_json("{\"bytes\":\"Y2Fm6R==\"}", other));
  EXPECT_FALSE(json_text_of(other, back)) << "bits left over must be zero";
  ASSERT_TRUE(read_json("7", other));
  EXPECT_FALSE(json_text_of(other, back));
}

TEST(json_reader, integers) {
  // A fraction or an exponent rules a number out even when its value is whole, and so does a value
  // too large for long long.
  struct case_ {
    const char* json;
    bool ok;
    long long n;
  } cases[] = {
      {"0", true, 0},
      {"42", true, 42},
      {"-7", true, -7},
      {"1.0", false, 0},
      {"1e3", false, 0},
      {"\"1\"", false, 0},
      {"99999999999999999999", false, 0},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.json);
    json_value v;
    ASSERT_TRUE(read_json(c.json, v));
    long long n = -1;
    EXPECT_EQ(json_integer_of(v, n), c.ok);
    if (c.ok) {
      EXPECT_EQ(n, c.n);
    }
  }
}

// Every cut and a byte changed anywhere in a report: the reader answers
// (under the sanitizers, without touching memory it should not).
TEST(json_reader, cut_and_changed_texts_are_read_or_refused) {
  const std::string report =
      "{\"quorvel_report\":1,\"log_file\":\"*.log\",\"month\":null,"
      "\"entries\":[{\"name\":\"A\\u00e9\",\"found\":true,\"line\":12,"
      "\"text\":{\"bytes\":\"/w==\"}},{\"name\":\"B\",\"found\":false}],"
      "\"x\":[-1.5e3,true,null,\"\\ud83d\\ude00\"]}\n";
  json_value v;
  ASSERT_TRUE(read_json(report, v));
  // No part of an object short of its closing brace is one.
  for (std::size_t n = 0; n + 1 < report.size(); ++n) {
    // The loop stops before the cut that would drop only the final line end, since that text is
    // still a complete object.
    json_value cut;
    EXPECT_FALSE(read_json(std::string_view(report).substr(0, n), cut)) << n;
  }
  const char changes[] = {'"', '\\', '{', '}',  '[',    ']',    ',',
                          ':', '0',  'u', '\0', '\x80', '\xff', ' '};
  for (std::size_t at = 0; at < report.size(); ++at)
    for (char c : changes) {
      std::string changed = report;
      changed[at] = c;
      json_value w;
      // Either answer is accepted here. A changed text that can be read goes on to json_text_of,
      // so that its handling of odd values is exercised too.
      if (read_json(changed, w)) {
        std::string text;
        json_text_of(w, text);
      }
    }
}
