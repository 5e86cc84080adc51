// The CPU time a count change costs the running program: the program's window (TForm1 with its
// session, network thread, tray presenter and Telegram notifier, shown on the platform given,
// offscreen by default) against the Marvex and Telegram Bot API simulators, which run as
// processes of their own so that their work is not counted. Each round takes three ticks in
// turn, so that a shared machine's load falls on all alike:
//   change, Telegram     the count changes and the change is sent to Telegram (TLS, a new
//                        connection, as after any ten-minute period)
//   change, no Telegram  the count changes back; no chat id, so nothing is sent
//   no change            the count stays: the check alone
// The figure of each is the process's CPU time (getrusage: every thread, user and system) from
// the tick's start until the window has handled what the tick brought, its repaint included.
// The change's own cost is "change, no Telegram" less "no change"; the send's is "change,
// Telegram" less "change, no Telegram".
//
//   count_change_bench [rounds (30)] [tray]
// With "tray" the window starts hidden behind the tray icon, where it mostly is: nothing is
// painted.
#include "app/MarvexApplication.h"
#include "app/TForm1.h"
#include "settings/PasswordProtector.h"
#include "tests/tools/SimProcess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

using namespace marvex;
using namespace std::chrono_literals;

namespace {

constexpr char kToken[] = "987654321:bench-Bot_token";
constexpr char kChat[] = "100200300";

class FixedKeyStore : public KeyStore {
public:
    KeyLookup find() override { return KeyLookup::found(QByteArray(32, 'k')); }
    KeyLookup findOrCreate() override { return find(); }
};

double processCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval &t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Until the window has nothing left to do: the tick's events, log lines and repaint handled.
void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Simulators {
    QTemporaryDir dir;
    test::SimProcess site{QStringLiteral(MARVEX_SIM_PATH),
                          {QStringLiteral("--count"), QStringLiteral("3")}};
    std::uint16_t adminPort = site.portOfLine("admin ");
    test::SimProcess bot{QStringLiteral(TELEGRAM_SIM_PATH),
                         {QStringLiteral("--token"), QString::fromLatin1(kToken),
                          QStringLiteral("--ca-out"), dir.filePath(QStringLiteral("ca.pem")),
                          QStringLiteral("--chat"), QString::fromLatin1(kChat)}};

    // The admin page's one request, on a connection of its own (Beast stays out of the bench:
    // the tests' web client builds it with other settings than the program's HTTP client).
    void setCount(int count)
    {
        QTcpSocket admin;
        admin.connectToHost(QStringLiteral("127.0.0.1"), adminPort);
        const QByteArray request = "GET /admin/set?count=" + QByteArray::number(count)
                                   + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        QByteArray answer;
        if (admin.waitForConnected(5000) && admin.write(request) == request.size()) {
            while (admin.waitForReadyRead(5000)) {
                answer += admin.readAll();
            }
        }
        if (!answer.startsWith("HTTP/1.1 200") && !answer.startsWith("HTTP/1.0 200")) {
            throw std::runtime_error("the site simulator refused the count");
        }
    }
};

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    MarvexApplication app(argc, argv);  // the program's own, as its main makes it
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    const bool inTray = argc > 2 && std::string(argv[2]) == "tray";
    try {
        Simulators sims;
        qputenv("SSL_CERT_FILE", sims.dir.filePath(QStringLiteral("ca.pem")).toLocal8Bit());
        QTemporaryDir appDir;
        FixedKeyStore keys;
        TForm1Options o;
        o.appDir = appDir.path();
        o.environment = QProcessEnvironment();
        o.environment.insert(QStringLiteral("MARVEX_SITE_HOST"),
                             QStringLiteral("127.0.0.1:%1").arg(sims.site.port()));
        o.environment.insert(QStringLiteral("MARVEX_TELEGRAM_API_HOST"),
                             QStringLiteral("127.0.0.1:%1").arg(sims.bot.port()));
        o.environment.insert(QStringLiteral("MARVEX_TELEGRAM_BOT_TOKEN"), QString::fromLatin1(kToken));
        o.keyStore = &keys;
        o.trayAvailable = [] { return true; };
        o.firstTick = std::chrono::hours(1);  // the ticks are the bench's
        // Chat id, login, password (plain, as an older file holds it), period "10", and working
        // hours off: every tick checks.
        QFile options(appDir.filePath(QStringLiteral("options.ini")));
        if (!options.open(QIODevice::WriteOnly)
            || options.write(QByteArray(kChat) + "\r\ndemo\r\ndemo\r\n0\r\n0\r\n0\r\n") < 0) {
            throw std::runtime_error("cannot write options.ini");
        }
        options.close();
        TForm1 form(o);
        if (inTray) {
            form.startInTray();
        } else {
            form.show();
        }
        // The start-up message goes once the first frame is out.
        QElapsedTimer started;
        started.start();
        for (std::string sent; sent.empty(); sent = sims.bot.takeLine("text=", 10ms)) {
            settle();
            if (started.hasExpired(30000)) {
                throw std::runtime_error("the start-up message did not reach Telegram");
            }
        }
        // The sign-in and the first count are not measured.
        form.Timer1Timer();
        settle();
        if (form.session().state().LastMailCount != 3) {
            throw std::runtime_error("the first tick did not reach the count");
        }

        struct Tick {
            const char *name;
            int count;
            bool telegram;
            std::vector<double> cpu;
        };
        Tick ticks[] = {{"change, Telegram", 5, true, {}},
                        {"change, no Telegram", 3, false, {}},
                        {"no change", 3, false, {}}};
        for (int round = 0; round < rounds; ++round) {
            for (Tick &tick : ticks) {
                sims.setCount(tick.count);
                form.Edit1->setText(tick.telegram ? QString::fromLatin1(kChat) : QString());
                settle();
                const double before = processCpuMs();
                form.Timer1Timer();
                settle();
                tick.cpu.push_back(processCpuMs() - before);
                if (form.session().state().LastMailCount != tick.count) {
                    throw std::runtime_error(std::string(tick.name) + ": the count was not taken");
                }
                if (tick.telegram
                    && sims.bot.takeLine("text=новых писем: " + std::to_string(tick.count))
                           .empty()) {
                    throw std::runtime_error("the change did not reach Telegram");
                }
            }
        }
        std::printf("program CPU a tick, window %s, medians of %d rounds of three ticks\n",
                    inTray ? "in the tray" : "shown", rounds);
        for (const Tick &tick : ticks) {
            std::printf("  %-28s %8.3f ms\n", tick.name, median(tick.cpu));
        }
        std::vector<double> change, send;
        for (int round = 0; round < rounds; ++round) {
            change.push_back(ticks[1].cpu[round] - ticks[2].cpu[round]);
            send.push_back(ticks[0].cpu[round] - ticks[1].cpu[round]);
        }
        std::printf("  %-28s %8.3f ms\n", "the change beyond the send", median(change));
        std::printf("  %-28s %8.3f ms\n", "the Telegram send", median(send));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "count_change_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
