// The test binary run again under unshare(1), with addresses set up by ip(8).
#include "support/network_namespace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/subprocess.h"

namespace quilmo::test {

namespace {
// Runs the current test a second time, alone, in a child process with its own network namespace.
// This variable tells the two runs apart: the first run sets it for the child and the child finds
// it set, which also keeps the child from starting another one.
constexpr const char* kInsideVariable = "QUILMO_TEST_NETNS";
}

bool InOwnNetworkNamespace(const std::vector<std::string>& addresses) {
  if (std::getenv(kInsideVariable) != nullptr) return true;
  if (geteuid() != 0) {
    ADD_FAILURE() << "a network namespace needs root";
    return false;
  }
  std::string setup = "ip link set lo up";
  for (const auto& a : addresses) setup += " && ip addr add " + a + "/32 dev lo";
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter =
      std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  // The binary's path and the filter reach the shell as $0 and $1, so they need no quoting in the
  // script. The exec makes the test's exit code that of the child.
  const auto result =
      RunProgram("/usr/bin/unshare",
                 {"--net", "sh", "-c", setup + " && exec \"$0\" \"$1\"", self.string(), filter},
                 {{kInsideVariable, "1"}}, {}, std::chrono::minutes(3));
  EXPECT_EQ(result.exit_code, 0) << "the test in its network namespace:\n"
                                 << result.out << result.err;
  return false;
}

}  // namespace quilmo::test
