/*
 * Pins down the exact bytes the JSON writers produce and how the reader treats loose, wrong or
 * hostile input. The tree writer is checked first against literal text; the stream writer is then
 * held to the tree writer's output, so a change in escaping or number format must reach both. One
 * nesting limit governs parsing and writing: text beyond it is refused, while a value beyond it is
 * written with null in place of the part too deep.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <limits>

namespace base {
namespace {

TEST(JsonWriter, WritesRecordsInFieldOrderAndEscapesMarkup) {
  Json v = Json::object();
  v["zeta"] = 1;
  v["alpha"] = "<b>&</b>";
  v["list"] = Json::array();
  v["none"] = nullptr;
  EXPECT_EQ(WriteJson(v),
            R"({"zeta":1,"alpha":"\u003cb\u003e\u0026\u003c/b\u003e","list":[],"none":null})");
}

TEST(JsonWriter, SortedKeysOrdersByBytes) {
  Json v = Json::object();
  v["b"] = 1;
  v["B"] = 2;
  v["a"] = 3;
  v["\xc3\xa0"] = 4;  // a non-ASCII key sorts after every ASCII one
  EXPECT_EQ(WriteJson(SortedKeys(v)), "{\"B\":2,\"a\":3,\"b\":1,\"\xc3\xa0\":4}");
}

TEST(JsonWriter, ReplacesInvalidUtf8AndEscapesControls) {
  // The literal is split after \xff because "b" is a hex digit and would otherwise be read as part
  // of the escape.
  Json v = std::string(
      "a\xff"
      "b\x01\n\"\\");
  EXPECT_EQ(WriteJson(v),
            "\"a\xEF\xBF\xBD"
            "b\\u0001\\n\\\"\\\\\"");
}

TEST(JsonWriter, IndentsWithTwoBlanksAndNoFinalLineFeed) {
  Json v = Json::object();
  v["a"] = Json::array({1, 2});
  v["b"] = Json::object();
  v["c"] = Json::array();
  EXPECT_EQ(WriteJson(v, JsonStyle::kIndented),
            "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {},\n  \"c\": []\n}");
}

TEST(JsonWriter, FormatsNumbersInShortestForm) {
  struct Case {
    double in;
    const char* want;
  };
  // Both switches to exponent form are bracketed: 1e20 is written out in full and 1e21 is not;
  // 0.000001 stays decimal and 1e-7 does not.
  const Case cases[] = {
      {0, "0"},
      {3, "3"},
      {2.5, "2.5"},
      {0.1, "0.1"},
      {-7.25, "-7.25"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {1e-7, "1e-7"},
      {0.000001, "0.000001"},
      {123456.789, "123456.789"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatJsonNumber(c.in), c.want);
    EXPECT_EQ(WriteJson(Json(c.in)), c.want);
  }
  EXPECT_EQ(WriteJson(Json(42)), "42");
}

TEST(JsonStreamWriter, WritesTheSameBytesAsTheTreeWriter) {
  // Strings that take each path of the escaper: plain runs, markup, controls, line separators,
  // valid multi-byte text and invalid or cut sequences.
  const std::string texts[] = {
      "",
      "plain DSC01234.ARW",
      "<a href=\"x\">&amp;</a>",
      "tab\tline\ncr\r\x01\x1f\x7f",
      "\xE2\x80\xA8sep\xE2\x80\xA9",
      "caff\xC3\xA8 \xF0\x9F\x93\xB7",
      "cut \xE2\x80",
      "bad \xC0\xAF \xED\xA0\x80 \xFF",
  };
  Json tree = Json::object();
  Json list = Json::array();
  for (const auto& t : texts) list.push_back(t);
  tree["texts"] = list;
  // The smallest 64-bit integer is written as a subtraction because 9223372036854775808 alone
  // doesn't fit a signed long long.
  tree["n"] = -9223372036854775807LL - 1;
  tree["f"] = 0.1;
  tree["b"] = false;
  tree["z"] = nullptr;
  Json rec = Json::object();
  rec["k"] = Json::array({1, "x"});
  tree["rec"] = rec;
  tree["empty_list"] = Json::array();
  tree["empty_obj"] = Json::object();

  std::string out;
  JsonStreamWriter w(out);
  // The calls follow the tree's insertion order, since the two outputs are compared byte for byte.
  // Value and Raw place a ready-made tree and ready-made text among the streamed members.
  w.BeginObject().Key("texts").BeginArray();
  for (const auto& t : texts) w.String(t);
  w.EndArray();
  w.Key("n").Int(-9223372036854775807LL - 1).Key("f").Number(0.1).Key("b").Bool(false);
  w.Key("z").Null().Key("rec").Value(rec);
  w.Key("empty_list").BeginArray().EndArray().Key("empty_obj").Raw("{}").EndObject();
  EXPECT_EQ(out, WriteJson(tree));
  ASSERT_TRUE(ParseJson(out).has_value());
  EXPECT_NE(out.find("\\u2028sep\\u2029"), std::string::npos);
  // A sequence cut after two of its three bytes gives two replacement characters, one for each
  // byte, not one for the whole.
  EXPECT_NE(out.find("cut \xEF\xBF\xBD\xEF\xBF\xBD\""), std::string::npos);
}

TEST(JsonReader, ReadsLooselyTypedMembers) {
  Json obj = ParseJsonObjectOrEmpty(R"({"n": 7.9, "neg": -3.7, "big": 1e300, "s": "x", "b": true,
                                       "u": 18446744073709551615, "nul": null})");
  // Fractions are cut toward zero, so 7.9 gives 7 and -3.7 gives -3. Numbers too large,
  // 18446744073709551615 among them, stop at the largest signed value instead of wrapping to -1.
  EXPECT_EQ(JsonInt(obj["n"]), 7);
  EXPECT_EQ(JsonInt(obj["neg"]), -3);
  EXPECT_EQ(JsonInt(obj["big"]), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(JsonInt(obj["u"]), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(JsonInt(obj["s"]), std::nullopt);
  EXPECT_EQ(JsonString(obj["s"]), "x");
  EXPECT_EQ(JsonString(obj["b"]), std::nullopt);
  EXPECT_EQ(JsonBool(obj["b"]), true);
  // A null member and a missing one read alike, so callers can't tell them apart this way.
  EXPECT_TRUE(JsonMember(obj, "nul").is_null());
  EXPECT_TRUE(JsonMember(obj, "missing").is_null());
  EXPECT_EQ(TruncToInt64(-1e300), std::numeric_limits<std::int64_t>::min());
}

TEST(JsonReader, AnythingButAnObjectReadsAsEmpty) {
  for (const char* text : {"[1,2]", "5", "null", "{", "", "\"s\""}) {
    SCOPED_TRACE(text);
    Json v = ParseJsonObjectOrEmpty(text);
    EXPECT_TRUE(v.is_object());
    EXPECT_TRUE(v.empty());
  }
}

// `levels` nested containers around `core`: "[[[core]]]" or {"k":{"k":core}}.
std::string Nested(int levels, bool objects, std::string_view core = "1") {
  std::string out;
  for (int i = 0; i < levels; ++i) out += objects ? R"({"k":)" : "[";
  out += core;
  out.append(static_cast<size_t>(levels), objects ? '}' : ']');
  return out;
}

TEST(JsonReader, RefusesNestingBeyondTheLimitWithoutRunningOutOfStack) {
  const std::string deepArrays = Nested(100000, false);
  struct Case {
    std::string text;
    bool valid;
  };
  // The core counts as a level when it is a container: kMaxJsonDepth - 1 objects around "[]" just
  // fit, and one more object is too many.
  const Case cases[] = {
      {Nested(kMaxJsonDepth, false), true},
      {Nested(kMaxJsonDepth - 1, true, "[]"), true},
      {Nested(kMaxJsonDepth + 1, false), false},
      {Nested(kMaxJsonDepth, true, "[]"), false},
      {R"({"a":)" + deepArrays + R"(,"b":1})", false},
      {Nested(100000, true), false},
      // Brackets inside strings, escaped quotes included, are text.
      {R"({"a":"\")" + std::string(100000, '[') + R"("})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(JsonDepthWithinLimit(c.text), c.valid);
    EXPECT_EQ(ParseJson(c.text).has_value(), c.valid);
    if (!c.valid) {
      EXPECT_TRUE(ParseJsonObjectOrEmpty(c.text).empty());
    }
  }
}

TEST(JsonWriter, WritesContainersBeyondTheDepthLimitAsNull) {
  // Built by code, too deep for any recursive walk of a thread's stack.
  Json deep = 1;
  // Each level is moved into the next; a copy would have to walk all the levels below it.
  for (int i = 0; i < 100000; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  const std::string compact = WriteJson(deep);
  EXPECT_EQ(compact, Nested(kMaxJsonDepth, false, "null"));
  EXPECT_TRUE(ParseJson(compact).has_value());
  EXPECT_TRUE(ParseJson(WriteJson(deep, JsonStyle::kIndented)).has_value());

  // The stream writer counts the containers it has open.
  std::string streamed;
  JsonStreamWriter w(streamed);
  w.BeginObject().Key("d").Value(deep).EndObject();
  // The outer object already takes one level, so one array fewer than the limit is left before
  // null.
  EXPECT_EQ(streamed, R"({"d":)" + Nested(kMaxJsonDepth - 1, false, "null") + "}");
}

}  // namespace
}  // namespace base
