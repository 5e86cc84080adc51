#pragma once

#include <functional>

class QWidget;

namespace marvex {

// Calls done once the window's first frame has been painted and handed to the screen: after
// the event that exposed the window has been handled, which paints it. Nothing is called when
// the window goes before that; a window hidden again before it waits for its next frame. For a
// window not shown at the time of the call, done comes from the event loop without a frame.
void afterFirstFrame(QWidget &window, std::function<void()> done);

}  // namespace marvex
