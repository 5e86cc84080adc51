#include "monitor/SiteMonitor.h"

#include "http/CharsetDecoding.h"
#include "http/CookieStore.h"
#include "http/HttpSession.h"
#include "monitor/PageCut.h"
#include "core/TextOps.h"
#include "http/Url.h"

#include <QScopeGuard>

#include <optional>
#include <utility>

namespace marvex {

namespace {

const QString kNoConnection = QStringLiteral("Нет связи с сайтом.");
const QString kBusySession = QStringLiteral("сессия занята");
const QString kReleasePath = QStringLiteral("/marvex/CoreHost/Auth/Terminate");
const QString kUnsafeToken = QStringLiteral(
    "RequestVerificationToken содержит недопустимые символы: сессия не разблокирована");

bool outsideWorkingHours(int hour) { return hour < 8 || hour > 17; }

// Milliseconds to whole minutes, a half going to the even neighbour.
int minutesRoundedHalfEven(int ms)
{
    int minutes = ms / 60000;
    const int rest = ms % 60000;
    if (rest * 2 > 60000 || (rest * 2 == 60000 && minutes % 2 != 0)) {
        ++minutes;
    }
    return minutes;
}

// The release's own requests end the tick with their error; the error box shows its text, which
// for a rejected answer is the server's status line, so it goes out as any server text does.
// The cause names the request and the kind of failure, so that a status line that changes from
// tick to tick still makes one box.
template <class Request>
QString releaseRequest(const QString &step, Request request)
{
    try {
        return request();
    } catch (const ProtocolError &e) {
        ProtocolError shown(e.ErrorCode(), shownServerText(e.message()), e.body());
        shown.setCause(step + QStringLiteral(": protocol error"));
        throw shown;
    } catch (const TransportError &e) {
        TransportError shown(shownServerText(e.message()));
        shown.setCause(step + QStringLiteral(": transport error"));
        throw shown;
    }
}

}  // namespace

SiteMonitor::SiteMonitor(MonitorState &state, HttpSession &http, QStringList &formFields,
                         QString siteHost, SiteMonitorPorts ports, MonitoringProblem reported)
    : state_(state), Http(http), FormFields(formFields), siteHost_(std::move(siteHost)),
      ports_(ports), reported_(reported)
{
}

MonitoringProblem SiteMonitor::problem() const
{
    if (!siteConfigured()) {
        return MonitoringProblem::NoServer;
    }
    if (state_.LoggedIn == 0 && signInRefused_) {
        return MonitoringProblem::WrongLogin;
    }
    if (state_.FailCount >= 2) {
        return MonitoringProblem::NoConnection;
    }
    return MonitoringProblem::None;
}

void SiteMonitor::reportProblem()
{
    const MonitoringProblem now = problem();
    if (now != reported_) {
        reported_ = now;
        ports_.events.problemChanged(now);
    }
}

QString siteUrlFor(const QString &siteHost, const QString &path)
{
    const bool https = siteHost.startsWith(QStringLiteral("https://"));
    return (https ? QString() : QStringLiteral("http://")) + siteHost + path;
}

QString SiteMonitor::siteUrl(const QString &path) const { return siteUrlFor(siteHost_, path); }

void SiteMonitor::Timer1Timer()
{
    setTimerInterval(state_.CheckPeriodMs);
    reportProblem();  // a monitor without a server never gets further
    const int hour = ports_.clock.currentTime().hour();
    if (ports_.controls.workingHoursControl() && outsideWorkingHours(hour)) {
        if (ports_.controls.verboseLogging()) {
            ports_.log.Log(QStringLiteral("откл. т.к. время <8 or >17 часов"));
        }
        return;
    }
    checkSite();
    logNextCheck();
}

// Restarting the timer here would push the next timed tick a whole period away from this
// check, and a line "след проверка через" would name the period rather than the time left.
void SiteMonitor::checkOnRequest()
{
    timerKept_ = true;
    const auto release = qScopeGuard([this] { timerKept_ = false; });
    reportProblem();
    if (!siteConfigured()) {
        ports_.log.Log(QStringLiteral("Проверка по запросу пользователя не выполнена: не задан "
                                      "сервер Marvex (меню «Параметры», пункт «Подключение...»)."));
        return;
    }
    const int hour = ports_.clock.currentTime().hour();
    ports_.log.Log(ports_.controls.workingHoursControl() && outsideWorkingHours(hour)
                       ? QStringLiteral("Проверка по запросу пользователя, вне времени "
                                        "мониторинга (с 8.00 до 18.00)")
                       : QStringLiteral("Проверка по запросу пользователя"));
    checkSite();
    // A count the user has seen already is not logged again by the check itself; the user who
    // asked still learns that the site answered. A failure has said so in its own lines.
    if (state_.LoggedIn == 1 && state_.FailCount == 0) {
        ports_.log.Log(state_.LastMailCount > 0
                           ? QStringLiteral("Проверка завершена: ") + kNewMailText
                                 + QString::number(state_.LastMailCount)
                           : QStringLiteral("Проверка завершена: новых писем нет"));
    }
}

void SiteMonitor::checkSite()
{
    if (!siteConfigured()) {
        return;
    }
    if (state_.LoggedIn == 1) {
        CheckMailClick();
    }
    // Read again: a page that did not parse sends this same tick to sign-in.
    if (state_.LoggedIn == 0) {
        Connect1Click();
    }
}

void SiteMonitor::setTimerInterval(int ms)
{
    if (!timerKept_) {
        ports_.timer.setInterval(ms);
    }
}

void SiteMonitor::logNextCheck()
{
    if (!ports_.controls.verboseLogging()) {
        return;
    }
    const int minutes = minutesRoundedHalfEven(ports_.timer.interval());
    ports_.log.Log(QStringLiteral("след проверка через ") + QString::number(minutes)
                   + QStringLiteral(" мин"));
}

// Shared by the mailbox fetch and the login POST: both count towards the one outage warning.
void SiteMonitor::countConnectionFailure()
{
    ++state_.FailCount;
    if (state_.FailCount == 2) {
        ports_.notifier.SendTelegram(kNoConnection);
        ports_.events.siteLost();
    }
    if (state_.FailCount > 5) {
        state_.FailCount = 5;
    }
    reportProblem();
}

void SiteMonitor::CheckMailClick()
{
    // A view of state.PageText, which stays as it is meanwhile.
    const std::optional<QStringView> count = fetchMailCount();
    if (!count) {
        return;
    }
    if (findText(*count, u"ошибка") >= 0) {
        state_.LoggedIn = 0;
        reportProblem();
        return;
    }
    acceptParsedPage();
    actOnCount(*count);
}

// The count is cut from the page's bytes, which are decoded only as far as the cut reads them;
// state.PageText ends as cutting the whole decoded page would leave it.
std::optional<QStringView> SiteMonitor::fetchMailCount()
{
    RawAnswer page;
    try {
        page = Http.getRaw(siteUrl(kMailboxPath));
    } catch (const Error &) {
        countConnectionFailure();
        ports_.log.Log(kNoConnection);
        return std::nullopt;
    }
    return cutMailCount(BodyText(page.body, page.contentType), state_.PageText);
}

void SiteMonitor::acceptParsedPage()
{
    state_.LoggedIn = 1;
    const bool back = state_.FailCount > 1;
    if (back) {
        ports_.notifier.SendTelegram(QStringLiteral("Связь с сайтом восстановлена."));
    }
    state_.FailCount = 0;
    setTimerInterval(state_.CheckPeriodMs);
    if (back) {
        ports_.events.siteBack();
    }
    reportProblem();
}

void SiteMonitor::actOnCount(QStringView count)
{
    const int previous = state_.LastMailCount;
    if (count == kNoMailText) {
        state_.LastMailCount = 0;
        ports_.events.countChanged({previous, 0, kNoMailText});
        ports_.log.Log(kNoMailText);
        return;
    }
    const int value = lenientToInt(count);
    state_.LastMailCount = value;
    if (value > 0 && value != previous) {
        const QString text = kNewMailText + shownServerText(count);
        ports_.notifier.SendTelegram(text);
        ports_.log.Log(text);
        ports_.events.countChanged({previous, value, text});
    } else if (value != previous) {
        ports_.events.countChanged({previous, value, QString()});
    }
}

QString SiteMonitor::AuthorizeToSite()
{
    signInRefused_ = false;
    FormFields.clear();
    FormFields << QStringLiteral("UserName=") + ports_.controls.login()
               << QStringLiteral("Password=") + ports_.controls.password()
               << QStringLiteral("ReturnUrl=") << QStringLiteral("ErrorMessage=");
    const QString loginUrl = siteUrl(kLoginPagePath + QStringLiteral("?handler=SignIn"));
    try {
        state_.PageText = Http.Post(loginUrl, FormFields);
    } catch (const Error &e) {
        return QStringLiteral("error: ") + shownServerText(e.message());
    }
    ports_.log.Log(QStringLiteral("соединение с сайтом ") + siteUrl(QStringLiteral("/marvex ...")));
    const int code = Http.ResponseCode();
    if (code != 200) {
        return QStringLiteral("ошибка авторизации. Код: ") + QString::number(code);
    }
    ports_.log.Log(QStringLiteral("сайт доступен"));
    if (state_.PageText.contains(QStringLiteral("Login?error=Operation"))) {
        return kBusySession;
    }
    if (state_.PageText.contains(kLoginFormMarker)) {
        signInRefused_ = true;
        return kWrongLoginText;
    }
    return QStringLiteral("успешная авторизация");
}

void SiteMonitor::Connect1Click()
{
    const QString result = AuthorizeToSite();
    ports_.log.Log(result);
    if (signInRefused_) {
        ports_.events.signInRefused();
        reportProblem();
    }
    if (result.contains(QStringLiteral("error"))) {
        ports_.log.Log(QStringLiteral("нет связи с сайтом ") + siteHost_);
        countConnectionFailure();
        return;
    }
    if (result.contains(QStringLiteral("ошибка"))) {
        return;
    }
    if (result != kBusySession) {
        CheckMailClick();
        return;
    }
    releaseBusySession();
}

// Errors of these requests and of the cookie lookup are left to the caller's error report.
void SiteMonitor::releaseBusySession()
{
    state_.PageText = releaseRequest(QStringLiteral("release GET"),
                                     [&] { return Http.Get(siteUrl(kReleasePath)); });
    if (ports_.controls.verboseLogging()) {
        ports_.log.Log(QStringLiteral("разблокировать сессию"));
    }
    ReleaseFields fields;
    switch (cutReleaseFields(state_.PageText, fields)) {
    case ReleaseCut::NoUserId:
        ports_.log.Log(QStringLiteral("not found UserId"));
        return;
    case ReleaseCut::NoToken:
        ports_.log.Log(QStringLiteral("not found RequestVerificationToken"));
        return;
    case ReleaseCut::UnsafeToken:
        // The token itself stays out of the log: it may hold line breaks.
        ports_.log.Log(kUnsafeToken);
        return;
    case ReleaseCut::Complete:
        break;
    }
    renameSiteCookie(fields.token);
    FormFields.clear();
    FormFields << QStringLiteral("UserId=") + fields.userId
               << QStringLiteral("ReturnUrl=/marvex/Main.aspx");
    state_.PageText = releaseRequest(QStringLiteral("release POST"),
                                     [&] { return Http.Post(siteUrl(kReleasePath), FormFields); });
    ports_.events.sessionReleased();
    CheckMailClick();
}

// Only a cookie of the Marvex server may carry the token: renaming another site's cookie
// would send the token nowhere and leave the session busy.
void SiteMonitor::renameSiteCookie(const QString &token)
{
    const auto url = Url::parse(siteUrl(kReleasePath));
    // The request lines' rule for text: a character outside ASCII goes out as "?".
    Http.cookies().renameFirstForHost(url ? url->host() : QString(),
                                      QByteArrayLiteral("__RequestVerificationToken"),
                                      asciiOrQuestionMark(token));
}

}  // namespace marvex
