#pragma once
// A release service for the update tests: https_files.py on 127.0.0.1 with a self-signed certificate
// made here, and an Ed25519 key pair made here that signs manifests the way scripts/sign-update.sh
// does (the signature in base64 at the manifest's address plus ".sig").
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/signing_key.h"

#ifndef TARVEL_TEST_SUPPORT_DIR
#error "TARVEL_TEST_SUPPORT_DIR must name tests/support"
#endif

namespace tarvel::test {

class ReleaseServer {
 public:
  ReleaseServer() {
    namespace fs = std::filesystem;
    std::string tmpl = (fs::temp_directory_path() / "tarvel-release-XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
    fs::create_directories(dir_ / "files");
    const std::string openssl =
        "openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 1 -subj /CN=localhost "
        "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
        (dir_ / "key.pem").string() + "' -out '" + (dir_ / "cert.pem").string() + "' 2>/dev/null";
    if (std::system(openssl.c_str()) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      const std::string script = std::string(TARVEL_TEST_SUPPORT_DIR) + "/https_files.py";
      execlp("timeout", "timeout", "600", "python3", script.c_str(), "--root", (dir_ / "files").c_str(), "--cert",
             (dir_ / "cert.pem").c_str(), "--key", (dir_ / "key.pem").c_str(), "--log", (dir_ / "log").c_str(),
             "--port-file", (dir_ / "port").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 200 && !fs::exists(dir_ / "port"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream(dir_ / "port") >> port_;
  }
  ~ReleaseServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(dir_);
  }
  bool listening() const { return port_ > 0; }
  // Forgets every file and logged request (between tests sharing one server).
  void reset() const {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir_ / "files", ec)) std::filesystem::remove(e.path(), ec);
    std::ofstream(dir_ / "log", std::ios::trunc);
  }
  std::string url(const std::string& name) const { return "https://127.0.0.1:" + std::to_string(port_) + "/" + name; }
  std::filesystem::path ca_file() const { return dir_ / "cert.pem"; }
  std::filesystem::path file(const std::string& name) const { return dir_ / "files" / name; }
  void put(const std::string& name, const std::string& content) const {
    std::ofstream(file(name), std::ios::binary) << content;
  }
  // Publishes `manifest` as `name` with its signature made by `key`.
  void publish(const std::string& name, const nlohmann::json& manifest, const TestSigningKey& key) const {
    const std::string text = manifest.dump(2);
    put(name, text);
    put(name + ".sig", base64(key.sign(text)) + "\n");
  }
  // The "range" of every request for `name` so far, in order ("" for none).
  std::vector<std::string> ranges_of(const std::string& name) const {
    std::vector<std::string> out;
    std::ifstream in(dir_ / "log");
    for (std::string line; std::getline(in, line);) {
      auto j = nlohmann::json::parse(line);
      if (j["path"] == "/" + name) out.push_back(j["range"].is_string() ? j["range"].get<std::string>() : "");
    }
    return out;
  }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace tarvel::test
