/*
 * Checks how ipc::decode_args turns a JSON argument body into typed Args, checked against a
 * Command's argument schema, and the exact error text it returns for the first bad argument. The
 * probe command declares one argument of each scalar, list and optional kind. valid() builds a
 * body that satisfies every required one, and with() or without() changes a single key of it, so
 * each failing case differs from a passing body in one place only. The stream command adds a
 * Channel argument; its decoded handle forwards each send to the callback passed as the third
 * argument of decode_args.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "ipc/dispatcher.h"

namespace {

using base::Json;
using ipc::RunMode;

// Function-local static, so it is built once on first use and shared by every test. The body is
// null because these tests only decode and never run a command.
const ipc::Command& probe() {
  using ipc::ArgType;
  // The schema order is the order decode_args checks in. A body with several bad keys therefore
  // reports the one listed first, as the case that breaks both causeId and count shows.
  static const ipc::Command c{1,
                              "probe",
                              RunMode::Sync,
                              {{"name", ArgType::Text},
                               {"causeId", ArgType::U8},
                               {"flag", ArgType::Bool},
                               {"count", ArgType::U32},
                               {"big", ArgType::U64},
                               {"delta", ArgType::I64},
                               {"ratio", ArgType::F64},
                               {"ids", ArgType::TextList},
                               {"note", ArgType::OptText},
                               {"opt", ArgType::OptBool},
                               {"since", ArgType::OptI64},
                               {"size", ArgType::OptU32}},
                              nullptr};
  return c;
}

const ipc::Command& stream() {
  static const ipc::Command c{2,
                              "stream",
                              RunMode::Sync,
                              {{"message", ipc::ArgType::Text}, {"onEvent", ipc::ArgType::Channel}},
                              nullptr};
  return c;
}

// The required values sit on the edges of their types: big is UINT64_MAX and delta is INT64_MIN,
// so both must decode without overflow. ratio is an integer literal, which an F64 argument
// accepts. Every optional key is left out.
Json valid() {
  return Json::parse(R"({"name":"n","causeId":3,"flag":true,"count":7,"big":18446744073709551615,
                         "delta":-9223372036854775808,"ratio":5,"ids":["a","b"]})");
}

// Copies valid() and sets or replaces one member. Passing nullptr makes the member present but
// null, which optional arguments accept and required ones reject.
Json with(const char* key, Json value) {
  auto v = valid();
  v[key] = std::move(value);
  return v;
}

// Drops one member from an otherwise valid body. Removing a required key yields the missing-key
// error rather than a type error.
Json without(const char* key) {
  auto v = valid();
  v.erase(key);
  return v;
}

TEST(DecodeArgs, FailuresNameTheFirstBadArgument) {
  struct Case {
    const char* what;
    // Holds either a JSON body or a raw string. The raw string stands for a bytes payload, which
    // decode_args rejects because probe expects keyed values.
    std::variant<Json, std::string> args;
    std::string error;  // empty: decodes
  };
  // Every failure carries this prefix with the key and the command name; why is the inner reason.
  auto wrap = [&](const char* key, const std::string& why) {
    return "invalid args `" + std::string(key) + "` for command `probe`: " + why;
  };
  // A body that is not an object fails as if its first key were missing. 3.0 is rejected for u8
  // even though it is whole, because its JSON kind is floating point. An out-of-range optional
  // fails just like a required one. Unknown members such as foo are ignored.
  const std::vector<Case> cases = {
      {"all valid, unknown member ignored", with("foo", "bar"), ""},
      {"optional null", with("note", nullptr), ""},
      {"optional present", with("size", 4294967295u), ""},
      {"missing required key", without("name"),
       wrap("name", "command probe missing required key name")},
      {"the first failing argument decides",
       [] {
         // count = -1 would fail on its own, but causeId comes earlier in the schema, so only
         // causeId's error is reported.
         auto v = with("count", -1);
         v["causeId"] = 256;
         return v;
       }(),
       wrap("causeId", "invalid value: integer `256`, expected u8")},
      {"not an object", Json::array(), wrap("name", "command probe missing required key name")},
      {"wrong kind", with("name", 5), wrap("name", "invalid type: integer `5`, expected a string")},
      {"null for a required argument", with("name", nullptr),
       wrap("name", "invalid type: null, expected a string")},
      {"u8 out of range", with("causeId", 256),
       wrap("causeId", "invalid value: integer `256`, expected u8")},
      {"u8 negative", with("causeId", -1),
       wrap("causeId", "invalid value: integer `-1`, expected u8")},
      {"whole-valued fraction for an integer", with("causeId", 3.0),
       wrap("causeId", "invalid type: floating point `3.0`, expected u8")},
      {"u32 fraction", with("count", 2.5),
       wrap("count", "invalid type: floating point `2.5`, expected u32")},
      {"u32 out of range", with("count", 4294967296u),
       wrap("count", "invalid value: integer `4294967296`, expected u32")},
      {"i64 out of range", with("delta", 9223372036854775808u),
       wrap("delta", "invalid value: integer `9223372036854775808`, expected i64")},
      {"boolean as string", with("flag", "true"),
       wrap("flag", "invalid type: string \"true\", expected a boolean")},
      {"f64 takes no string", with("ratio", "1.5"),
       wrap("ratio", "invalid type: string \"1.5\", expected f64")},
      {"list element of the wrong kind", with("ids", Json::array({"a", 1})),
       wrap("ids", "invalid type: integer `1`, expected a string")},
      {"list as a map", with("ids", Json::object()),
       wrap("ids", "invalid type: map, expected a sequence")},
      {"optional of the wrong kind", with("opt", 1),
       wrap("opt", "invalid type: integer `1`, expected a boolean")},
      {"optional u32 out of range", with("size", -5),
       wrap("size", "invalid value: integer `-5`, expected u32")},
      {"bytes payload", std::string("raw"),
       wrap("name",
            "command probe expected a value for key name but the IPC call used a bytes payload")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The sender is null because probe has no Channel argument.
    auto r = ipc::decode_args(probe(), c.args, nullptr);
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error();
    } else {
      // ASSERT stops the case here, so error() is never read from a result that holds a value.
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(DecodeArgs, DecodedValuesReachTheAccessors) {
  // note is set so opt_text has a value to return. The other optional keys stay absent.
  auto r = ipc::decode_args(probe(), with("note", "hi"), nullptr);
  ASSERT_TRUE(r.has_value()) << r.error();
  const auto& a = *r;
  EXPECT_EQ(a.text("name"), "n");
  // U8 and U32 arguments are both read through the u64 accessor.
  EXPECT_EQ(a.u64("causeId"), 3u);
  EXPECT_TRUE(a.boolean("flag"));
  EXPECT_EQ(a.u64("count"), 7u);
  EXPECT_EQ(a.u64("big"), 18446744073709551615u);
  EXPECT_EQ(a.i64("delta"), INT64_MIN);
  EXPECT_EQ(a.f64("ratio"), 5.0);
  EXPECT_EQ(a.texts("ids"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(a.opt_text("note"), "hi");
  EXPECT_EQ(a.opt_bool("opt"), std::nullopt);  // absent
  EXPECT_EQ(a.opt_i64("since"), std::nullopt);
  EXPECT_EQ(a.opt_u32("size"), std::nullopt);

  // since is present but null, unlike the first body where it is absent.
  auto n = ipc::decode_args(probe(), with("since", nullptr), nullptr);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(n->opt_i64("since"), std::nullopt);  // null is the same as absent
  // A key outside the schema is a fault of the body, not a silent default.
  EXPECT_THROW((void)a.text("other"), std::logic_error);
}

TEST(DecodeArgs, NegativeZeroIsTheIntegerZeroForEveryUnsignedType) {
  // JSON.stringify writes -0 as 0, but other writers send "-0": the integer 0 all the same.
  for (const char* key : {"causeId", "count", "big", "size"}) {
    SCOPED_TRACE(key);
    // Json values cannot express -0, so the literal is spliced into the dumped text just before
    // the closing brace. Dropping the key first keeps the object free of a duplicate, and the
    // leading comma relies on the rest of the object being non-empty. For example, the text ending
    // `"ids":["a","b"]}` becomes `"ids":["a","b"],"causeId":-0}`.
    auto text = without(key).dump();
    text.insert(text.size() - 1, std::string(",\"") + key + "\":-0");
    auto args = Json::parse(text);
    // Guards the premise: if the parser read -0 as a float, the case would test the fraction path
    // instead.
    ASSERT_TRUE(args[key].is_number_integer());
    auto r = ipc::decode_args(probe(), args, nullptr);
    ASSERT_TRUE(r.has_value()) << r.error();
    if (std::string_view(key) == "size") {
      EXPECT_EQ(r->opt_u32(key), 0u);
    } else {
      EXPECT_EQ(r->u64(key), 0u);
    }
  }
}

TEST(DecodeArgs, ChannelArgument) {
  // shown is the value as the error prints it. Strings appear without quotes, and other values
  // appear as their JSON text, as the list and null cases show.
  auto invalid = [](const std::string& shown) {
    return "invalid channel value `" + shown +
           "`, expected a string in the `__CHANNEL__:ID` format";
  };
  struct Case {
    const char* what;
    Json value;  // null member: left out
    std::string error;
  };
  const std::vector<Case> cases = {
      {"marker and number", "__CHANNEL__:42", ""},
      {"number only", "42", invalid("42")},
      {"not a string", 42, invalid("42")},
      {"a list", Json::array({"__CHANNEL__:1"}), invalid(R"(["__CHANNEL__:1"])")},
      {"null", Json(), invalid("null")},
      {"no digits", "__CHANNEL__:", invalid("__CHANNEL__:")},
      {"trailing junk", "__CHANNEL__:4x", invalid("__CHANNEL__:4x")},
      {"beyond 64 bits", "__CHANNEL__:18446744073709551616",
       invalid("__CHANNEL__:18446744073709551616")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Records each (channel id, JSON text) pair the decoded channel hands to the sender. The
    // sender returns true for every message.
    std::vector<std::pair<std::uint64_t, std::string>> sent;
    Json args = {{"message", "m"}, {"onEvent", c.value}};
    auto r = ipc::decode_args(stream(), args, [&](std::uint64_t id, std::string text) {
      sent.emplace_back(id, std::move(text));
      return true;
    });
    if (!c.error.empty()) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.error);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error();
    // Two sends through the same handle must both reach the sender, in order, with the id parsed
    // from the marker and the payload serialized compactly.
    r->channel("onEvent").send(base::OJson{{"delta", "a"}});
    r->channel("onEvent").send(base::OJson{{"delta", "b"}});
    EXPECT_EQ(sent, (std::vector<std::pair<std::uint64_t, std::string>>{{42, R"({"delta":"a"})"},
                                                                        {42, R"({"delta":"b"})"}}));
  }
  // A Channel argument that is left out is a missing required key like any other, so a null sender
  // is enough here.
  auto missing = ipc::decode_args(stream(), Json{{"message", "m"}}, nullptr);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(
      missing.error(),
      "invalid args `onEvent` for command `stream`: command stream missing required key onEvent");
}

}  // namespace
