// The support assistant's event stream as it arrives: the body cut into pieces (the first
// byte's size), split into lines and read. The page gets the same values whatever the cut,
// nothing after the value that ends the stream, and a stream stopped for bytes that are not
// UTF-8 says so.
#include <string>
#include <vector>

#include "account/support.h"
#include "fuzz.h"
#include "net/http.h"

namespace {

struct Read {
  std::vector<base::Json> values;
  std::optional<std::string> failure;
  bool stopped = false;
};

Read read(std::string_view body, std::size_t step) {
  Read out;
  account::SupportStreamReader reader([&](const base::Json& value) {
    FUZZ_CHECK(!out.stopped);
    out.values.push_back(value);
    return true;
  });
  net::LineSplitter splitter;
  auto on_line = [&](std::string_view line) {
    bool go_on = reader.line(line);
    if (!go_on) out.stopped = true;
    return go_on;
  };
  if (step == 0) step = body.size() + 1;
  bool go_on = true;
  for (std::size_t at = 0; at < body.size() && go_on; at += step)
    go_on = splitter.feed(body.substr(at, step), on_line);
  if (go_on) splitter.finish(on_line);
  out.failure = reader.failure();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto body = fuzz::text(data + 1, size - 1);
  auto whole = read(body, 0);
  auto cut = read(body, data[0] % 23);
  FUZZ_CHECK(cut.values == whole.values);
  FUZZ_CHECK(cut.failure == whole.failure);
  if (whole.failure) FUZZ_CHECK(*whole.failure == account::kStreamNotUtf8);
  return 0;
}
