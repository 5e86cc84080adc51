#pragma once

#include <QObject>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace marvex {

// The one thread the program's requests run on, one job at a time, so the window's thread keeps
// painting while a server takes its time. A job owns whatever it works on (the HTTP client, the
// cookies, the monitoring state) until it ends; what it has to tell the window goes through
// toWindow, in order, and the window's thread sees all of it before run returns.
class NetworkThread {
public:
    NetworkThread();
    ~NetworkThread();  // waits for a job under way, which an abort of the requests cuts short
    NetworkThread(const NetworkThread &) = delete;
    NetworkThread &operator=(const NetworkThread &) = delete;

    // On the window's thread: runs job on the network thread and meanwhile keeps handling the
    // window thread's events, until the job has ended and everything it sent through toWindow
    // has been delivered. An error the job throws is thrown here. A run called from an event
    // handled meanwhile queues its job behind the one under way.
    void run(std::function<void()> job);
    bool busy() const { return runs_ > 0; }

    // From the job: calls work on the window's thread after whatever was sent before it. Called
    // on the window's thread itself (outside a job), it calls work at once.
    void toWindow(std::function<void()> work);

private:
    void serve();

    QObject windowSide_;  // lives on the window's thread: what toWindow posts to
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;  // job_ taken
    std::function<void()> job_;     // guarded by mutex_
    bool stopping_ = false;         // guarded by mutex_
    int runs_ = 0;                  // the window's thread only
    std::thread thread_;            // the window's thread only; started by the first run
};

}  // namespace marvex
