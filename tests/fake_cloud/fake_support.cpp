/*
 * Serves the support assistant's routes from an in-memory Desk: chat answered whole or as a
 * server-sent event stream, listing, reading, renaming and deleting sessions, escalation, card
 * outcomes and embed tickets. Every chat goes through Desk::answer, which picks or creates a
 * session under the Desk mutex and appends the user message and sample_answer's reply; the other
 * routes read or change the same map under that lock. No route here checks a token.
 */
#include "fake_support.h"

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "replies.h"

namespace fake_cloud {
namespace {

using Json = nlohmann::json;

// The stream sends this as its own delta and slices the rest of the answer off at its byte length.
constexpr std::string_view kGreeting = "您好，";

Reply no_session() { return reply_of(404, {{"detail", "会话不存在"}}); }

struct Session {
  std::string title;
  Json messages = Json::array();
};

struct Desk {
  std::mutex mu;
  // Ordered by id string, so listing gives "s-10" before "s-2".
  std::map<std::string, Session> sessions;
  // One counter for session ids and embed tickets alike: after session "s-1", the next ticket is
  // "embed-2".
  int next = 1;

  // The session a message belongs to: the one named, else a new one titled by the message.
  std::string session_for(const Json& body) {
    auto id = body.value("session_id", std::string());
    // A missing, empty or unknown session_id starts a new session instead of failing; its title is
    // the message's first 60 bytes.
    if (sessions.contains(id)) return id;
    id = "s-" + std::to_string(next++);
    sessions[id].title = body.value("message", std::string()).substr(0, 60);
    return id;
  }

  // Records the exchange; the session's id.
  std::string answer(const Json& body) {
    std::lock_guard lock(mu);
    auto id = session_for(body);
    auto message = body.value("message", std::string());
    // Each exchange adds two messages, so message_count grows by 2 per chat.
    auto& s = sessions[id];
    s.messages.push_back({{"role", "user"}, {"content", message}});
    s.messages.push_back({{"role", "assistant"}, {"content", sample_answer(message)}});
    return id;
  }
};

// The message body, or nothing when it is no object with a text "message".
std::optional<Json> message_body(const Recorded& r) {
  auto body = body_of(r);
  if (!body.contains("message") || !body["message"].is_string()) return std::nullopt;
  return body;
}

// "/api/v1/support/sessions/{id}" -> id.
std::string session_id_of(const Recorded& r) {
  constexpr std::string_view kPrefix = "/api/v1/support/sessions/";
  // Everything after the prefix, slashes included.
  return r.path.substr(kPrefix.size());
}

// Frames one server-sent event: a data line and a blank line.
std::string event(const Json& value) { return "data: " + value.dump() + "\n\n"; }

}  // namespace

std::string sample_answer(std::string_view message) {
  return std::string(kGreeting) + "已收到：「" + std::string(message) + "」。";
}

void add_support_routes(FakeCloud& cloud) {
  auto desk = std::make_shared<Desk>();
  cloud.handle("POST", "/api/v1/support/chat", [desk](const Recorded& r) {
    auto body = message_body(r);
    if (!body) return reply_of(422, {{"detail", "message 必填"}});
    // The reply is computed again from the message; sample_answer depends only on the message, so
    // it matches the stored answer.
    auto id = desk->answer(*body);
    return reply_of(200, {{"session_id", id},
                          {"reply", sample_answer((*body)["message"].get<std::string>())},
                          {"cards", Json::array()}});
  });
  cloud.handle("POST", "/api/v1/support/chat/stream", [desk](const Recorded& r) {
    auto body = message_body(r);
    if (!body) return reply_of(422, {{"detail", "message 必填"}});
    auto id = desk->answer(*body);
    auto text = sample_answer((*body)["message"].get<std::string>());
    Reply reply{.status = 200, .content_type = "text/event-stream"};
    // The two deltas joined give the full answer; "[DONE]" comes before the final "done" event,
    // and only the deltas wait kSampleStreamPause.
    reply.pieces = {
        {event({{"type", "start"}, {"session_id", id}})},
        {event({{"type", "delta"}, {"text", kGreeting}}), kSampleStreamPause},
        {event({{"type", "delta"}, {"text", text.substr(kGreeting.size())}}), kSampleStreamPause},
        {"data: [DONE]\n\n"},
        {event({{"type", "done"}, {"session_id", id}})},
    };
    return reply;
  });
  cloud.handle("GET", "/api/v1/support/sessions", [desk](const Recorded&) {
    std::lock_guard lock(desk->mu);
    Json list = Json::array();
    for (const auto& [id, s] : desk->sessions)
      list.push_back({{"id", id}, {"title", s.title}, {"message_count", s.messages.size()}});
    return reply_of(200, {{"sessions", list}});
  });
  cloud.handle("GET", "/api/v1/support/sessions/*", [desk](const Recorded& r) {
    std::lock_guard lock(desk->mu);
    auto it = desk->sessions.find(session_id_of(r));
    if (it == desk->sessions.end()) return no_session();
    return reply_of(
        200, {{"id", it->first}, {"title", it->second.title}, {"messages", it->second.messages}});
  });
  cloud.handle("PATCH", "/api/v1/support/sessions/*", [desk](const Recorded& r) {
    auto body = body_of(r);
    // The title is validated before the lookup, so a bad body gets 422 even for an unknown
    // session.
    if (!body.contains("title") || !body["title"].is_string())
      return reply_of(422, {{"detail", "title 必填"}});
    std::lock_guard lock(desk->mu);
    auto it = desk->sessions.find(session_id_of(r));
    if (it == desk->sessions.end()) return no_session();
    it->second.title = body["title"].get<std::string>();
    return reply_of(200, {{"id", it->first}, {"title", it->second.title}});
  });
  cloud.handle("DELETE", "/api/v1/support/sessions/*", [desk](const Recorded& r) {
    std::lock_guard lock(desk->mu);
    if (desk->sessions.erase(session_id_of(r)) == 0) return no_session();
    return fake_cloud::json(204, "");
  });
  cloud.handle("POST", "/api/v1/support/escalate", [desk](const Recorded& r) {
    // Parsed here rather than through body_of, so a non-object body gets 422. The ticket id is
    // derived from the session, as in "t-s-1", and nothing is stored.
    auto body = Json::parse(r.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return reply_of(422, {{"detail", "bad body"}});
    std::lock_guard lock(desk->mu);
    auto id = body.value("session_id", std::string());
    if (!desk->sessions.contains(id)) return no_session();
    return reply_of(200, {{"session_id", id}, {"status", "queued"}, {"ticket_id", "t-" + id}});
  });
  cloud.handle("POST", "/api/v1/support/cards/*", [](const Recorded& r) {
    // Any card id ending in "/outcome" gets 204; the body is ignored.
    if (!r.path.ends_with("/outcome")) return reply_of(404, {{"detail", "Not Found"}});
    return fake_cloud::json(204, "");
  });
  cloud.handle("POST", "/api/v1/support/embed-ticket", [desk](const Recorded&) {
    std::lock_guard lock(desk->mu);
    return reply_of(200,
                    {{"ticket", "embed-" + std::to_string(desk->next++)}, {"expires_in", 300}});
  });
}

}  // namespace fake_cloud
