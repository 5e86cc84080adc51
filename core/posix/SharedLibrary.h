#pragma once

#include <QByteArray>

#include <dlfcn.h>

namespace marvex {

// A system library opened at its first use instead of at start, so that a start that needs none
// of it maps none of it. It stays loaded for the rest of the run: what it handed out (functions,
// the data they made) is kept as long.
class SharedLibrary {
public:
    explicit SharedLibrary(const char *path) : handle_(::dlopen(path, RTLD_NOW | RTLD_LOCAL))
    {
        if (!handle_) {
            const char *reason = ::dlerror();
            error_ = reason ? reason : "not loaded";
        }
    }

    bool isOpen() const { return handle_ != nullptr; }
    // The loader's reason when the library could not be opened.
    const QByteArray &error() const { return error_; }

    // Points function at the library's symbol name, or at nothing; the first name found missing
    // is kept for the caller's message.
    template <typename Function>
    void bind(Function *&function, const char *name)
    {
        function = reinterpret_cast<Function *>(::dlsym(handle_, name));
        if (!function && !firstMissing_) {
            firstMissing_ = name;
        }
    }
    const char *firstMissing() const { return firstMissing_; }

private:
    void *handle_;
    QByteArray error_;
    const char *firstMissing_ = nullptr;
};

}  // namespace marvex
