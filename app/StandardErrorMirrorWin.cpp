#include "app/StandardErrorMirror.h"

#include <QByteArray>

#include <io.h>
#include <windows.h>

namespace marvex {

StandardErrorMirror &StandardErrorMirror::instance()
{
    static StandardErrorMirror mirror(2);
    return mirror;
}

// A window program has no standard error unless its starter handed one over; then it is the
// handle behind descriptor 2. Windows has no non-blocking write on an anonymous pipe, so a
// reader that has stopped reading can hold a line up here.
bool StandardErrorMirror::writeWhole(const QByteArray &bytes) const
{
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd_));
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr)
        return false;
    DWORD written = 0;
    return ::WriteFile(handle, bytes.constData(), DWORD(bytes.size()), &written, nullptr)
           && written == DWORD(bytes.size());
}

}  // namespace marvex
