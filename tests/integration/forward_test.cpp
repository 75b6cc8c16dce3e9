// Port forwards over a real connection: local (-L), SOCKS5 (-D) and remote (-R), with real clients.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "support/tcp_tools.h"
#include "support/test_backend.h"
#include "support/test_servers.h"

namespace tarvel::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Each byte is the low eight bits of one mt19937 draw, so a given seed always yields the same
// bytes and the two directions of a transfer can be compared exactly.
std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// Each test gets its own TestBackend and one connection with id "c" to the server named by the
// parameter; the helpers below all go through that backend.
class Forward : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // The reply text is the connection id as a JSON string; if the connect fails, the test body
    // does not run.
    ASSERT_EQ(answer_text(b.call("connect", {{"config", TestServers::get().config("c", server(), "KEY_ED25519")}})),
              "ok:\"c\"");
  }
  // The parameter is the server name handed to TestServers::config, "sshd" or "dropbear" in the
  // instantiations below.
  std::string server() const { return GetParam(); }

  // A local forward to 127.0.0.1:target_port; returns the tunnel id and the listen port.
  std::pair<std::string, uint16_t> forward_to(uint16_t target_port, const std::string& conn = "c") {
    const uint16_t listen = free_port();
    auto r = b.call("create_tunnel",
                    {{"connId", conn},
                     {"tunnelType", "local"},
                     {"listenHost", "127.0.0.1"},
                     {"listenPort", listen},
                     {"targetHost", "127.0.0.1"},
                     {"targetPort", target_port}});
    // EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in functions
    // returning void; on failure the id is empty but the chosen port is still returned.
    EXPECT_TRUE(r.ok()) << answer_text(r);
    return {r.ok() ? r.value().get<std::string>() : "", listen};
  }

  json listed(const std::string& conn = "c") {
    auto r = b.call("list_tunnels", {{"connId", conn}});
    // Round-tripping through dump and parse yields a plain json value; on an error the result is
    // null, so a comparison with json::array() fails instead of passing.
    return r.ok() ? json::parse(r.value().dump()) : json();
  }

  // The backend under test; its events member collects what the backend emits, such as terminal
  // output and host-key prompts.
  TestBackend b;
};

TEST_P(Forward, LocalForwardCarriesBytesBothWays) {
  TcpService echo(TcpService::echo);
  auto [id, port] = forward_to(echo.port);
  UniqueFd client = connect_local(port);
  ASSERT_TRUE(client.valid());
  const std::string data = random_bytes(300 * 1024, 1);
  // A separate writer is needed: if this thread sent all 300 KiB (307200 bytes) before reading,
  // the echo's replies could fill the socket buffers and both sides would stall.
  std::thread writer([&] { send_all(client.get(), data); });
  EXPECT_EQ(recv_some(client.get(), data.size()), data);
  writer.join();

  // A service that speaks first, and a reply far longer than one chunk while the client stays silent.
  const std::string big = random_bytes(1 << 20, 2);
  // The service speaks first, then sends 1 MiB (1048576 bytes) only after reading "go\n", then
  // half-closes, so the client must see that EOF passed through the tunnel.
  TcpService talker([&](int fd) {
    send_all(fd, "HELLO\n");
    if (recv_some(fd, 3) == "go\n") send_all(fd, big);
    ::shutdown(fd, SHUT_WR);
  });
  auto [id2, port2] = forward_to(talker.port);
  UniqueFd c2 = connect_local(port2);
  EXPECT_EQ(recv_some(c2.get(), 6), "HELLO\n");
  send_all(c2.get(), "go\n");
  EXPECT_EQ(recv_some(c2.get(), big.size()), big);
  EXPECT_TRUE(closed_by_peer(c2.get()));
}

TEST_P(Forward, CloseRefusesNewClientsWhileRelayedOnesGoOn) {
  TcpService echo(TcpService::echo);
  auto [id, port] = forward_to(echo.port);
  UniqueFd relayed = connect_local(port);
  send_all(relayed.get(), "one");
  ASSERT_EQ(recv_some(relayed.get(), 3), "one");

  EXPECT_EQ(answer_text(b.call("close_tunnel", {{"tunnelId", id}})), "ok:null");
  // A second close of the same id still answers ok, so closing is idempotent.
  EXPECT_EQ(answer_text(b.call("close_tunnel", {{"tunnelId", id}})), "ok:null");
  EXPECT_FALSE(connect_local(port).valid());
  EXPECT_EQ(listed(), json::array());
  // The connection accepted before the close keeps relaying even though the listener is gone.
  send_all(relayed.get(), "two");
  EXPECT_EQ(recv_some(relayed.get(), 3), "two");
}

// A disconnect closes the connection's session, so its forwards go with it: the records, the
// listeners (the port is free again) and the clients they carried.
TEST_P(Forward, DisconnectClosesItsForwards) {
  TcpService echo(TcpService::echo);
  auto [id, port] = forward_to(echo.port);
  UniqueFd relayed = connect_local(port);
  send_all(relayed.get(), "one");
  ASSERT_EQ(recv_some(relayed.get(), 3), "one");
  EXPECT_EQ(answer_text(b.call("disconnect", {{"id", "c"}})), "ok:null");
  EXPECT_EQ(listed(), json::array());
  EXPECT_FALSE(connect_local(port).valid());
  EXPECT_TRUE(closed_by_peer(relayed.get(), std::chrono::seconds(3)));
  // Closing a tunnel whose record the disconnect already removed is still answered with ok.
  EXPECT_EQ(answer_text(b.call("close_tunnel", {{"tunnelId", id}})), "ok:null");
}

TEST_P(Forward, TwoTunnelsCarryClientsAtOnceWhileTheTerminalResponds) {
  TcpService echo(TcpService::echo);
  auto [id1, port1] = forward_to(echo.port);
  auto [id2, port2] = forward_to(echo.port);
  // 8 MiB (8388608 bytes) per tunnel, echoed back, so the relays stay busy while the terminal is
  // asked to respond.
  const std::string data = random_bytes(8 << 20, 3);
  std::string got1, got2;
  auto pump = [&](uint16_t port, std::string& got) {
    UniqueFd c = connect_local(port);
    std::thread w([&] { send_all(c.get(), data); });
    got = recv_some(c.get(), data.size(), 60s);
    w.join();
  };
  std::thread t1(pump, port1, std::ref(got1));
  std::thread t2(pump, port2, std::ref(got2));
  // Gives both pumps time to start moving data before the terminal input is sent.
  std::this_thread::sleep_for(50ms);
  const auto asked = std::chrono::steady_clock::now();
  // The shell must evaluate $((5*5)) to print busy-25, so the typed line echoed back cannot
  // satisfy the wait; only a real command result does.
  EXPECT_EQ(answer_text(b.call("send_input", {{"id", "c"}, {"data", "echo busy-$((5*5))\r"}})), "ok:null");
  EXPECT_TRUE(b.events.wait_for_output("c", "busy-25"));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
  t1.join();
  t2.join();
  // EXPECT_TRUE on == prints just the expression on failure, not two 8 MiB strings.
  EXPECT_TRUE(got1 == data);
  EXPECT_TRUE(got2 == data);
}

// A client whose channel the server is slow to open (its destination does not answer) holds up no
// accept: the clients behind it leave the listener's queue at once and wait for their channels.
TEST_P(Forward, ListenerGoesOnAcceptingWhileAChannelOpens) {
  HungPort hung;
  auto [id, port] = forward_to(hung.port);
  UniqueFd first = connect_local(port);
  ASSERT_TRUE(first.valid());
  // Per the test's comment the target does not answer, so this client's channel open stays pending
  // while the others connect.
  std::this_thread::sleep_for(300ms);  // its open is under way
  std::vector<UniqueFd> behind;
  for (int i = 0; i < 3; ++i) behind.push_back(connect_local(port));
  const auto until = std::chrono::steady_clock::now() + 2s;
  while (accept_queue_of(port) > 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(accept_queue_of(port), 0u);
  // Closing the forward closes the clients still waiting for a channel, while the first open hangs on.
  EXPECT_EQ(answer_text(b.call("close_tunnel", {{"tunnelId", id}})), "ok:null");
  // Each waiting client must see the close within 2 s even though the first open is still pending.
  for (const auto& client : behind) EXPECT_TRUE(closed_by_peer(client.get(), 2s));
}

// Every Forward test runs once against each server.
INSTANTIATE_TEST_SUITE_P(BothServers, Forward, ::testing::Values("sshd", "dropbear"));

// Reuses Forward's connect in SetUp; instantiated only against sshd.
class LocalForwardRecords : public Forward {};

TEST_P(LocalForwardRecords, DefaultsOrderAndErrors) {
  const uint16_t listen = free_port();
  // No target is given, so the listing below shows the defaults: target_host "localhost" and
  // target_port 22.
  auto r = b.call("create_tunnel",
                  {{"connId", "c"}, {"tunnelType", "local"}, {"listenHost", "127.0.0.1"}, {"listenPort", listen}});
  ASSERT_TRUE(r.ok()) << answer_text(r);
  const std::string id = r.value().get<std::string>();
  // The id must have the version-4 UUID form: a 4 starting the third group and one of 8, 9, a, b
  // starting the fourth.
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;
  auto text = answer_text(b.call("list_tunnels", {{"connId", "c"}}));
  // The comparison is on the exact text, so both field order and the "running" status are checked.
  EXPECT_EQ(text,
            "ok:[{\"id\":\"" + id + "\",\"conn_id\":\"c\",\"tunnel_type\":\"local\",\"listen_host\":\"127.0.0.1\"," +
                "\"listen_port\":" + std::to_string(listen) +
                ",\"target_host\":\"localhost\",\"target_port\":22,\"status\":\"running\"}]");

  // Port 0: the system picks one; the record keeps 0. The caller's type is kept verbatim.
  auto zero = b.call("create_tunnel",
                     {{"connId", "c"},
                      {"tunnelType", "remote"},
                      {"listenHost", "127.0.0.1"},
                      {"listenPort", 0},
                      {"targetHost", ""},
                      {"targetPort", 0}});
  ASSERT_TRUE(zero.ok());
  bool found = false;
  for (const auto& rec : listed())
    if (rec["id"] == zero.value().get<std::string>()) {
      found = true;
      EXPECT_EQ(rec["listen_port"], 0);
      EXPECT_EQ(rec["tunnel_type"], "remote");
      EXPECT_EQ(rec["target_host"], "");
      EXPECT_EQ(rec["target_port"], 0);
    }
  EXPECT_TRUE(found);

  // A port in use: the system's description, nothing listed.
  UniqueFd taken = listen_local();
  auto busy = b.call(
      "create_tunnel",
      {{"connId", "c"}, {"tunnelType", "local"}, {"listenHost", "127.0.0.1"}, {"listenPort", port_of(taken.get())}});
  // The answer carries the operating system's text for the bind error; 98 is EADDRINUSE on Linux.
  EXPECT_EQ(answer_text(busy), "绑定本地端口失败: Address already in use (os error 98)");
  // The failed create added nothing: only the first local forward and the port-0 remote record
  // remain.
  EXPECT_EQ(listed().size(), 2u);

  // An unknown connection: the port is free again at once.
  const uint16_t spare = free_port();
  EXPECT_EQ(answer_text(b.call(
                "create_tunnel",
                {{"connId", "nope"}, {"tunnelType", "local"}, {"listenHost", "127.0.0.1"}, {"listenPort", spare}})),
            "连接不存在");
  // Binding the same port succeeds only if the failed create released its listener.
  EXPECT_TRUE(listen_local(spare).valid());
  // The unknown connection id has no records of its own either.
  EXPECT_EQ(listed("nope"), json::array());
}

TEST_P(LocalForwardRecords, EmptyTargetHostGoesToTheServerUnchanged) {
  const uint16_t listen = free_port();
  ASSERT_TRUE(b.call("create_tunnel",
                     {{"connId", "c"},
                      {"tunnelType", "local"},
                      {"listenHost", "127.0.0.1"},
                      {"listenPort", listen},
                      {"targetHost", ""},
                      {"targetPort", 9}})
                  .ok());
  UniqueFd client = connect_local(listen);
  ASSERT_TRUE(client.valid());
  // The empty host goes to the server as is; the client is then closed by the peer rather than
  // left open.
  EXPECT_TRUE(closed_by_peer(client.get()));
}

INSTANTIATE_TEST_SUITE_P(Sshd, LocalForwardRecords, ::testing::Values("sshd"));

// --- SOCKS5 -----------------------------------------------------------------------------------------

class Socks : public Forward {
 protected:
  // The connection "c" comes from Forward::SetUp; the dynamic forward is created on top of it on a
  // fresh port.
  void SetUp() override {
    Forward::SetUp();
    socks_port = free_port();
    auto r = b.call("create_socks_tunnel", {{"connId", "c"}, {"listenHost", "127.0.0.1"}, {"listenPort", socks_port}});
    ASSERT_TRUE(r.ok()) << answer_text(r);
  }
  uint16_t socks_port = 0;
};

std::string http_answer(const std::string& body) {
  // An HTTP/1.0 response whose Content-Length is the body's byte count, e.g. 13 for
  // "through-socks".
  return "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
      body;
}

TEST_P(Socks, CurlReachesAServiceThroughTheServer) {
  // Reads one byte at a time until the blank line that ends the request headers, giving up after 5
  // s without data.
  TcpService http([](int fd) {
    std::string request;
    while (request.find("\r\n\r\n") == std::string::npos) {
      std::string more = recv_some(fd, 1, 5s);
      if (more.empty()) return;
      request += more;
    }
    send_all(fd, http_answer("through-socks"));
    ::shutdown(fd, SHUT_WR);
  });
  // With --socks5-hostname curl sends the name localhost for the proxy to resolve; with --socks5
  // it resolves the name itself and sends an address.
  for (const char* mode : {"--socks5-hostname", "--socks5"}) {
    const std::string cmd = std::string("curl -s --max-time 20 ") + mode + " 127.0.0.1:" + std::to_string(socks_port) +
        " http://localhost:" + std::to_string(http.port) + "/ 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[256] = {};
    std::string out;
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
    EXPECT_EQ(out, "through-socks") << mode;
  }
  auto records = listed();
  ASSERT_EQ(records.size(), 1u);
  // A SOCKS forward is listed as "dynamic" with null target fields, since each client picks its
  // own destination.
  EXPECT_EQ(records[0]["tunnel_type"], "dynamic");
  EXPECT_TRUE(records[0]["target_host"].is_null());
  EXPECT_TRUE(records[0]["target_port"].is_null());
}

std::string connect_request_ipv4(uint16_t port, uint8_t command = 0x01) {
  return std::string{'\x05',
                     static_cast<char>(command),
                     '\x00',
                     '\x01',
                     '\x7f',
                     '\x00',
                     '\x00',
                     '\x01',
                     static_cast<char>(port >> 8),
                     static_cast<char>(port & 0xff)};
}

// Version 5, reply 0 (success), reserved, IPv4 type, then an all-zero address and port; the length
// 10 is given because the literal holds NULs that a plain char pointer constructor would stop at.
const std::string kSuccessReply("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);

TEST_P(Socks, RawExchanges) {
  TcpService echo(TcpService::echo);
  {  // Greeting, request and first data in one write; a client offering only user/password is let in.
    UniqueFd c = connect_local(socks_port);
    // The greeting offers only method 2 (username/password); the reply below still selects method
    // 0, no authentication.
    send_all(c.get(), std::string("\x05\x01\x02", 3) + connect_request_ipv4(echo.port) + "early");
    EXPECT_EQ(recv_some(c.get(), 2), std::string("\x05\x00", 2));
    EXPECT_EQ(recv_some(c.get(), 10), kSuccessReply);
    EXPECT_EQ(recv_some(c.get(), 5), "early");
  }
  {  // The request in pieces, by domain name.
    UniqueFd c = connect_local(socks_port);
    send_all(c.get(), std::string("\x05\x01\x00", 3));
    EXPECT_EQ(recv_some(c.get(), 2), std::string("\x05\x00", 2));
    const std::string name = "localhost";
    // Address type 3 is a domain name: one length byte, the name, then the port high byte first.
    std::string req = std::string("\x05\x01\x00\x03", 4) + static_cast<char>(name.size()) + name +
        static_cast<char>(echo.port >> 8) + static_cast<char>(echo.port & 0xff);
    // One byte per send with 5 ms gaps, so the server must assemble the request from many partial
    // reads.
    for (char ch : req) {
      send_all(c.get(), std::string(1, ch));
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(recv_some(c.get(), 10), kSuccessReply);
    send_all(c.get(), "ping");
    EXPECT_EQ(recv_some(c.get(), 4), "ping");
  }
  struct Refusal {
    const char* name;
    std::string request;
    uint8_t rep;
  };
  // A port just found free, so nothing is listening on it and the connect is refused.
  const uint16_t closed = free_port();
  // Expected reply codes: 7 for the unsupported BIND (2) and UDP ASSOCIATE (3) commands, 8 for the
  // IPv6 address type (4, sixteen zero bytes, port 80), 5 for a refused connection, 4 for the
  // name.
  const Refusal refusals[] = {
      {"Bind", connect_request_ipv4(echo.port, 0x02), 0x07},
      {"UdpAssociate", connect_request_ipv4(echo.port, 0x03), 0x07},
      {"Ipv6", std::string("\x05\x01\x00\x04", 4) + std::string(16, '\0') + std::string("\x00\x50", 2), 0x08},
      {"Unreachable", connect_request_ipv4(closed), 0x05},
      // Cut at the NUL it would name localhost: refused instead.
      {"NameWithNul",
       std::string("\x05\x01\x00\x03\x0e"
                   "localhost\0junk",
                   19) +
           static_cast<char>(echo.port >> 8) + static_cast<char>(echo.port & 0xff),
       0x04},
  };
  for (const auto& r : refusals) {
    UniqueFd c = connect_local(socks_port);
    send_all(c.get(), std::string("\x05\x01\x00", 3) + r.request);
    EXPECT_EQ(recv_some(c.get(), 2), std::string("\x05\x00", 2)) << r.name;
    std::string reply = recv_some(c.get(), 10);
    ASSERT_EQ(reply.size(), 10u) << r.name;
    // The second byte of a SOCKS5 reply is its reply code; after any refusal the server must also
    // close the client.
    EXPECT_EQ(static_cast<uint8_t>(reply[1]), r.rep) << r.name;
    EXPECT_TRUE(closed_by_peer(c.get())) << r.name;
  }
}

// Clients that connect and say nothing, or stop half-way through their greeting, hold up no other
// client; nor does one whose destination the server cannot reach: the next client's greeting is
// answered at once.
TEST_P(Socks, SilentAndUnreachableClientsHoldUpNoOther) {
  TcpService echo(TcpService::echo);
  UniqueFd silent = connect_local(socks_port);
  UniqueFd half = connect_local(socks_port);
  // Only the version byte of a greeting, so the server is left waiting for the rest.
  send_all(half.get(), std::string("\x05", 1));
  std::this_thread::sleep_for(200ms);
  const auto asked = std::chrono::steady_clock::now();
  UniqueFd c = connect_local(socks_port);
  send_all(c.get(), std::string("\x05\x01\x00", 3) + connect_request_ipv4(echo.port));
  EXPECT_EQ(recv_some(c.get(), 2, 5s), std::string("\x05\x00", 2));
  EXPECT_EQ(recv_some(c.get(), 10, 5s), kSuccessReply);
  send_all(c.get(), "ping");
  EXPECT_EQ(recv_some(c.get(), 4, 5s), "ping");
  // The whole exchange must finish within 2 s despite the silent and half-finished clients opened
  // earlier.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);

  HungPort hung;
  UniqueFd stuck = connect_local(socks_port);
  send_all(stuck.get(), std::string("\x05\x01\x00", 3) + connect_request_ipv4(hung.port));
  EXPECT_EQ(recv_some(stuck.get(), 2, 5s), std::string("\x05\x00", 2));
  std::this_thread::sleep_for(300ms);  // its open is under way
  UniqueFd next = connect_local(socks_port);
  send_all(next.get(), std::string("\x05\x01\x00", 3));
  // The new client's greeting must be answered within 1 s while the other client's channel open is
  // still pending.
  EXPECT_EQ(recv_some(next.get(), 2, 1s), std::string("\x05\x00", 2));
}

INSTANTIATE_TEST_SUITE_P(BothServers, Socks, ::testing::Values("sshd", "dropbear"));

// --- remote forwards --------------------------------------------------------------------------------

class RemoteForward : public Forward {};

TEST_P(RemoteForward, ServerSidePortReachesALocalService) {
  TcpService echo(TcpService::echo);
  // The server runs on this machine, so a port free here is also one it can listen on.
  const uint16_t remote = free_port();
  auto r = b.call("create_remote_tunnel",
                  {{"connId", "c"},
                   {"remoteHost", "127.0.0.1"},
                   {"remotePort", remote},
                   {"localHost", "127.0.0.1"},
                   {"localPort", echo.port}});
  ASSERT_TRUE(r.ok()) << answer_text(r);
  const std::string id = r.value().get<std::string>();
  auto records = listed();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["tunnel_type"], "remote");
  EXPECT_EQ(records[0]["listen_port"], remote);
  EXPECT_EQ(records[0]["target_port"], echo.port);

  {
    UniqueFd client = connect_local(remote);
    ASSERT_TRUE(client.valid());
    const std::string data = random_bytes(200 * 1024, 4);
    std::thread w([&] { send_all(client.get(), data); });
    // EXPECT_TRUE on == keeps a failure from printing 200 KiB of bytes.
    EXPECT_TRUE(recv_some(client.get(), data.size()) == data);
    w.join();
  }
  EXPECT_EQ(answer_text(b.call("close_tunnel", {{"tunnelId", id}})), "ok:null");
  bool refused = false;
  // Polls up to 50 times at 100 ms, about 5 s, until the server-side listener is gone and connects
  // are refused.
  for (int i = 0; i < 50 && !refused; ++i) {
    refused = !connect_local(remote).valid();
    if (!refused) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(refused);
}

TEST_P(RemoteForward, APortTheServerRefusesIsAnError) {
  // Only root may listen below 1024 on the server.
  auto r = b.call(
      "create_remote_tunnel",
      {{"connId", "c"}, {"remoteHost", "127.0.0.1"}, {"remotePort", 80}, {"localHost", "127.0.0.1"}, {"localPort", 1}});
  ASSERT_FALSE(r.ok());
  // rfind with position 0 matches only at the start, so this checks the error's prefix; the rest
  // of the text is left free.
  EXPECT_EQ(r.error().rfind("远程端口转发失败: [Session(", 0), 0u) << r.error();
  EXPECT_EQ(listed(), json::array());
}

// Remote forwards are tested only against sshd.
INSTANTIATE_TEST_SUITE_P(Sshd, RemoteForward, ::testing::Values("sshd"));

}  // namespace
}  // namespace tarvel::test
