/*
 * Implements the bridge rules without WebKit types: a page URI check, a parser that turns message
 * text into a BridgeMessage, an EventGate that queues events until the page reports ready, and an
 * OpenBurstLimit that rations browser starts by address and by count. The gate and the limit keep
 * their queues between calls.
 */
#include "shell/bridge_core.h"

#include <fmt/format.h>

#include "base/log.h"
#include "shell/config.h"

namespace shell {

bool is_trusted_page_uri(std::string_view uri) {
  std::string origin(config::kOrigin);
  // The origin must be followed by '/': the origin plus "/index.html" passes, while the bare
  // origin or the origin plus "x/" does not.
  return uri.starts_with(origin) && uri.size() > origin.size() && uri[origin.size()] == '/';
}

base::Result<BridgeMessage> parse_bridge_message(std::string_view text) {
  // Only the first line is the header. Without a line break the whole text is the header, and an
  // invoke keeps an empty object as its arguments; ready and open ignore anything after the break.
  auto newline = text.find('\n');
  auto v = KESTRUNE_TRY(base::parse_json(text.substr(0, newline)));
  if (!v.is_object() || !v.contains("kind") || !v["kind"].is_string())
    return base::fail("a bridge message needs a kind");
  BridgeMessage m;
  const auto& kind = v["kind"].get_ref<const std::string&>();
  if (auto key = v.find("key"); key != v.end()) {
    if (!key->is_string()) return base::fail("a bridge message key is a text");
    m.key = key->get<std::string>();
  }
  if (kind == "ready") {
    m.kind = BridgeMessage::Kind::Ready;
    return m;
  }
  if (kind == "open") {
    if (!v.contains("url") || !v["url"].is_string()) return base::fail("an open needs a url");
    m.kind = BridgeMessage::Kind::Open;
    m.url = v["url"].get<std::string>();
    return m;
  }
  if (kind != "invoke") return base::fail("unknown bridge message kind: " + kind);
  const auto& id = v["id"];
  // A missing, negative or fractional id fails here, before the message names a call that could be
  // answered.
  if (!id.is_number_unsigned()) return base::fail("an invoke needs a numeric id");
  if (!v.contains("cmd") || !v["cmd"].is_string()) return base::fail("an invoke needs a cmd");
  m.id = id.get<std::uint64_t>();
  m.cmd = v["cmd"].get<std::string>();
  if (newline == std::string_view::npos) return m;
  // From here on the call can be answered, so arguments that cannot be read are its answer,
  // not a dropped message: the page would otherwise wait for ever.
  auto args = base::parse_json(text.substr(newline + 1));
  if (!args) {
    m.args_error =
        fmt::format("the arguments of command {} could not be read: {}", m.cmd, args.error());
    return m;
  }
  m.args = std::move(*args);
  return m;
}

std::vector<EventGate::Event> EventGate::emit(Event event) {
  if (ready_) return {std::move(event)};
  // Dropping before the push keeps the queue at kMaxHeld entries at most.
  if (held_.size() >= kMaxHeld) {
    base::log::warn(base::log::kApp, "[kestrune] page not ready, dropping held event {}",
                    held_.front().name);
    held_.pop_front();
  }
  held_.push_back(std::move(event));
  return {};
}

std::vector<EventGate::Event> EventGate::ready() {
  ready_ = true;
  std::vector<Event> out(std::make_move_iterator(held_.begin()),
                         std::make_move_iterator(held_.end()));
  held_.clear();
  return out;
}

bool OpenBurstLimit::allow(std::string_view url, Clock::time_point now) {
  while (!starts_.empty() && now - starts_.front().at >= kStartsWindow) starts_.pop_front();
  for (const auto& s : starts_)
    if (s.url == url && now - s.at < kSameAddress) return false;
  if (starts_.size() >= kMaxStarts) return false;
  starts_.push_back({now, std::string(url)});
  return true;
}

}  // namespace shell
