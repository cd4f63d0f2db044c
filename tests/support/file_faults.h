// The fault lane's plans for the platform's file seam (SetFileFaultHook): which step of the
// file writes from now on fails. Test programs only.
#pragma once

#include "platform/fs.h"

namespace quilmo::platform {

// From this call on, the steps of writing files are counted by kind, and the `nth` one
// (1-based; 0: none) of kind `step` fails.
void FailFileStepForTesting(FileStep step, int nth);
// How many steps of kind `step` ran since the last FailFileStepForTesting.
int FileStepsForTesting(FileStep step);
// The next `count` renames fail, as a crash or a full disk would stop a replace there.
void FailNextRenamesForTesting(int count);

}  // namespace quilmo::platform
