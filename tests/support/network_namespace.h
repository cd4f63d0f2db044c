// Runs a test in a network namespace of its own, where further addresses on the loopback
// interface stand for this computer's network address and for other hosts. Traffic stays
// inside the namespace.
#pragma once

#include <string>
#include <vector>

namespace quilmo::test {

// In the test's own process: starts the test binary again for the running test alone, in a
// new network namespace whose loopback interface is up and also holds `addresses` (IPv4,
// each as a /32), waits for it, reports its failures, and returns false: the caller returns.
// In that second run it returns true: the caller goes on with the test. Skips the test
// where no namespace can be made (not root).
bool InOwnNetworkNamespace(const std::vector<std::string>& addresses);

}  // namespace quilmo::test
