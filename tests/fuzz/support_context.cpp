// The context sent with a support message: the page's context (the input up to its first NUL
// byte, or none when the input has no NUL) merged with the local one (the rest). Nothing when
// both are empty once the page's is trimmed; the page's alone whole; otherwise the joined text
// cut to kPageContextChars characters, ending in "…" exactly when cut, never inside a character;
// and the message body carries it unchanged through its JSON text.
#include <optional>
#include <string>

#include "account/support.h"
#include "base/json.h"
#include "base/text.h"
#include "base/utf8.h"
#include "fuzz.h"

namespace {

std::size_t chars(std::string_view text) { return base::decode_utf8(text).size(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto input = fuzz::text(data, size);
  std::optional<std::string> page;
  std::string_view local = input;
  if (auto nul = input.find('\0'); nul != std::string_view::npos) {
    page = std::string(input.substr(0, nul));
    local = input.substr(nul + 1);
  }
  auto merged = account::merge_support_context(page, local);

  const std::string trimmed = page ? base::trim_white_space(*page) : std::string();
  if (trimmed.empty() && local.empty()) {
    FUZZ_CHECK(!merged.has_value());
    return 0;
  }
  FUZZ_CHECK(merged.has_value());
  if (local.empty()) {
    FUZZ_CHECK(*merged == trimmed);
  } else {
    const std::string joined =
        trimmed.empty() ? std::string(local) : trimmed + "｜" + std::string(local);
    if (chars(joined) <= account::kPageContextChars) {
      FUZZ_CHECK(*merged == joined);
    } else {
      constexpr std::string_view kEllipsis = "…";
      FUZZ_CHECK(chars(*merged) == account::kPageContextChars);
      FUZZ_CHECK(merged->ends_with(kEllipsis));
      FUZZ_CHECK(joined.starts_with(
          std::string_view(*merged).substr(0, merged->size() - kEllipsis.size())));
    }
  }
  if (!base::is_valid_utf8(input)) return 0;

  FUZZ_CHECK(base::is_valid_utf8(*merged));
  account::SupportMessage message{.session_id = std::nullopt, .message = "m", .page_context = page};
  auto text = base::dump_compact(account::support_chat_body(message, local));
  auto back = base::parse_json(text);
  FUZZ_CHECK(back.has_value() && (*back)["page_context"] == *merged);
  return 0;
}
