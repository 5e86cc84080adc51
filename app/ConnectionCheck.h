#pragma once

#include <QString>
#include <atomic>
#include <memory>
#include <thread>

namespace marvex {

// The outcomes of "Проверить", in words for the connection dialog. Each makes one GET through a
// client of its own, so the monitor's session and cookies stay as they are; neither text ever
// holds the bot token.

// cancel, when given and set, ends the check's request at once.

// The Marvex server answers with its login form: a GET of its login page, no sign-in. A 404 or
// a page without the form is said to be probably no Marvex server.
QString checkMarvexServer(const QString &siteHost, const std::atomic<bool> *cancel = nullptr);

// The Bot API knows the token: its getMe method, and the bot's @name on success.
QString checkTelegramBot(const QString &apiHost, const QString &token,
                         const std::atomic<bool> *cancel = nullptr);

// Both checks on a thread of their own, so the dialog and the window keep painting meanwhile.
// Cancelling lets the dialog go on at once and ends the thread's request; the destructor
// waits the fraction of a second that the thread then needs to end.
class ConnectionCheckRun {
public:
    ConnectionCheckRun(QString siteHost, QString apiHost, QString token);
    ~ConnectionCheckRun();  // cancels
    ConnectionCheckRun(const ConnectionCheckRun &) = delete;
    ConnectionCheckRun &operator=(const ConnectionCheckRun &) = delete;

    // On the window's thread: handles its events until both checks have answered or cancel has
    // been called (from one of those events); true when they answered.
    bool wait();
    void cancel();
    QString siteOutcome() const;
    QString botOutcome() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

// True while a check started by a ConnectionCheckRun has not ended, cancelled or not.
bool connectionChecksRunning();
// The program ends: checks still running give way at once; waits for them up to a second.
void endConnectionChecks();

}  // namespace marvex
