#include "app/ProcessProtection.h"

namespace marvex {

// Windows writes no core file of a crashed program on its own, and the process's default
// security keeps the processes of other accounts from reading its memory. Processes of the
// same user may, as with any Windows program; there is nothing like PR_SET_DUMPABLE to shut
// them out, so nothing is done and nothing is reported.
QString ProtectProcessMemory() { return {}; }

// Windows raises no signal on a write to a closed pipe: the write fails and is counted.
void IgnoreBrokenPipes() {}

}  // namespace marvex
