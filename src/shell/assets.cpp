/*
 * Serves the embedded web UI from the generated table. lookup_embedded_asset binary-searches the
 * sorted entries and inflates the matching Brotli stream with brotli_decode. serve_asset wraps any
 * such lookup with request-path fallbacks, and mime_type_for picks the response type from the path
 * that answered. No state is kept between calls, so each request decodes its file again;
 * bridge_script copies the stored page script and puts the caller's key into it.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

#include "base/ascii.h"
#include "base/log.h"
#include "shell/asset_table.h"

namespace shell {

std::optional<std::string> brotli_decode(std::string_view stored) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (st == nullptr) return std::nullopt;
  std::string out;
  // The stored size is only a starting guess; decoded text is usually larger, and the string grows
  // as each round appends.
  out.reserve(stored.size());
  auto* next_in = reinterpret_cast<const uint8_t*>(stored.data());
  std::size_t avail_in = stored.size();
  std::array<uint8_t, 4096> buf{};
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // Each round offers a fresh 4096-byte buffer and keeps what the decoder wrote. The loop ends on
  // success, on an error, or on NEEDS_MORE_INPUT, which means the stream was cut, because the
  // whole stream was handed over at once.
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t* next_out = buf.data();
    std::size_t avail_out = buf.size();
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - avail_out);
  }
  BrotliDecoderDestroyInstance(st);
  // A stream that needs more input than it has is cut; trailing bytes after the end are junk.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

std::optional<std::string> lookup_embedded_asset(std::string_view path) {
  const auto* begin = generated::kAssets;
  const auto* end = generated::kAssets + generated::kAssetCount;
  // lower_bound needs kAssets sorted by path in string_view order; the equality check then rejects
  // the next larger entry when the path is absent.
  auto it = std::lower_bound(
      begin, end, path,
      [](const generated::AssetEntry& e, std::string_view p) { return e.path < p; });
  if (it == end || it->path != path) return std::nullopt;
  auto decoded = brotli_decode({reinterpret_cast<const char*>(it->data), it->size});
  if (!decoded) base::log::error(base::log::kApp, "[kestrune] embedded asset {} is corrupt", path);
  return decoded;
}

std::optional<ServedAsset> serve_asset(std::string_view path, const AssetLookup& lookup) {
  // Table paths begin with "/"; so does every path the webview asks for.
  auto rooted = [](std::string p) { return p.starts_with('/') ? p : "/" + p; };
  std::string first = rooted(std::string(path));
  if (auto b = lookup(first)) return ServedAsset{first, std::move(*b)};
  // Example: "docs/" roots to "/docs/", and stripping trailing slashes gives "/docs", so the
  // fallbacks are "/docs.html", "/docs/index.html" and "/index.html". For "/" the stem is empty
  // and the first fallback becomes "/.html".
  std::string stem = first;
  while (!stem.empty() && stem.back() == '/') stem.pop_back();
  const std::string tries[] = {rooted(stem + ".html"), rooted(stem + "/index.html"), "/index.html"};
  for (const auto& t : tries) {
    base::log::debug(base::log::kApp, "[kestrune] asset {} not found, trying {}", path, t);
    if (auto b = lookup(t)) return ServedAsset{t, std::move(*b)};
  }
  return std::nullopt;
}

std::string_view mime_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},       {".htm", "text/html"},     {".js", "text/javascript"},
      {".mjs", "text/javascript"},  {".css", "text/css"},      {".json", "application/json"},
      {".map", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
      {".jpg", "image/jpeg"},       {".jpeg", "image/jpeg"},   {".gif", "image/gif"},
      {".webp", "image/webp"},      {".avif", "image/avif"},   {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},     {".woff", "font/woff"},    {".ttf", "font/ttf"},
      {".otf", "font/otf"},         {".txt", "text/plain"},    {".wasm", "application/wasm"},
  };
  // Only the last path segment is searched for a dot, so "/v1.2/readme" has no extension. The
  // match ignores case, so "/LOGO.PNG" gives "image/png", and "x.tar.gz" is looked up as ".gz" and
  // falls back.
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext = base::ascii::to_lower(name.substr(dot));
  for (const auto& [e, type] : kTypes)
    if (e == ext) return type;
  return "application/octet-stream";
}

std::string bridge_script(std::string_view key) {
  std::string script(reinterpret_cast<const char*>(generated::kBridgeScript),
                     generated::kBridgeScriptSize);
  constexpr std::string_view kPlaceholder = "__KESTRUNE_BRIDGE_KEY__";
  // Only the first occurrence is replaced; a script without the placeholder comes back unchanged.
  if (auto at = script.find(kPlaceholder); at != std::string::npos)
    script.replace(at, kPlaceholder.size(), key);
  return script;
}

}  // namespace shell
