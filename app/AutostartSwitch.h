#pragma once

#include <optional>

namespace marvex {

// "--autostart=on" or "--autostart=off" on the command line: the program puts or removes its own
// start-at-login entry for the current user (AutostartEntry, the one owner of where it lives and
// what it holds) and ends, with no window, no settings read and no single-instance claim. An
// installer asks the installed program for it, so that the entry is spelt in one place only.
// Returns the exit code when the switch was given: 0 when done, silently; otherwise the reason
// goes to standard error and the code is nonzero. Without the switch, nothing is done.
std::optional<int> runAutostartSwitch(int &argc, char **argv);

// Whether the command line holds "--tray", which only the start-at-login entry passes: the
// program then starts behind its tray icon. The argument is taken out of argv.
bool takeTraySwitch(int &argc, char **argv);

}  // namespace marvex
