/*
 * Finds an embedded interface file by path with a linear scan, then decompresses it into a string
 * sized from its recorded original size.
 */
#include "platform/asset_store.h"

#include <brotli/decode.h>

namespace tarvel {

std::optional<Asset> load_asset(std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  for (size_t i = 0; i < kEmbeddedAssetCount; ++i) {
    const EmbeddedAsset& a = kEmbeddedAssets[i];
    if (path != a.path) continue;
    Asset out{a.mime, std::string(a.original_size, '\0')};
    size_t size = out.bytes.size();
    // A failed decode, or a size other than the recorded one, gives no asset rather than partial
    // bytes.
    if (BrotliDecoderDecompress(a.size, a.data, &size, reinterpret_cast<uint8_t*>(out.bytes.data())) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        size != a.original_size)
      return std::nullopt;
    return out;
  }
  return std::nullopt;
}

}  // namespace tarvel
