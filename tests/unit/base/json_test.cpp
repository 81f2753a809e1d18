/*
 * Tests of the JSON layer. Records list their members in a static fields() tuple, and parse_as
 * reads text into them strictly, while to_json and dump_compact write them back. run_read_cases
 * drives table cases that either must parse or must fail with an error containing a given
 * fragment. Further tests cover enums mapped by name, key order and number format in the writers,
 * invalid UTF-8, float32 rounding, independence from the locale, and reading single members of a
 * loosely parsed value.
 */
#include "base/json.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "sandbox.h"

namespace {

// As the cases show: a field member may be absent only when it is optional, and null is accepted
// only for an optional. A field_default member may be absent but never null. A field_skip_none
// member is left out of the output while it is empty.
struct Item {
  std::string name;
  std::uint32_t count = 0;
  std::optional<std::string> note;
  bool flag = false;
  double score = 0;
  std::optional<std::string> extra;
  // The tuple order is the order members are written and the order of the array form. For example,
  // ["a",7,"n",true,95] fills name, count, note, flag and score in turn.
  static constexpr auto fields() {
    return std::tuple{
        base::field("name", &Item::name),           base::field("count", &Item::count),
        base::field("note", &Item::note),           base::field_default("flag", &Item::flag),
        base::field_default("score", &Item::score), base::field_skip_none("extra", &Item::extra)};
  }
};

// Every member has a default, so each case sets only the member it tests. big and small probe the
// u64 and i32 bounds.
struct Wide {
  std::uint64_t big = 0;
  std::int32_t small = 0;
  std::vector<Item> items;
  static constexpr auto fields() {
    return std::tuple{base::field_default("big", &Wide::big),
                      base::field_default("small", &Wide::small),
                      base::field_default("items", &Wide::items)};
  }
};

// The numbers 3 and 45 never appear in JSON; a number given where a Mood is expected is refused.
enum class Mood { Calm = 3, Busy = 45 };
// These pairs give each value's exact spelling for both reading and writing. The mixed case of
// calm and Busy lets the tests show that matching is case-sensitive.
constexpr auto json_names(Mood) {
  return std::to_array<std::pair<Mood, std::string_view>>(
      {{Mood::Calm, "calm"}, {Mood::Busy, "Busy"}});
}

struct WithMood {
  Mood mood = Mood::Calm;
  std::optional<Mood> next;
  static constexpr auto fields() {
    return std::tuple{base::field("mood", &WithMood::mood), base::field("next", &WithMood::next)};
  }
};

struct ReadCase {
  const char* what;
  std::string text;
  // On failure, the expected text is searched for with find, so a fragment of the error message is
  // enough.
  const char* error;  // nullptr: the text must be read
};

template <class T>
void run_read_cases(const std::vector<ReadCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = base::parse_as<T>(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(r.has_value()) << r.error();
    } else {
      // An ASSERT here returns from run_read_cases, so a case that parses when it should fail ends
      // the whole table at that case.
      ASSERT_FALSE(r.has_value());
      EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    }
  }
}

// Unknown members are skipped, yet a duplicate key inside a skipped member is still refused. An
// integer written with a fraction, even 3.0, is not taken as an integer.
TEST(StrictReader, RefusesWhatIsNotTheRecord) {
  run_read_cases<Item>({
      {"all members", R"({"name":"a","count":1,"note":"n","flag":true,"score":2.5})", nullptr},
      {"only the required members", R"({"name":"a","count":1})", nullptr},
      {"unknown members are ignored", R"({"name":"a","count":1,"zzz":[1,{"q":null}]})", nullptr},
      {"white space after the value", "{\"name\":\"a\",\"count\":1} \n", nullptr},
      {"null for an optional", R"({"name":"a","count":1,"note":null})", nullptr},
      {"array form in declared order", R"(["a",1,null,true,2.5])", nullptr},
      {"missing required member", R"({"count":1})", "missing field `name`"},
      {"null for a required member", R"({"name":null,"count":1})", "invalid type: null"},
      {"null where a default is required", R"({"name":"a","count":1,"flag":null})",
       "invalid type: null"},
      {"negative unsigned", R"({"name":"a","count":-1})", "invalid value: integer `-1`"},
      {"fractional unsigned", R"({"name":"a","count":1.5})", "invalid type: floating point"},
      {"whole number written as a fraction", R"({"name":"a","count":3.0})",
       "invalid type: floating point `3.0`"},
      {"unsigned out of range", R"({"name":"a","count":4294967296})",
       "invalid value: integer `4294967296`"},
      {"string for a number", R"({"name":"a","count":"1"})", "invalid type: string"},
      {"duplicate key", R"({"name":"a","name":"b","count":1})", "duplicate key `name`"},
      {"duplicate key in a nested object", R"({"name":"a","count":1,"zzz":{"k":1,"k":2}})",
       "duplicate key `k`"},
      {"trailing bytes", R"({"name":"a","count":1} x)", "trailing characters"},
      {"two values", R"({"name":"a","count":1}{})", "trailing characters"},
      {"NUL before trailing bytes", std::string(R"({"name":"a","count":1})") + '\0' + "x",
       "trailing characters"},
      {"NUL after the value", std::string(R"({"name":"a","count":1})") + '\0',
       "trailing characters"},
      {"NUL between members", std::string(R"({"name":"a",)") + '\0' + R"("count":1})",
       "NUL byte outside a string"},
      {"NUL inside a string", std::string(R"({"name":"a)") + '\0' + R"(","count":1})",
       "control character"},
      {"byte-order mark", "\xEF\xBB\xBF{\"name\":\"a\",\"count\":1}", "expected value"},
      {"not an object", R"("a")", "invalid type: string"},
      {"array form too short", R"(["a"])", "invalid length 1"},
      {"empty text", "", "unexpected end of input"},
      {"value cut short", R"({"name":"a","count":)", "unexpected end of input"},
  });
}

// A number beyond u64 is read as floating point, so the error names a float rather than an integer
// out of range. -0 reads as the integer 0.
TEST(StrictReader, NumbersAndLists) {
  run_read_cases<Wide>({
      {"largest u64", R"({"big":18446744073709551615})", nullptr},
      {"-0 is the integer 0", R"({"big":-0})", nullptr},
      {"beyond u64", R"({"big":18446744073709551616})", "invalid type: floating point"},
      {"i32 lower bound", R"({"small":-2147483648})", nullptr},
      {"below i32", R"({"small":-2147483649})", "invalid value: integer `-2147483649`"},
      {"above i32", R"({"small":2147483648})", "invalid value: integer `2147483648`"},
      {"one unreadable element spoils the list",
       R"({"items":[{"name":"a","count":1},{"name":"b","count":-2}]})", "integer `-2`"},
      {"deep nesting is refused, not a crash", std::string(100000, '[') + std::string(100000, ']'),
       "recursion limit"},
  });
}

TEST(StrictReader, ReadsValuesIntoMembers) {
  auto r = base::parse_as<Item>(R"(["a",7,"n",true,95])");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->name, "a");
  EXPECT_EQ(r->count, 7u);
  EXPECT_EQ(r->note, "n");
  EXPECT_TRUE(r->flag);
  EXPECT_EQ(r->score, 95.0);

  // note given as null reads as empty. flag is absent, so it takes its default of false.
  auto d = base::parse_as<Item>(R"({"name":"b","count":0,"note":null})");
  ASSERT_TRUE(d.has_value()) << d.error();
  EXPECT_FALSE(d->note.has_value());
  EXPECT_FALSE(d->flag);
}

// Enums travel by name, never by their number, and only names they declare are read.
TEST(StrictReader, EnumsByExactName) {
  auto r = base::parse_as<WithMood>(R"({"mood":"Busy","next":"calm"})");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->mood, Mood::Busy);
  EXPECT_EQ(r->next, Mood::Calm);
  EXPECT_EQ(base::dump_compact(base::to_json(*r)), R"({"mood":"Busy","next":"calm"})");
  // A default WithMood writes next as null, because a plain field is written even when it is
  // empty.
  EXPECT_EQ(base::dump_compact(base::to_json(WithMood{})), R"({"mood":"calm","next":null})");
  run_read_cases<WithMood>({
      {"case differs", R"({"mood":"busy","next":null})",
       "unknown variant `busy`, expected one of `calm`, `Busy`"},
      {"number", R"({"mood":45,"next":null})",
       "invalid type: integer `45`, expected a variant name"},
      {"empty", R"({"mood":"","next":null})", "unknown variant ``"},
      {"absent optional", R"({"mood":"calm"})", nullptr},
  });
}

TEST(RecordWriter, DeclaredOrderNullsAndFloats) {
  Item item{.name = "a", .count = 2, .note = std::nullopt, .flag = true, .score = 95.0};
  // note is written as null. extra is omitted until it is set, and 95.0 keeps its fraction so it
  // reads back as floating point.
  EXPECT_EQ(base::dump_compact(base::to_json(item)),
            R"({"name":"a","count":2,"note":null,"flag":true,"score":95.0})");
  item.extra = "x";
  item.note = "n";
  EXPECT_EQ(base::dump_compact(base::to_json(item)),
            R"({"name":"a","count":2,"note":"n","flag":true,"score":95.0,"extra":"x"})");
}

TEST(RecordWriter, RoundTripKeepsTheRecord) {
  // count at u32 max, the quotes and newline in note, and a non-ASCII name test the escaping.
  // score is compared exactly, so the written 0.1 must read back to the same double.
  Item item{.name = "名字", .count = 4294967295u, .note = "\"q\"\n", .flag = false, .score = 0.1};
  auto back = base::parse_as<Item>(base::dump_compact(base::to_json(item)));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->name, item.name);
  EXPECT_EQ(back->count, item.count);
  EXPECT_EQ(back->note, item.note);
  EXPECT_EQ(back->score, item.score);
}

TEST(JsonWriter, FreeValuesAreSortedWithoutWhiteSpace) {
  base::Json v;
  v["zeta"] = 1;
  v["alpha"] = {{"b", true}, {"a", nullptr}};
  v["Mid"] = base::Json::array({2.0, "s"});
  // base::Json sorts keys by byte value, so uppercase Mid comes before alpha. The whole number 2.0
  // keeps its fraction.
  EXPECT_EQ(base::dump_compact(v), R"({"Mid":[2.0,"s"],"alpha":{"a":null,"b":true},"zeta":1})");
}

// A value passed through keeps every member and its name order, at a size where an insert that
// searched the members before it would take minutes instead of a fraction of a second.
TEST(JsonWriter, PassingAValueThroughKeepsItsMembersInNameOrder) {
  constexpr int kMembers = 400'000;
  base::Json v = base::Json::object();
  // Keys are inserted in descending order, the worst order for a sorted insert. Zero-padding to
  // six digits makes text order match number order.
  for (int i = kMembers - 1; i >= 0; --i) v[fmt::format("k{:06}", i)] = i;
  v["nested"] = {{"b", 1}, {"a", base::Json::array({base::Json::object({{"y", 2}, {"x", 1}})})}};
  auto ordered = base::to_ordered(v);
  ASSERT_EQ(ordered.size(), kMembers + 1u);
  int i = 0;
  for (auto it = ordered.begin(); i < kMembers; ++it, ++i) {
    ASSERT_EQ(it.key(), fmt::format("k{:06}", i));
    ASSERT_EQ(it.value(), i);
  }
  // to_ordered also sorts nested objects, including those inside arrays: y then x becomes x then
  // y.
  EXPECT_EQ(base::dump_compact(ordered["nested"]), R"({"a":[{"x":1,"y":2}],"b":1})");
  EXPECT_EQ(base::dump_compact(ordered), base::dump_compact(v));
  // Converting back with to_free gives a value equal to the original.
  EXPECT_EQ(base::to_free(ordered), v);
}

TEST(JsonWriter, PrettyIsTwoSpacesWithoutTrailingNewline) {
  base::OJson v = base::OJson::object();
  v["b"] = 1;
  v["a"] = base::OJson::array({true});
  // OJson keeps insertion order, so b stays before a. An empty object is written as {} with no
  // line break.
  EXPECT_EQ(base::dump_pretty(v), "{\n  \"b\": 1,\n  \"a\": [\n    true\n  ]\n}");
  EXPECT_EQ(base::dump_pretty(base::Json::object()), "{}");
}

// Both dumps replace each invalid byte with U+FFFD; a lone 0xC3 is a two-byte sequence cut short.
// dump_checked refuses the same value instead.
TEST(JsonWriter, InvalidUtf8IsReplacedOrRefused) {
  base::OJson v = base::OJson::object();
  v["s"] = std::string(
      "a\xFF"
      "b");
  EXPECT_EQ(base::dump_compact(v),
            "{\"s\":\"a\xEF\xBF\xBD"
            "b\"}");
  EXPECT_EQ(base::dump_pretty(base::Json(std::string("\xC3"))), "\"\xEF\xBF\xBD\"");
  EXPECT_FALSE(base::dump_checked(v).has_value());
  v["s"] = "ok";
  EXPECT_EQ(base::dump_checked(v).value_or(""), R"({"s":"ok"})");
}

struct Measure {
  float ratio = 0;
  double amount = 0;
  static constexpr auto fields() {
    return std::tuple{base::field("ratio", &Measure::ratio),
                      base::field("amount", &Measure::amount)};
  }
};

// A value above kMax rounds down to kMax until it is half a unit beyond it. From there on, as with
// 1e39 and 1e308, the result is infinity with the input's sign, and 1e-50 underflows to 0.
TEST(Float32, ReadRoundsToNearestAndOverflowsToInfinity) {
  constexpr float kMax = std::numeric_limits<float>::max();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    double in;
    float out;
  } cases[] = {
      {0.85, 0.85f},          {0.123456789, 0.12345679f},
      {-2.5, -2.5f},          {1e-50, 0.0f},
      {kMax, kMax},           {0x1.fffffefffffffp127, kMax},  // just below halfway to 2^128
      {0x1.ffffffp127, kInf},  // halfway: ties to even, which is 2^128
      {1e39, kInf},           {-1e39, -kInf},
      {1e308, kInf},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(base::to_f32(c.in), c.out);
  }
}

// Each float is written in the shortest text that reads back to it. 16777217 has no float form, so
// it becomes 16777216.0; whole values gain .0, large exponents carry a sign, and infinity is
// written as null.
TEST(Float32, WrittenInItsShortestForm) {
  struct Case {
    std::string in;
    const char* written;
  } cases[] = {
      {"0.85", "0.85"},   {"0.123456789", "0.12345679"},
      {"1", "1.0"},       {"16777217", "16777216.0"},
      {"1e-45", "1e-45"}, {"3.4028235e38", "3.4028235e+38"},
      {"1e39", "null"},   {"-1e39", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto m = base::parse_as<Measure>(R"({"ratio":)" + c.in + R"(,"amount":0})");
    ASSERT_TRUE(m.has_value()) << m.error();
    EXPECT_EQ(base::dump_compact(base::to_json(*m)),
              std::string(R"({"ratio":)") + c.written + R"(,"amount":0.0})");
  }
}

// The GTK process runs with the user's locale, whose decimal separator may be a comma: numbers
// are read and written the same under it.
TEST(Float32, NumbersIgnoreTheDecimalCommaOfTheLocale) {
  // localedef builds a locale whose decimal separator is a comma inside the sandbox. LOCPATH
  // points setlocale at it, and the test is skipped when the locale cannot be loaded.
  test_support::FolderSandbox box("kestrune-base");
  {
    std::ofstream src(box.root() / "comma");
    src << "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\nEND LC_NUMERIC\n";
  }
  auto cmd = "localedef -c -i " + (box.root() / "comma").string() + " -f UTF-8 " +
             (box.root() / "xx_XX.UTF-8").string() + " >/dev/null 2>&1";
  // The exit code is not checked; the setlocale check below decides whether the test runs.
  [[maybe_unused]] int rc = std::system(cmd.c_str());
  box.set_env("LOCPATH", box.root().string());
  std::string old = std::setlocale(LC_NUMERIC, nullptr);
  if (std::setlocale(LC_NUMERIC, "xx_XX.UTF-8") == nullptr) GTEST_SKIP() << "no comma locale";
  // This confirms that the comma locale is really active, so that a passing result means
  // something.
  ASSERT_EQ(fmt::format("{}", std::localeconv()->decimal_point), ",");

  auto m = base::parse_as<Measure>(R"({"ratio":0.85,"amount":1234.5})");
  std::string written = m ? base::dump_compact(base::to_json(*m)) : m.error();
  // The old locale is restored before the check, so a failure cannot leave later tests under the
  // comma locale.
  std::setlocale(LC_NUMERIC, old.c_str());
  EXPECT_EQ(written, R"({"ratio":0.85,"amount":1234.5})");
}

// Members read one by one from a loose answer: strict (a mismatch is an error) or taken only
// when well formed.
TEST(Json, MembersReadStrictlyOrWhenWellFormed) {
  auto answer = base::parse_json(
      R"({"name": "pc", "count": 5, "big": 18446744073709551615, "neg": -2, "flag": "yes"})");
  ASSERT_TRUE(answer.has_value());
  struct Case {
    const char* key;
    std::optional<std::int64_t> if_i64;  // member_if
    bool strict_fails;                   // member_as
  } cases[] = {
      {"count", 5, false},
      {"neg", -2, false},
      {"big", std::nullopt, true},
      {"name", std::nullopt, true},
      {"absent", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(base::member_if<std::int64_t>(*answer, c.key), c.if_i64);
    auto strict = base::member_as<std::int64_t>(*answer, c.key);
    EXPECT_EQ(!strict, c.strict_fails);
    if (strict) {
      EXPECT_EQ(*strict, c.if_i64);
    }
  }
  EXPECT_EQ(base::member_if<std::string>(*answer, "name"), "pc");
  // The string "yes" is not a bool, so member_if gives nothing.
  EXPECT_EQ(base::member_if<bool>(*answer, "flag"), std::nullopt);
  // On a value that is not an object, member_if gives nothing, even when that value holds the key
  // as text.
  EXPECT_EQ(base::member_if<std::string>(base::Json::array({"name"}), "name"), std::nullopt);
  EXPECT_EQ(base::member_if<std::string>(base::Json("name"), "name"), std::nullopt);
}

}  // namespace
