// The longest stall of the window's thread (the longest time between two events it handled)
// during a check, against a site that answers and one that takes the request and never answers
// (the client's read limit, half a minute, ends it), and the time from a close during that
// hanging check to the end of the check. A probe timer asks for an event every millisecond; the
// figures are the longest gap between its ticks.
//
//   window_stall_bench [ticks]    (QT_QPA_PLATFORM=offscreen unless a display is wanted)
#include "app/TForm1.h"
#include "bench/SitePages.h"
#include "settings/PasswordProtector.h"
#include "tests/support/ScriptedServer.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

using namespace marvex;

namespace {

class QuietNotifier : public Notifier {
public:
    void SendTelegram(const QString &) override {}
};

class FixedKeyStore : public KeyStore {
public:
    KeyLookup find() override { return KeyLookup::found(QByteArray(32, 'k')); }
    KeyLookup findOrCreate() override { return find(); }
};

// The longest time between two ticks of a 1 ms timer while work runs, in milliseconds.
template <class Work>
double longestStallMs(Work work)
{
    QElapsedTimer clock;
    qint64 last = 0, longest = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    clock.start();
    probe.start();
    work();
    longest = std::max(longest, clock.nsecsElapsed() - last);
    return static_cast<double>(longest) / 1e6;
}

struct Window {
    QTemporaryDir dir;
    QuietNotifier notifier;
    FixedKeyStore keys;
    std::unique_ptr<TForm1> form;

    explicit Window(const QString &siteHost)
    {
        TForm1Options o;
        o.appDir = dir.path();
        o.environment = QProcessEnvironment();
        o.environment.insert(QStringLiteral("MARVEX_SITE_HOST"), siteHost);
        o.notifier = &notifier;
        o.keyStore = &keys;
        o.trayAvailable = [] { return true; };
        form = std::make_unique<TForm1>(o);
        form->Timer1.stop();
        form->timeBox1->setChecked(false);
        form->session().state().CheckPeriodMs = 600000;
    }
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const int ticks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;

    // A site that signs in and shows a mailbox page of 200 kB, each tick anew (a page that
    // does not parse sends the next tick to sign-in again).
    test::ScriptedServer::Options answering;
    answering.record = false;
    answering.standing = [](const std::string &request) {
        test::Reply reply;
        reply.bytes = request.rfind("POST", 0) == 0
                          ? bench::htmlAnswer("<html><body>Добро пожаловать</body></html>")
                          : bench::htmlAnswer(bench::mailboxPage(200 * 1024, 3));
        return reply;
    };
    test::ScriptedServer site(answering);
    std::vector<double> normal;
    {
        Window w(site.hostPort());
        for (int i = 0; i < ticks; ++i) {
            w.form->session().state().LoggedIn = 0;  // the whole check: sign-in and mailbox
            normal.push_back(longestStallMs([&] { w.form->Timer1Timer(); }));
        }
    }
    std::printf("window thread, longest stall during a normal check (sign-in + 200 kB page), "
                "%d checks: median %.1f ms, worst %.1f ms\n",
                ticks, median(normal), *std::max_element(normal.begin(), normal.end()));

    test::ScriptedServer hanging;
    test::Reply never;
    never.hang = true;
    hanging.enqueue(never);
    double hangStall = 0;
    QElapsedTimer hangTime;
    {
        Window w(hanging.hostPort());
        hangTime.start();
        hangStall = longestStallMs([&] { w.form->Timer1Timer(); });
    }
    std::printf("window thread, longest stall during a hanging check (ended by the read limit "
                "after %.1f s): %.1f ms\n",
                static_cast<double>(hangTime.elapsed()) / 1000.0, hangStall);

    test::ScriptedServer hangingAgain;
    hangingAgain.enqueue(never);
    double closeToEndMs = 0;
    {
        Window w(hangingAgain.hostPort());
        QElapsedTimer sinceClose;
        QTimer::singleShot(1000, w.form.get(), [&] {
            sinceClose.start();
            w.form->close();
        });
        w.form->Timer1Timer();
        closeToEndMs = static_cast<double>(sinceClose.nsecsElapsed()) / 1e6;
    }
    std::printf("close during a hanging check to the check's end: %.1f ms\n", closeToEndMs);
    return 0;
}
