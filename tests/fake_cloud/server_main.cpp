// The fake cloud as a program, for end-to-end runs. Prints its port on stdout (and writes it
// to --port-file). A test scripts it over HTTP:
//   POST /__fake/script   {"method","path","replies":[{"status","body","delay_ms","drop_mid_body",
//                          "content_type"}]}   (replaces the route's script)
//   POST /__fake/clear    forgets the recorded requests
//   GET  /__fake/requests the recorded requests as a JSON array
// Runs until stdin closes or it is killed.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "fake_cloud.h"

using nlohmann::json;

int main(int argc, char** argv) {
  std::string port_file;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--port-file") port_file = argv[i + 1];
  fake_cloud::FakeCloud cloud;
  auto* c = &cloud;
  cloud.handle("POST", "/__fake/script", [c](const fake_cloud::Recorded& r) {
    auto j = json::parse(r.body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return fake_cloud::json(400, R"({"detail":"bad script"})");
    std::vector<fake_cloud::Reply> replies;
    for (const auto& e : j.value("replies", json::array())) {
      fake_cloud::Reply rep;
      rep.status = e.value("status", 200);
      rep.body = e.contains("body") ? (e["body"].is_string() ? e["body"].get<std::string>()
                                                             : e["body"].dump())
                                    : "{}";
      rep.content_type = e.value("content_type", std::string("application/json"));
      rep.delay = std::chrono::milliseconds(e.value("delay_ms", 0));
      rep.drop_mid_body = e.value("drop_mid_body", false);
      replies.push_back(rep);
    }
    c->queue(j.value("method", std::string("GET")), j.value("path", std::string("/")), replies);
    return fake_cloud::json(200, "null");
  });
  cloud.handle("POST", "/__fake/clear", [c](const fake_cloud::Recorded&) {
    c->clear_requests();
    return fake_cloud::json(200, "null");
  });
  cloud.handle("GET", "/__fake/requests", [c](const fake_cloud::Recorded&) {
    json out = json::array();
    for (const auto& r : c->requests()) {
      if (r.path.starts_with("/__fake/")) continue;
      json h = json::object();
      for (const auto& [k, v] : r.headers) h[k] = v;
      out.push_back({{"method", r.method}, {"path", r.path}, {"target", r.target},
                     {"headers", h}, {"body", r.body}});
    }
    return fake_cloud::json(200, out.dump());
  });
  if (!port_file.empty()) std::ofstream(port_file) << cloud.port() << "\n";
  std::cout << cloud.port() << std::endl;
  // Lives until stdin closes (the test's pipe) or a signal ends it.
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  if (std::cin.eof() && port_file.empty()) return 0;
  // With a port file the parent may have given no stdin at all: wait for the signal.
  for (;;) pause();
}
