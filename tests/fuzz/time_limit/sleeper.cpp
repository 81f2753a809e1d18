// A stand-in fuzz target for the check of the replay's time limit: it sleeps for as many
// seconds as its input says in decimal (nothing for any other input).
#include <charconv>
#include <chrono>
#include <cstdint>
#include <thread>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  unsigned seconds = 0;
  std::from_chars(text, text + size, seconds);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  return 0;
}
