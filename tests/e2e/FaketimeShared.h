#pragma once

#include <QString>

#include <string>

namespace marvex::test {

// The semaphore and shared memory through which the processes under libfaketime find each
// other (its FAKETIME_SHARED variable), owned by one run from its start to its end.
//
// Left to itself, the first preloaded process makes them, named by its own pid, and removes
// them when it exits; so does every copy of it that fork makes, and a shell's subshell that
// ends takes them away from the shell's later children. Those children then make their own,
// and a process that is killed, or that became another program through exec, never removes
// what it made. A later process that is given such a pid ends at once ("sem_open failed and
// recreation attempts failed"): a run that starts many processes, as one under Wine does,
// meets one of them sooner or later. Handed a pair that no process of the run owns, no process
// makes, removes or leaves any.
class FaketimeShared {
public:
    FaketimeShared();  // throws std::runtime_error when they cannot be made
    ~FaketimeShared();
    FaketimeShared(const FaketimeShared &) = delete;
    FaketimeShared &operator=(const FaketimeShared &) = delete;

    // The value for FAKETIME_SHARED: "<semaphore name> <shared memory name>".
    QString variable() const;

private:
    std::string semaphore_;
    std::string memory_;
};

}  // namespace marvex::test
