// The support service of the fake cloud: a sample assistant that keeps its sessions in memory,
// answers a message whole or as an event stream ("start", two "delta" pieces a moment apart,
// "[DONE]", "done"), hands a session to a person, and renames, deletes, reports card outcomes
// and issues panel tickets. Like the real service it serves devices without a login too: the
// "Authorization" header is optional. Tests replace single routes with FakeCloud::on as usual.
// Thread-safe.
#pragma once
#include <chrono>
#include <string_view>

#include "fake_cloud.h"

namespace fake_cloud {

// The pause between two pieces of a streamed answer.
inline constexpr std::chrono::milliseconds kSampleStreamPause{100};

// The text the sample assistant answers to `message`.
std::string sample_answer(std::string_view message);

void add_support_routes(FakeCloud& cloud);

}  // namespace fake_cloud
