#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarvel {

// One file of the interface, Brotli-compressed into the executable at build time.
struct EmbeddedAsset {
  const char* path;  // "/index.html", "/assets/index.js"
  const char* mime;
  const unsigned char* data;
  size_t size;
  size_t original_size;
};

extern const EmbeddedAsset kEmbeddedAssets[];
extern const size_t kEmbeddedAssetCount;

struct Asset {
  std::string mime;
  std::string bytes;
};

// The asset at `path` ("/" means "/index.html"), decompressed; empty when there is none.
std::optional<Asset> load_asset(std::string_view path);

}  // namespace tarvel
