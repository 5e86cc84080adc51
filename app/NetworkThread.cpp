#include "app/NetworkThread.h"

#include <QCoreApplication>
#include <QThread>
#include <utility>

namespace marvex {

NetworkThread::NetworkThread() = default;

NetworkThread::~NetworkThread()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void NetworkThread::run(std::function<void()> job)
{
    // Started by the first job, which comes after the window's first frame.
    if (!thread_.joinable()) {
        thread_ = std::thread([this] { serve(); });
    }
    ++runs_;
    bool done = false;
    std::exception_ptr error;
    {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return !job_; });
        job_ = [this, job = std::move(job), &done, &error] {
            try {
                job();
            } catch (...) {
                error = std::current_exception();
            }
            // Posted after everything the job sent, so it is delivered after all of it; the
            // error is handed over by the same event.
            toWindow([&done] { done = true; });
        };
    }
    wake_.notify_one();
    // Not a QEventLoop: QCoreApplication::quit ends every running loop, and this wait must last
    // until the job has let go of what it works on.
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    --runs_;
    if (error) {
        std::rethrow_exception(error);
    }
}

void NetworkThread::toWindow(std::function<void()> work)
{
    if (QThread::currentThread() == windowSide_.thread()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(&windowSide_, std::move(work), Qt::QueuedConnection);
}

void NetworkThread::serve()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || job_; });
            if (!job_) {
                return;
            }
            job = std::exchange(job_, nullptr);
        }
        idle_.notify_one();
        job();
    }
}

}  // namespace marvex
