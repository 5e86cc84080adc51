// telegram-sim: a stand-in for the Telegram Bot API over HTTPS on loopback, with a certificate
// from a CA made at start, for the demo and the tests.
#include "tools/telegram-sim/BotServer.h"
#include "tools/simkit/SimMain.h"
#include "tools/simkit/WireText.h"
#include "tools/testca/TestCa.h"

#include <QCommandLineParser>
#include <QSaveFile>

#include <boost/asio/ssl/context.hpp>
#include <openssl/ssl.h>

#include <cstdio>
#include <exception>
#include <stdexcept>

using namespace marvex::sim;
namespace ssl = boost::asio::ssl;

namespace {

struct Options {
    std::uint16_t port = 0;
    std::string token;
    std::set<std::string, std::less<>> chats;
    QString caOut;
};

// Fills out only after all checks have passed; on false, error holds the text that main prints
// above the usage line.
bool parseOptions(int argc, char **argv, Options &out, QString &error)
{
    QCommandLineParser parser;
    const QCommandLineOption port(QStringLiteral("port"), {}, QStringLiteral("port"),
                                  QStringLiteral("0"));
    const QCommandLineOption token(QStringLiteral("token"), {}, QStringLiteral("token"));
    const QCommandLineOption chat(QStringLiteral("chat"), {}, QStringLiteral("id"));
    const QCommandLineOption caOut(QStringLiteral("ca-out"), {}, QStringLiteral("path"));
    parser.addOptions({port, token, chat, caOut});
    if (!parseArguments(parser, argc, argv, error)) {
        return false;
    }
    // Without --port the parser yields its default "0", which passes as a port and later makes the
    // system pick a free one.
    const auto portValue = portFromText(parser.value(port));
    if (!portValue || parser.value(token).isEmpty() || parser.value(caOut).isEmpty()) {
        error = QStringLiteral("--token and --ca-out are required, --port must be a port number");
        return false;
    }
    out.port = *portValue;
    out.token = parser.value(token).toStdString();
    // --chat may be repeated; the set drops duplicates, and with no --chat it stays empty.
    for (const auto &id : parser.values(chat)) {
        out.chats.insert(id.toStdString());
    }
    out.caOut = parser.value(caOut);
    return true;
}

// Whole or not at all, so that a client never reads half a certificate.
void writeCa(const QString &path, const std::string &pem)
{
    // QSaveFile writes to a temporary file and renames it over path in commit(), so a short write
    // or a failed commit leaves any earlier file at path untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)
        || file.write(pem.data(), static_cast<qint64>(pem.size()))
               != static_cast<qint64>(pem.size())
        || !file.commit()) {
        throw std::runtime_error("cannot write " + path.toStdString() + ": "
                                 + file.errorString().toStdString());
    }
}

// Must run before the first handshake, since each connection takes its settings from this context.
// The key has to belong to the certificate loaded just before it.
void setUpTls(ssl::context &tls, const marvex::testca::KeyPair &leaf)
{
    tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2
                    | ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    // Sets TLS 1.2 as the floor in OpenSSL itself, in addition to the per-version options above; a
    // failure stops the start instead of serving with other limits.
    if (SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION) != 1) {
        throw std::runtime_error("cannot set the TLS version");
    }
    tls.use_certificate_chain(boost::asio::buffer(leaf.certPem));
    tls.use_private_key(boost::asio::buffer(leaf.keyPem), ssl::context::pem);
}

}  // namespace

int main(int argc, char **argv)
{
    Options options;
    QString error;
    if (!parseOptions(argc, argv, options, error)) {
        std::fprintf(stderr,
                     "telegram-sim: %s\nusage: telegram-sim --token TOKEN --ca-out PATH [--port N] "
                     "[--chat ID]...\n",
                     qPrintable(error));
        // Exit code 2 means a bad command line, 1 a failure while setting up or running.
        return 2;
    }
    try {
        const marvex::testca::TestCa ca("Telegram Simulator CA");
        ssl::context tls(ssl::context::tls_server);
        setUpTls(tls, ca.issue({"localhost"}, {"127.0.0.1"}));
        // Written before the listening line is printed, so whoever waits for that line finds the
        // CA file of this run in place.
        writeCa(options.caOut, ca.caPem());

        // Declaration order matters: the server refers to io, tls and api, and being declared last
        // it is destroyed first.
        boost::asio::io_context io;
        BotApi api(options.token, options.chats);
        BotServer server(io, tls, options.port, api);
        runUntilSignal(io, [&] {
            // The constructor has already bound and is listening, so the printed port is the real
            // one, and a client that connects before start() waits in the system's backlog.
            printLine("listening 127.0.0.1:" + std::to_string(server.port()));
            server.start();
        });
    } catch (const std::exception &e) {
        std::fprintf(stderr, "telegram-sim: %s\n", e.what());
        return 1;
    }
    return 0;
}
