// marvex-sim: a stand-in for the Marvex document server on loopback, for the demo and the tests.
#include "tools/marvex-sim/SiteServer.h"
#include "tools/simkit/SimMain.h"
#include "tools/simkit/WireText.h"

#include <QCommandLineParser>

#include <cstdio>
#include <exception>

using namespace marvex::sim;

namespace {

// Port 0 asks the system for a free port; config starts from the SiteConfig defaults.
struct Options {
    SiteConfig config;
    std::uint16_t port = 0;
    std::uint16_t adminPort = 0;
};

// On false, error holds the reason and out may be partly filled, so the caller must not use it
// then.
bool parseOptions(int argc, char **argv, Options &out, QString &error)
{
    QCommandLineParser parser;
    // Both ports default to "0", so their values can be parsed whether or not the option was
    // given. The options from user to mode have no default, and isSet decides about them.
    const QCommandLineOption port(QStringLiteral("port"), {}, QStringLiteral("port"),
                                  QStringLiteral("0"));
    const QCommandLineOption adminPort(QStringLiteral("admin-port"), {}, QStringLiteral("port"),
                                       QStringLiteral("0"));
    const QCommandLineOption user(QStringLiteral("user"), {}, QStringLiteral("login"));
    const QCommandLineOption password(QStringLiteral("password"), {}, QStringLiteral("password"));
    const QCommandLineOption userId(QStringLiteral("user-id"), {}, QStringLiteral("id"));
    const QCommandLineOption count(QStringLiteral("count"), {}, QStringLiteral("n"));
    const QCommandLineOption mode(QStringLiteral("mode"), {}, QStringLiteral("up|refuse|500|hang"));
    const QCommandLineOption busy(QStringLiteral("busy"));
    parser.addOptions({port, adminPort, user, password, userId, count, mode, busy});
    if (!parseArguments(parser, argc, argv, error)) {
        return false;
    }
    const auto sitePort = portFromText(parser.value(port));
    const auto adminPortValue = portFromText(parser.value(adminPort));
    if (!sitePort || !adminPortValue) {
        error = QStringLiteral("bad port");
        return false;
    }
    out.port = *sitePort;
    out.adminPort = *adminPortValue;
    // The remaining settings take the admin page's rules, so both reject the same values.
    Params change;
    // The second member is the key SiteState::apply knows, which can differ from the option's
    // name: --user-id becomes "userid".
    const std::pair<const QCommandLineOption *, const char *> keys[] = {{&user, "user"},
                                                                        {&password, "password"},
                                                                        {&userId, "userid"},
                                                                        {&count, "count"},
                                                                        {&mode, "mode"}};
    for (const auto &[option, key] : keys) {
        // An option that was not given must be skipped, as its empty value would be refused as a
        // bad count or mode, or would blank the user name.
        if (parser.isSet(*option)) {
            change.emplace_back(key, parser.value(*option).toStdString());
        }
    }
    if (parser.isSet(busy)) {
        change.emplace_back("busy", "1");
    }
    // A temporary state serves as the validator: "--count 12x" fails here with "bad count". Its
    // configuration is copied out only after the whole change was accepted.
    SiteState check(out.config);
    if (const auto failure = check.apply(change); !failure.empty()) {
        error = QString::fromStdString(failure);
        return false;
    }
    out.config = check.config();
    return true;
}

}  // namespace

// Exits with 2 for a bad command line, 1 when setting up or running fails, and 0 after a stop by
// signal.
int main(int argc, char **argv)
{
    Options options;
    QString error;
    if (!parseOptions(argc, argv, options, error)) {
        std::fprintf(stderr,
                     "marvex-sim: %s\nusage: marvex-sim [--port N] [--admin-port N] [--user LOGIN] "
                     "[--password PASSWORD] [--user-id ID] [--count N] [--busy] "
                     "[--mode up|refuse|500|hang]\n",
                     qPrintable(error));
        return 2;
    }
    try {
        // The order of these three matters: the server refers to the state and its acceptors
        // belong to io, so it must be destroyed before both.
        boost::asio::io_context io;
        SiteState state(options.config);
        // Binds both ports at once, so the numbers printed below are real and a client connecting
        // early waits in the listen queue until start() accepts.
        SiteServer server(io, state, options.port, options.adminPort);
        runUntilSignal(io, [&] {
            printLine("listening 127.0.0.1:" + std::to_string(server.sitePort()));
            printLine("admin http://127.0.0.1:" + std::to_string(server.adminPort()) + "/admin");
            printLine(state.describe());
            server.start();
        });
    } catch (const std::exception &e) {
        // Exceptions thrown inside handlers leave through io.run() and arrive here too, as does a
        // port that could not be bound.
        std::fprintf(stderr, "marvex-sim: %s\n", e.what());
        return 1;
    }
    return 0;
}
