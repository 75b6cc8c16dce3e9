#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tarvel {

// The algorithms this side offers in the key exchange, each a comma-separated list.
struct ClientOffer {
  std::string kex;
  std::string host_key;
  std::string cipher;
  std::string mac;
  std::string compression;
};

// Why a handshake failed, in words the user can act on, from what the server sent before it failed
// (its version line and its key-exchange offer, which travel in the clear) and whether it closed the
// connection: the category with no algorithm both sides know, with both sides' lists; or the point
// at which the server closed the connection. Nothing when neither explains the failure.
std::optional<std::string> diagnose_handshake(std::string_view received, bool server_closed, const ClientOffer& ours);

}  // namespace tarvel
