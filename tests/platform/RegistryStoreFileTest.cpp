#include "serial/platform/registry/StoreFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/RegistryFixture.h"

namespace serial::platform::registry {
namespace {

// Threads of one process that make the same store at once build beside it under names that one
// frees and the next takes: no build may lose its files to another's clean-up.
TEST(RegistryStoreFile, ManyThreadsMakingOneStoreAllSucceedAndLeaveNothingBeside) {
  constexpr int kThreads = 16;
  constexpr int kRounds = 50;
  testing_support::TemporaryRegistry registry;
  const std::string path = registry.UserStore();
  std::vector<std::vector<std::string>> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&path, &failed = failures[t]] {
      for (int round = 0; round < kRounds; ++round) {
        std::string reason;
        if (MakeStoreFile(path, reason) != ERROR_SUCCESS) failed.push_back(reason);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<std::string> failed;
  for (const std::vector<std::string>& reasons : failures) failed.insert(failed.end(), reasons.begin(), reasons.end());
  EXPECT_TRUE(failed.empty()) << failed.size() << " failed, the first with: " << failed.front();
  std::string reason;
  EXPECT_EQ(CheckStoreFile(path, reason), ERROR_SUCCESS) << reason;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(registry.Directory())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"user.db"});
}

}  // namespace
}  // namespace serial::platform::registry
