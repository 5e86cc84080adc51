// The system's words for a failed connection under a Russian Windows, whose ANSI code page is
// 1251: the text must reach the user as the Cyrillic that Windows wrote, not as its 1251 bytes
// read for UTF-8, in the error and in the connection dialog alike. CTest runs this in a Russian
// locale (see CMakeLists.txt).
#include "app/ConnectionSettingsDialog.h"
#include "http/HttpSession.h"

#include <winsock2.h>
#include <windows.h>

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>

namespace marvex {
namespace {

// The description as Windows gives it in UTF-16, the form that needs no code page, without the
// line break and the full stop that end it.
QString wideSystemText(DWORD code)
{
    wchar_t *buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    QString text = QString::fromWCharArray(buffer, static_cast<int>(length)).trimmed();
    ::LocalFree(buffer);
    if (text.endsWith(u'.')) {
        text.chop(1);
    }
    return text;
}

// A loopback port that nothing listens on: bound, then closed.
int closedPort()
{
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET probe = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    ::bind(probe, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::getsockname(probe, reinterpret_cast<sockaddr *>(&address), &length);
    ::closesocket(probe);
    ::WSACleanup();
    return ntohs(address.sin_port);
}

TEST(ErrorText, ARefusedConnectionIsDescribedInTheSystemsOwnCyrillic)
{
    ASSERT_EQ(::GetACP(), 1251u) << "the test's locale is not Russian";
    const QString expected = wideSystemText(WSAECONNREFUSED);
    ASSERT_TRUE(std::any_of(expected.begin(), expected.end(),
                            [](QChar c) { return c >= u'\u0410' && c <= u'\u044F'; }))
        << "no Russian text for WSAECONNREFUSED: " << expected.toStdString();

    HttpSession http;
    try {
        http.Get(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort()));
        FAIL() << "the request did not fail";
    } catch (const TransportError &error) {
        EXPECT_EQ(error.cause(), TransportCause::Refused) << error.message().toStdString();
        EXPECT_EQ(error.systemText().toStdString(), expected.toStdString());
        EXPECT_FALSE(error.message().contains(QChar::ReplacementCharacter));
        EXPECT_EQ(transportFailureText(error).toStdString(),
                  (QStringLiteral("в соединении отказано, на этом порту никто не принимает "
                                  "соединений (")
                   + expected + QLatin1Char(')'))
                      .toStdString());
    }
}

// What "Проверить" shows for a refused connection: the Russian cause and Windows' own words.
TEST(ErrorText, TheDialogShowsARefusalInTheSystemsCyrillic)
{
    ASSERT_EQ(::GetACP(), 1251u) << "the test's locale is not Russian";
    QTemporaryDir dir;
    ConnectionSettingsDialog dialog(dir.path(), QProcessEnvironment());
    dialog.siteHostEdit->setText(QStringLiteral("127.0.0.1:%1").arg(closedPort()));
    dialog.show();
    dialog.checkButton->click();
    EXPECT_EQ(dialog.siteOutcome->text().toStdString(),
              (QStringLiteral("Сервер Marvex: в соединении отказано, на этом порту никто не "
                              "принимает соединений (")
               + wideSystemText(WSAECONNREFUSED) + QStringLiteral(")."))
                  .toStdString());
    QApplication::processEvents();  // the window system's answer to the dialog's growth
    for (const QLabel *label : {dialog.siteOutcome, dialog.botOutcome}) {
        EXPECT_GE(label->height(), label->heightForWidth(label->width()))
            << label->text().toStdString() << " dialog " << dialog.height() << " min "
            << dialog.minimumHeight() << " hint " << dialog.layout()->totalHeightForWidth(dialog.width());
    }
    const QString shots = qEnvironmentVariable("MARVEX_SHOTS_DIR");
    if (!shots.isEmpty()) {
        dialog.grab().save(shots + QStringLiteral("/wine-check-refused.png"));
    }
}

}  // namespace
}  // namespace marvex

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
