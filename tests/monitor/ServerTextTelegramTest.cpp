// The count that a page gives travels on to the Bot API: the message that goes out and the log
// line beside it carry it cut and on one line, whatever the page held. The Marvex server and the
// Bot API are scripted servers on real sockets, the latter over TLS.

#include "http/HttpSession.h"
#include "monitor/SiteMonitor.h"
#include "notify/Telegram.h"
#include "tests/support/FakeWindow.h"
#include "tests/support/ScriptedServer.h"
#include "tools/testca/TestCa.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>
#include <QTemporaryFile>

#include <cstdlib>
#include <string>

using namespace marvex;
using marvex::test::httpAnswer;
using marvex::test::ScriptedServer;

namespace {

const QString kToken = QStringLiteral("1234567890:AAF_s3cr3t-T0ken_abcdefghijklmnopqr");

std::string mailPage(const std::string &count)
{
    const std::string body =
        "<h1>Документы на исполнении</h1><a href=\"#\">Новые</a> <a href=\"#\" class=\"muted\">"
        + count + "</a><a href=\"#\">Не рассмотрено</a>";
    return httpAnswer("200 OK", {"Content-Type: text/html; charset=utf-8"}, body);
}

// The decoded value of the query key "text" of a recorded request line.
QString sentText(const std::string &requestLine)
{
    const std::string key = "&text=";
    const auto start = requestLine.find(key);
    const auto end = requestLine.rfind(' ');
    if (start == std::string::npos || end == std::string::npos || end < start) {
        return QStringLiteral("<no text key>");
    }
    const std::string value = requestLine.substr(start + key.size(), end - start - key.size());
    return QString::fromUtf8(QByteArray::fromPercentEncoding(QByteArray::fromStdString(value)));
}

TEST(ServerTextToTelegram, CountIsCutInTheBotApiRequestAndTheLog)
{
    // The client trusts only this CA: OpenSSL's default verify paths read SSL_CERT_FILE.
    const testca::TestCa ca;
    const testca::KeyPair leaf = ca.issue({"localhost"}, {"127.0.0.1"});
    QTemporaryFile caFile;
    ASSERT_TRUE(caFile.open());
    caFile.write(QByteArray::fromStdString(ca.caPem()));
    caFile.flush();
    qputenv("SSL_CERT_FILE", QFile::encodeName(caFile.fileName()));

    struct Case {
        const char *name;
        std::string count;
        QString shown;
        int value;
    };
    const Case cases[] = {
        {"a count of 1 and 20 MiB of Z", "1" + std::string(std::size_t{20} << 20, 'Z'),
         QStringLiteral("1") + QString(79, u'Z') + QStringLiteral("…"), 1},
        {"a count with line breaks", "3\r\n12:00:00 Связь с сайтом восстановлена.\n",
         QStringLiteral("3  12:00:00 Связь с сайтом восстановлена. "), 3},
    };
    for (const Case &c : cases) {
        ScriptedServer site;
        ScriptedServer api(ScriptedServer::Options{true, leaf.certPem, leaf.keyPem});
        site.enqueue(mailPage(c.count));
        api.enqueue(httpAnswer("200 OK", {"Content-Type: application/json"}, R"({"ok":true})"));
        HttpSession http;
        marvex::test::FakeWindow window;
        TelegramNotifier notifier(
            http, window, [] { return QStringLiteral("123"); },
            TelegramConfig{api.hostPort(), kToken, true});
        MonitorState state{1, 0, 0, 1200000, {}};
        QStringList fields;
        SiteMonitor monitor(state, http, fields, site.hostPort(),
                            SiteMonitorPorts{window, window, window, window, window, notifier});

        monitor.CheckMailClick();

        const QString message = QStringLiteral("новых писем: ") + c.shown;
        const auto sent = api.requests();
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_EQ(sentText(sent[0].requestLine()), message) << c.name;
        EXPECT_EQ(window.lines, (QStringList{QStringLiteral("Telegram: ") + message, message}))
            << c.name;
        EXPECT_EQ(state.LastMailCount, c.value) << c.name;
    }
}

}  // namespace
