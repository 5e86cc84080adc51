#pragma once

#include <optional>

namespace marvex {

// "--quit" on the command line: the user's running program is asked to end as "Завершить" ends
// it (its pending settings save written) and this start waits until it is gone, with no window,
// no settings read and no instance claimed. An installer asks it before it replaces or removes
// the program's file. Returns the exit code when the switch was given: 0 when no copy runs any
// more (or none ran), 1 when the copy still runs after the wait, 2 when it cannot be told; the
// reason goes to standard error. Without the switch, nothing is done.
std::optional<int> runQuitSwitch(int argc, char **argv);

}  // namespace marvex
