#pragma once

// In the AddressSanitizer build, the leak check runs when main ends instead of at the process's
// exit. Qt ends its D-Bus thread among the exit handlers, and QtCore, among its own, deletes the
// key whose destructor frees a thread's data: a D-Bus thread that has not quite ended by then
// never frees its data, and the check at exit, which comes after, reports it as leaked (152
// bytes, now and then on a loaded machine). When main ends the thread still runs and owns it.
// What the check finds ends the process, as it would at exit; it then runs no second time.
// Without the sanitizer it is nothing.
#if defined(__SANITIZE_ADDRESS__)
#define MARVEX_LEAK_CHECK_AT_MAIN_END 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MARVEX_LEAK_CHECK_AT_MAIN_END 1
#endif
#endif

#ifdef MARVEX_LEAK_CHECK_AT_MAIN_END
#include <sanitizer/lsan_interface.h>
#endif

namespace marvex {

// The first object of main, so that it goes after every other one of main's.
struct LeakCheckAtMainEnd {
    LeakCheckAtMainEnd() = default;
    LeakCheckAtMainEnd(const LeakCheckAtMainEnd &) = delete;
    LeakCheckAtMainEnd &operator=(const LeakCheckAtMainEnd &) = delete;
    ~LeakCheckAtMainEnd()
    {
#ifdef MARVEX_LEAK_CHECK_AT_MAIN_END
        __lsan_do_leak_check();
#endif
    }
};

}  // namespace marvex
