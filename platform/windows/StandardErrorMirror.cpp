#include "platform/StandardErrorMirror.h"

#include <condition_variable>
#include <deque>
#include <thread>

#include <io.h>
#include <windows.h>

namespace marvex {

namespace {

// Room for a burst of lines (a start, a tick, Qt's warnings) while a slow reader catches up;
// past it, a reader that has stopped costs lines, not memory.
constexpr std::size_t kQueuedLines = 64;

}  // namespace

// Windows has no non-blocking write on an anonymous pipe, and a starter that handed one over
// may stop reading it: the lines are written by a thread of their own, which such a reader may
// hold up. The caller only queues. A line that finds the queue full is lost, and the count of
// those travels with the next line queued, so the note stands where they were.
struct StandardErrorMirror::Writer {
    struct Line {
        QByteArray bytes;
        long lostBefore;
    };

    void run(StandardErrorMirror &mirror)
    {
        std::unique_lock<std::mutex> lock(mirror.mutex_);
        for (;;) {
            wake.wait(lock, [this] { return stopping || !queue.empty(); });
            if (queue.empty()) {
                return;
            }
            const Line line = std::move(queue.front());
            queue.pop_front();
            writing = true;
            lock.unlock();
            mirror.skipped_ += line.lostBefore;
            mirror.writeLine(line.bytes);
            lock.lock();
            writing = false;
            if (queue.empty()) {
                drained.notify_all();
            }
        }
    }

    std::condition_variable wake;
    std::condition_variable drained;
    bool writing = false;
    std::deque<Line> queue;
    long lost = 0;  // since the last line queued
    bool stopping = false;
    std::thread thread;
};

StandardErrorMirror::StandardErrorMirror(int fd) : fd_(fd), writer_(std::make_unique<Writer>())
{
    writer_->thread = std::thread([this] { writer_->run(*this); });
}

StandardErrorMirror::~StandardErrorMirror()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        writer_->stopping = true;
    }
    writer_->wake.notify_one();
    writer_->thread.join();
}

// Never destroyed: at the program's end, a reader that has stopped would otherwise hold it up
// for the lines still queued. The process's end takes the writer with it.
StandardErrorMirror &StandardErrorMirror::instance()
{
    static StandardErrorMirror *mirror = new StandardErrorMirror(2);
    return *mirror;
}

bool StandardErrorMirror::flush(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return writer_->drained.wait_for(
        lock, limit, [this] { return writer_->queue.empty() && !writer_->writing; });
}

void StandardErrorMirror::pass(const QByteArray &bytes)
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (writer_->queue.size() >= kQueuedLines) {
            ++writer_->lost;
            return;
        }
        writer_->queue.push_back({bytes, writer_->lost});
        writer_->lost = 0;
    }
    writer_->wake.notify_one();
}

// A window program has no standard error unless its starter handed one over; then it is the
// handle behind descriptor 2. Only the writer thread comes here, and it may wait.
bool StandardErrorMirror::writeWhole(const QByteArray &bytes) const
{
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd_));
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
        return false;
    }
    DWORD written = 0;
    return ::WriteFile(handle, bytes.constData(), DWORD(bytes.size()), &written, nullptr)
           && written == DWORD(bytes.size());
}

}  // namespace marvex
