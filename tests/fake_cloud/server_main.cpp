// The fake cloud as a program, for end-to-end runs. Prints its port on stdout (and writes it
// to --port-file). A test scripts it over HTTP:
//   POST /__fake/script   {"method","path","replies":[{"status","body","headers","delay_ms",
//                          "drop_mid_body","chunked","generated_bytes","content_type","gate",
//                          "pieces"}]} (replaces the route's script); "pieces":
//                          [{"data","delay_ms","gate"}] streams the body piece by piece, each after
//                          its delay and gate
//   POST /__fake/open     {"gate"}: answers that wait for this gate go out; it stays open
//   POST /__fake/clear    forgets the recorded requests
//   GET  /__fake/requests the recorded requests as a JSON array
//   POST /__fake/relay    devices, tasks and faults of the transfer relay (FakeRelay::control)
//   GET  /__fake/relay    the relay's tasks, chunk numbers, registered keys and tokens
// It serves the sample account of fake_account.h, the transfer relay of fake_relay.h, the
// popup rules and reinstall orders of fake_care.h and the support service of fake_support.h
// from the start; a script replaces single routes.
// Runs until stdin closes or it is killed.
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fake_account.h"
#include "fake_care.h"
#include "fake_cloud.h"
#include "fake_relay.h"
#include "fake_support.h"

using Json = nlohmann::json;

namespace {

// Named gates: an answer scripted with a gate is held until a test opens that gate, so a test
// can let a request arrive, change what the program shows, and only then answer it. When the
// server ends every gate opens, so no held answer keeps it from stopping.
class Gates {
 public:
  void wait(const std::string& gate) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return all_open_ || open_.contains(gate); });
  }
  void open(const std::string& gate) {
    {
      std::lock_guard lock(mu_);
      open_.insert(gate);
    }
    cv_.notify_all();
  }
  void open_all() {
    {
      std::lock_guard lock(mu_);
      all_open_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<std::string> open_;
  bool all_open_ = false;
};

// Replies given in turn (the last one stays), each after its gate, if any, is open.
struct GatedScript {
  std::mutex mu;
  std::vector<std::pair<fake_cloud::Reply, std::string>> replies;
  std::size_t next = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::string port_file;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--port-file") port_file = argv[i + 1];
  fake_cloud::FakeCloud cloud;
  fake_cloud::add_account_routes(cloud);
  fake_cloud::add_care_routes(cloud);
  fake_cloud::FakeRelay relay(cloud);
  // Chunk bodies are kept by the relay; the request log keeps their first bytes only.
  cloud.log_bodies_up_to(4096);
  fake_cloud::add_support_routes(cloud);
  auto* c = &cloud;
  auto gates = std::make_shared<Gates>();
  cloud.handle("POST", "/__fake/script", [c, gates](const fake_cloud::Recorded& r) {
    auto j = Json::parse(r.body, nullptr, false);
    if (j.is_discarded() || !j.is_object())
      return fake_cloud::json(400, R"({"detail":"bad script"})");
    std::vector<fake_cloud::Reply> replies;
    std::vector<std::string> reply_gates;
    for (const auto& e : j.value("replies", Json::array())) {
      fake_cloud::Reply rep;
      rep.status = e.value("status", 200);
      rep.body = e.contains("body")
                     ? (e["body"].is_string() ? e["body"].get<std::string>() : e["body"].dump())
                     : "{}";
      rep.content_type = e.value("content_type", std::string("application/json"));
      rep.delay = std::chrono::milliseconds(e.value("delay_ms", 0));
      rep.drop_mid_body = e.value("drop_mid_body", false);
      rep.chunked = e.value("chunked", false);
      rep.generated_bytes = e.value("generated_bytes", std::uint64_t{0});
      if (auto h = e.find("headers"); h != e.end() && h->is_object())
        for (const auto& [name, value] : h->items())
          if (value.is_string()) rep.headers.emplace_back(name, value.get<std::string>());
      for (const auto& p : e.value("pieces", Json::array())) {
        if (!p.is_object()) continue;
        fake_cloud::Piece piece{p.value("data", std::string()),
                                std::chrono::milliseconds(p.value("delay_ms", 0))};
        if (auto gate = p.value("gate", std::string()); !gate.empty())
          piece.wait = [gates, gate] { gates->wait(gate); };
        rep.pieces.push_back(std::move(piece));
      }
      replies.push_back(rep);
      reply_gates.push_back(e.value("gate", std::string()));
    }
    auto method = j.value("method", std::string("GET"));
    auto path = j.value("path", std::string("/"));
    bool gated = false;
    for (const auto& g : reply_gates) gated = gated || !g.empty();
    if (!gated) {
      c->queue(method, path, replies);
      return fake_cloud::json(200, "null");
    }
    auto script = std::make_shared<GatedScript>();
    for (std::size_t i = 0; i < replies.size(); ++i)
      script->replies.emplace_back(replies[i], reply_gates[i]);
    c->handle(
        method, path,
        [script, gates](const fake_cloud::Recorded&) {
          std::pair<fake_cloud::Reply, std::string> pick;
          {
            std::lock_guard lock(script->mu);
            pick = script->replies[std::min(script->next, script->replies.size() - 1)];
            if (script->next < script->replies.size()) ++script->next;
          }
          if (!pick.second.empty()) gates->wait(pick.second);
          return pick.first;
        },
        fake_cloud::LogRequest::BeforeAnswer);
    return fake_cloud::json(200, "null");
  });
  cloud.handle("POST", "/__fake/open", [gates](const fake_cloud::Recorded& r) {
    auto j = Json::parse(r.body, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("gate") || !j["gate"].is_string())
      return fake_cloud::json(400, R"({"detail":"bad gate"})");
    gates->open(j["gate"].get<std::string>());
    return fake_cloud::json(200, "null");
  });
  auto* rl = &relay;
  cloud.handle("POST", "/__fake/relay",
               [rl](const fake_cloud::Recorded& r) { return rl->control(r.body); });
  cloud.handle("GET", "/__fake/relay", [rl](const fake_cloud::Recorded&) {
    return fake_cloud::json(200, rl->state_json());
  });
  cloud.handle("POST", "/__fake/clear", [c](const fake_cloud::Recorded&) {
    c->clear_requests();
    return fake_cloud::json(200, "null");
  });
  cloud.handle("GET", "/__fake/requests", [c](const fake_cloud::Recorded&) {
    Json out = Json::array();
    for (const auto& r : c->requests()) {
      if (r.path.starts_with("/__fake/")) continue;
      Json h = Json::object();
      for (const auto& [k, v] : r.headers) h[k] = v;
      out.push_back({{"method", r.method},
                     {"path", r.path},
                     {"target", r.target},
                     {"headers", h},
                     {"body", r.body}});
    }
    // Raw bodies (linkage chunks) are no UTF-8: replaced, not thrown.
    return fake_cloud::json(200, out.dump(-1, ' ', false, Json::error_handler_t::replace));
  });
  if (!port_file.empty()) std::ofstream(port_file) << cloud.port() << "\n";
  std::cout << cloud.port() << std::endl;
  // Lives until stdin closes (the test's pipe) or a signal ends it.
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  if (std::cin.eof() && port_file.empty()) {
    gates->open_all();
    return 0;
  }
  // With a port file the parent may have given no stdin at all: wait for the signal.
  for (;;) pause();
}
