// The script bridge's rules, free of WebKit: which pages may talk to the core, the messages a
// page sends, the events held back until the page says it is ready, and how often the page may
// start the system browser. Main thread.
#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace shell {

// Whether a page at `uri` may reach the core: our scheme and host only.
bool is_trusted_page_uri(std::string_view uri);

// One message of the page: a header line of JSON ({"kind":"invoke","key":k,"id":n,"cmd":name},
// {"kind":"ready","key":k} or {"kind":"open","key":k,"url":address}), then for an invoke a line
// break and the arguments' JSON text.
struct BridgeMessage {
  enum class Kind { Invoke, Ready, Open } kind = Kind::Invoke;
  // The key of the bridge script that sent it; empty when the message names none. Only the top
  // frame's bridge script knows it: a message without it comes from another frame.
  std::string key;
  std::uint64_t id = 0;  // the call id (Invoke)
  std::string cmd;       // the command name (Invoke)
  std::string url;       // the address to open in the system browser (Open)
  base::Json args = base::Json::object();
  // Not empty when the arguments could not be read: the call is answered with this text.
  std::string args_error;
};

// Reads a message text; a message whose header is malformed is refused with the reason (it
// names no call that could be answered).
base::Result<BridgeMessage> parse_bridge_message(std::string_view text);

// Events emitted while the page has not called ready() are kept and handed over, in order,
// when it does; a page load starts a new wait.
class EventGate {
 public:
  struct Event {
    std::string name;
    std::string json;  // the payload's JSON text
  };
  // The events to deliver now: this one when the page is ready, else none (it is kept).
  std::vector<Event> emit(Event event);
  std::vector<Event> ready();
  void page_loaded() { ready_ = false; }

  // Events kept beyond this bound drop the oldest, so a page that never gets ready cannot
  // make the process grow without end.
  static constexpr std::size_t kMaxHeld = 1000;

 private:
  bool ready_ = false;
  std::deque<Event> held_;
};

// Whether the page may start the system browser for `url` now. Pages open windows without a
// gesture (the checkout follows an awaited answer), so a handler or a timer that opens again
// and again would start one browser per call: the same address within kSameAddress of its
// last start is dropped, and so is any start beyond kMaxStarts within kStartsWindow. Only
// honoured starts count.
class OpenBurstLimit {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kSameAddress = std::chrono::seconds(2);
  static constexpr std::size_t kMaxStarts = 3;
  static constexpr Clock::duration kStartsWindow = std::chrono::seconds(10);

  bool allow(std::string_view url, Clock::time_point now);

 private:
  struct Start {
    Clock::time_point at;
    std::string url;
  };
  std::deque<Start> starts_;  // the honoured starts of the last kStartsWindow, oldest first
};

}  // namespace shell
