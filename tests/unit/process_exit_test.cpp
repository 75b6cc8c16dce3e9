// A process whose threads are still inside OpenSSL when it exits (a connection still closing on its
// own thread) ends cleanly.
#include "ssh/libssh2_runtime.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tarvel {
namespace {

constexpr const char* kChildVariable = "TARVEL_EXIT_WHILE_USING_OPENSSL";
constexpr const char* kTestName = "ProcessExit.ThreadsStillInsideOpenSslDoNotCrashIt";
// Without the setting about one exit in ten crashed: forty clean ones leave little to chance. A
// sanitizer build starts each run several times slower and runs fewer.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kRuns = 8;
#else
constexpr int kRuns = 40;
#endif

std::atomic<int> g_threads_using_openssl{0};

// Two threads encrypt in a loop, fetching the cipher each time as libssh2 does per key exchange, and
// the process exits under them.
[[noreturn]] void exit_while_threads_use_openssl() {
  ensure_libssh2_initialised();
  for (int i = 0; i < 2; ++i)
    std::thread([] {
      unsigned char key[16] = {}, iv[12] = {}, in[64] = {}, out[sizeof in + 16];
      for (bool counted = false;; counted = true) {
        EVP_CIPHER* aes = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int n = 0;
        if (aes && ctx && EVP_EncryptInit_ex(ctx, aes, nullptr, key, iv) == 1)
          EVP_EncryptUpdate(ctx, out, &n, in, sizeof in);
        EVP_CIPHER_CTX_free(ctx);
        EVP_CIPHER_free(aes);
        if (!counted) ++g_threads_using_openssl;
      }
    }).detach();
  while (g_threads_using_openssl.load() < 2) std::this_thread::yield();
  std::exit(0);
}

// Runs this test program once more as the exiting process; its wait status.
int run_exiting_child() {
  std::string filter = std::string("--gtest_filter=") + kTestName;
  char* argv[] = {const_cast<char*>("/proc/self/exe"), filter.data(), nullptr};
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  std::string flag = std::string(kChildVariable) + "=1";
  env.push_back(flag.data());
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int status = -1;
  if (posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, env.data()) == 0) ::waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  return status;
}

TEST(ProcessExit, ThreadsStillInsideOpenSslDoNotCrashIt) {
  if (std::getenv(kChildVariable)) exit_while_threads_use_openssl();
  EXPECT_TRUE(openssl_kept_until_process_end());
  for (int i = 0; i < kRuns; ++i) {
    const int status = run_exiting_child();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "run " << i << ": wait status " << status
        << (WIFSIGNALED(status) ? ", signal " + std::to_string(WTERMSIG(status)) : std::string());
  }
}

}  // namespace
}  // namespace tarvel
