#pragma once

#include <QString>
#include <QStringList>

namespace marvex {

// Set to a value other than "" or "0", the process stays dumpable and may be traced, so that a
// developer can take a core or attach a debugger. Nothing else changes.
inline constexpr char kAllowDebuggingVariable[] = "MARVEX_ALLOW_DEBUGGING";

// The process holds the site password and the bot token in plain form: no core file is written
// and no other process of the user may attach to it (ptrace, /proc/<pid>/mem). On Windows the
// process's security lets the user's other programs end it but not read or write its memory or
// start a thread in it, and a crash ends it before error reporting or a postmortem debugger
// could take a dump.
// Called first thing in main, before any secret is read. Returns the log line for what could not be
// done or what was kept for debugging; empty when all is in place.
QString protectProcessMemory();

// The platform's own steps of protectProcessMemory, taken unless debugging is allowed: each one
// that failed, named with the system's reason.
QStringList closeProcessMemory();

// Whoever reads the program's output may go away at any time (a closed terminal, "| head");
// a write there then fails with EPIPE instead of ending the program.
void ignoreBrokenPipes();

}  // namespace marvex
