// The fault lane's plans, installed as the platform's file fault hook.
#include "support/file_faults.h"

#include <atomic>
#include <cstddef>

namespace quilmo::platform {
namespace {

// Indexed by the numeric value of FileStep, so that value must stay below 3.
std::atomic<int> g_steps[3];
std::atomic<int> g_fail_at[3];
std::atomic<int> g_failing_renames = 0;

bool Planned(FileStep step) {
  const auto kind = static_cast<size_t>(step);
  const int n = ++g_steps[kind];
  // The step was counted above, so a rename failed here still uses up its number.
  if (step == FileStep::kRename && g_failing_renames > 0) {
    --g_failing_renames;
    return true;
  }
  // Equality, not at least: with nth = 2 the second step fails and the third goes through.
  return g_fail_at[kind] != 0 && n == g_fail_at[kind];
}

}  // namespace

void FailFileStepForTesting(FileStep step, int nth) {
  // Renames still planned by FailNextRenamesForTesting stay planned.
  for (auto& steps : g_steps) steps = 0;
  for (auto& at : g_fail_at) at = 0;
  g_fail_at[static_cast<size_t>(step)] = nth;
  SetFileFaultHook(&Planned);
}

int FileStepsForTesting(FileStep step) { return g_steps[static_cast<size_t>(step)]; }

void FailNextRenamesForTesting(int count) {
  g_failing_renames = count;
  SetFileFaultHook(&Planned);
}

}  // namespace quilmo::platform
