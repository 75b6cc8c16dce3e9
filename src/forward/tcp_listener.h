#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/result.h"
#include "core/unique_fd.h"
#include "forward/tunnel_registry.h"

namespace tarvel {

// A listening TCP socket on this machine with its accept loop. Closing it refuses new clients at
// once and ends the loop; clients already handed on are not affected.
class TcpListener final : public TunnelHandle, public std::enable_shared_from_this<TcpListener> {
 public:
  // Binds host:port (backlog SOMAXCONN: a burst of clients waits in the queue while earlier ones get
  // their channels). The error is the detail of "绑定本地端口失败: {}".
  static Result<std::shared_ptr<TcpListener>> open(const std::string& host, uint16_t port);

  // Runs the accept loop on a thread of its own; each client goes to `on_client` on the loop's thread,
  // which hands it on without waiting, so the loop goes on accepting.
  void start(std::function<void(UniqueFd client)> on_client);
  void close() override;
  // kTunnelListenerFailed once the accept loop has ended on a failure of the socket.
  const char* status() const override;

  // Takes over a listening socket; `open` is the way to get one.
  TcpListener(UniqueFd socket, UniqueFd stop);

 private:
  void accept_loop(const std::function<void(UniqueFd)>& on_client);

  UniqueFd socket_;
  UniqueFd stop_;  // eventfd: the loop's wake-up when the listener is closed
  std::atomic<bool> failed_{false};
};

}  // namespace tarvel
