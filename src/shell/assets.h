// The embedded web UI: lookup of one file (decoded on every call), the fallbacks with which the
// shell serves a request path, the MIME type of a path, and the bridge's page script. Any thread.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

// The script injected at document start into the top frame of pages of our own scheme
// (ui/src/bridge/host_script.js), sending `key` with every message. It defines
// window.__KESTRUNE__ {invoke, listen, ready, channel, pending} and the receiving side used by
// the shell. A channel belongs to the call that names it first and is released with its answer.
std::string bridge_script(std::string_view key);

// The decoded bytes of the file stored under exactly `path` ("/index.html"), or nothing.
std::optional<std::string> lookup_embedded_asset(std::string_view path);

struct ServedAsset {
  std::string path;  // the table path that answered
  std::string bytes;
};

using AssetLookup = std::function<std::optional<std::string>(std::string_view)>;

// The file for a request path: the path itself, then path + ".html", then path +
// "/index.html", then the entry page "index.html" (each fallback logged at debug).
// Nothing when even the entry page is missing.
std::optional<ServedAsset> serve_asset(std::string_view path, const AssetLookup& lookup);

// "text/javascript", "text/css", ... by extension; "application/octet-stream" when unknown.
std::string_view mime_type_for(std::string_view path);

// Decodes a whole Brotli stream; nothing when it is corrupt or cut.
std::optional<std::string> brotli_decode(std::string_view stored);

}  // namespace shell
