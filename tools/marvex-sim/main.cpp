// marvex-sim: a stand-in for the Marvex document server on loopback, for the demo and the tests.
#include "tools/marvex-sim/SiteServer.h"

#include <QCommandLineParser>
#include <QStringList>

#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <cstdio>
#include <exception>

using namespace marvex::sim;

namespace {

struct Options {
    SiteConfig config;
    std::uint16_t port = 0;
    std::uint16_t adminPort = 0;
};

std::uint16_t PortValue(const QString &text, bool &ok)
{
    const uint value = text.toUInt(&ok);
    ok = ok && value <= 65535;
    return static_cast<std::uint16_t>(value);
}

bool ParseOptions(int argc, char **argv, Options &out, QString &error)
{
    QCommandLineParser parser;
    const QCommandLineOption port(QStringLiteral("port"), {}, QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption adminPort(QStringLiteral("admin-port"), {}, QStringLiteral("port"),
                                       QStringLiteral("0"));
    const QCommandLineOption user(QStringLiteral("user"), {}, QStringLiteral("login"));
    const QCommandLineOption password(QStringLiteral("password"), {}, QStringLiteral("password"));
    const QCommandLineOption userId(QStringLiteral("user-id"), {}, QStringLiteral("id"));
    const QCommandLineOption count(QStringLiteral("count"), {}, QStringLiteral("n"));
    const QCommandLineOption mode(QStringLiteral("mode"), {}, QStringLiteral("up|refuse|500|hang"));
    const QCommandLineOption busy(QStringLiteral("busy"));
    parser.addOptions({port, adminPort, user, password, userId, count, mode, busy});

    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    if (!parser.parse(args) || !parser.positionalArguments().isEmpty()) {
        error = parser.errorText().isEmpty() ? QStringLiteral("unexpected argument") : parser.errorText();
        return false;
    }
    bool ok = false;
    out.port = PortValue(parser.value(port), ok);
    if (ok)
        out.adminPort = PortValue(parser.value(adminPort), ok);
    if (!ok) {
        error = QStringLiteral("bad port");
        return false;
    }
    // The remaining settings take the admin page's rules, so both reject the same values.
    Params change;
    const std::pair<const QCommandLineOption *, const char *> keys[] = {
        {&user, "user"}, {&password, "password"}, {&userId, "userid"}, {&count, "count"}, {&mode, "mode"}};
    for (const auto &[option, key] : keys)
        if (parser.isSet(*option))
            change.emplace_back(key, parser.value(*option).toStdString());
    if (parser.isSet(busy))
        change.emplace_back("busy", "1");
    SiteState check(out.config);
    if (const auto failure = check.apply(change); !failure.empty()) {
        error = QString::fromStdString(failure);
        return false;
    }
    out.config = check.config();
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    Options options;
    QString error;
    if (!ParseOptions(argc, argv, options, error)) {
        std::fprintf(stderr,
                     "marvex-sim: %s\nusage: marvex-sim [--port N] [--admin-port N] [--user LOGIN] "
                     "[--password PASSWORD] [--user-id ID] [--count N] [--busy] "
                     "[--mode up|refuse|500|hang]\n",
                     qPrintable(error));
        return 2;
    }
    try {
        boost::asio::io_context io;
        SiteState state(options.config);
        SiteServer server(io, state, options.port, options.adminPort);
        boost::asio::signal_set stopSignals(io, SIGINT, SIGTERM);
        stopSignals.async_wait([&io](const boost::system::error_code &, int) { io.stop(); });
        PrintLine("listening 127.0.0.1:" + std::to_string(server.sitePort()));
        PrintLine("admin http://127.0.0.1:" + std::to_string(server.adminPort()) + "/admin");
        PrintLine(state.describe());
        server.start();
        io.run();
        PrintLine("stopped");
    } catch (const std::exception &e) {
        std::fprintf(stderr, "marvex-sim: %s\n", e.what());
        return 1;
    }
    return 0;
}
