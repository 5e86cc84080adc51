#pragma once

#include "app/ErrorReport.h"

#include <QString>
#include <concepts>
#include <exception>
#include <utility>

namespace marvex {

// Runs one handler of a Qt event or signal and hands any error it raises to the error report,
// so that no exception crosses Qt's frames (Qt's libraries are built without unwind tables, and
// an exception leaving a slot is undefined behaviour there). The rest of the handler is skipped,
// as the report's box says; the application's notify() stays as the last net only.
template <typename Handler>
void runAtHandlerEdge(Handler &&handler)
{
    try {
        std::forward<Handler>(handler)();
    } catch (const std::exception &error) {
        reportErrorLater(error);
    }
}

// The handler as a slot for connect(): the same catch around each call. Only the arguments the
// handler takes are passed, so Qt's count of the slot's arguments sees the handler's own.
template <typename Handler>
auto atHandlerEdge(Handler handler)
{
    return [handler = std::move(handler)](
        auto &&...args) requires std::invocable<Handler &, decltype(args)...>
    {
        runAtHandlerEdge([&] { handler(std::forward<decltype(args)>(args)...); });
    };
}

}  // namespace marvex
