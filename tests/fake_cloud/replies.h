// What the fake cloud's route files share: JSON answers, the token check and the request body.
#pragma once
#include <nlohmann/json.hpp>

#include "fake_cloud.h"

namespace fake_cloud {

inline Reply reply_of(int status, const nlohmann::json& body) { return json(status, body.dump()); }

// The fake cloud takes any token; a request without one is refused.
inline bool authorised(const Recorded& r) { return r.header("authorization").has_value(); }

// The request's JSON object, or an empty object when the body is none.
inline nlohmann::json body_of(const Recorded& r) {
  auto v = nlohmann::json::parse(r.body, nullptr, false);
  return v.is_object() ? v : nlohmann::json::object();
}

}  // namespace fake_cloud
