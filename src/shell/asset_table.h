// The embedded web UI as the build generates it: one Brotli stream per file of the built UI,
// sorted by path. Constant data; any thread.
#pragma once
#include <cstddef>
#include <string_view>

namespace shell::generated {

struct AssetEntry {
  std::string_view path;      // "/index.html", "/assets/..."
  const unsigned char* data;  // the Brotli stream
  std::size_t size;           // stored bytes
};

extern const AssetEntry kAssets[];
extern const std::size_t kAssetCount;

// The application icon (icons/32x32.png), stored as it is.
extern const unsigned char kIconPng[];
extern const std::size_t kIconPngSize;

// The bridge's page script (ui/src/bridge/host_script.js), as it is.
extern const unsigned char kBridgeScript[];
extern const std::size_t kBridgeScriptSize;

}  // namespace shell::generated
