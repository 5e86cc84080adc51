#include "tools/marvex-sim/SiteRouter.h"

#include "tools/marvex-sim/SitePages.h"

#include <boost/beast/core/string.hpp>

namespace marvex::sim {

namespace http = boost::beast::http;
using boost::beast::iequals;

namespace {

constexpr std::string_view kAuthCookie = ".AspNetCore.Cookies";
constexpr std::string_view kSessionCookie = ".AspNetCore.Session";
constexpr std::string_view kAntiforgeryCookie = ".AspNetCore.Antiforgery.Marvex";
constexpr std::string_view kTokenCookie = "__RequestVerificationToken";
constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kText = "text/plain; charset=utf-8";
constexpr std::string_view kMainPath = "/marvex/Main.aspx";
constexpr std::string_view kLoginPath = "/marvex/CoreHost/Auth/Login";
constexpr std::string_view kTerminatePath = "/marvex/CoreHost/Auth/Terminate";

Reply Answer(const Request &request, http::status status, std::string body,
             std::string_view type = kHtml)
{
    Reply reply;
    auto &res = reply.response;
    res.result(status);
    res.version(request.version());
    res.set(http::field::server, "marvex-sim");
    res.set(http::field::content_type, type);
    res.set(http::field::cache_control, "no-store");
    res.keep_alive(request.keep_alive());
    res.body() = std::move(body);
    res.prepare_payload();
    return reply;
}

Reply Redirect(const Request &request, http::status status, std::string_view location)
{
    auto reply = Answer(request, status, "<html><body>Object moved</body></html>");
    reply.response.set(http::field::location, location);
    return reply;
}

Reply ErrorPage(const Request &request, http::status status)
{
    return Answer(
        request, status,
        pages::Error(static_cast<int>(status), std::string(http::obsolete_reason(status))));
}

void SetCookie(Reply &reply, std::string_view name, std::string_view value,
               std::string_view sameSite = "lax")
{
    reply.response.insert(http::field::set_cookie,
                          std::string(name) + "=" + std::string(value)
                              + "; path=/marvex; samesite=" + std::string(sameSite) + "; httponly");
}

Params RequestCookies(const Request &request)
{
    Params all;
    for (auto [it, end] = request.equal_range(http::field::cookie); it != end; ++it) {
        auto pairs = ParseCookieHeader(it->value());
        all.insert(all.end(), pairs.begin(), pairs.end());
    }
    return all;
}

bool StartsWith(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

}  // namespace

SiteRouter::SiteRouter(SiteState &state, std::string sitePort)
    : state_(state), sitePort_(std::move(sitePort))
{
}

Reply SiteRouter::route(const Request &request, bool onSitePort, bool loopbackPeer)
{
    const std::string_view target = request.target();
    const auto mark = target.find('?');
    const auto path = target.substr(0, mark);
    const auto query =
        mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);

    if (iequals(path, "/admin") || StartsWith(path, "/admin/")) {
        if (!loopbackPeer)
            return Answer(request, http::status::forbidden, "forbidden\n", kText);
        return admin(request, path, query);
    }
    if (!onSitePort)
        return Answer(request, http::status::not_found, "not found\n", kText);
    switch (state_.config().mode) {
    case SiteMode::Refuse:
        return {Reply::Kind::Close, {}};
    case SiteMode::Hang:
        return {Reply::Kind::Hang, {}};
    case SiteMode::Error500:
        return ErrorPage(request, http::status::internal_server_error);
    case SiteMode::Up:
        break;
    }
    return site(request, path, query);
}

Reply SiteRouter::site(const Request &request, std::string_view path, std::string_view query)
{
    const bool post = request.method() == http::verb::post;
    const auto queryParams = DecodeForm(query);
    if (iequals(path, kLoginPath)) {
        if (post && iequals(ParamValue(queryParams, "handler"), "SignIn"))
            return signIn(request);
        const bool busy = ParamValue(queryParams, "error") == "Operation";
        return Answer(request, http::status::ok,
                      pages::Login(busy ? "Пользователь уже работает в системе." : ""));
    }
    if (iequals(path, kTerminatePath))
        return post ? release(request) : terminatePage(request);
    if (iequals(path, kMainPath))
        return mailbox(request);
    if (path == "/" || iequals(path, "/marvex") || iequals(path, "/marvex/"))
        return Redirect(request, http::status::found, kMainPath);
    return ErrorPage(request, http::status::not_found);
}

Reply SiteRouter::signIn(const Request &request)
{
    const auto form = DecodeForm(request.body());
    std::string sessionId;
    switch (state_.signIn(ParamValue(form, "UserName"), ParamValue(form, "Password"), sessionId)) {
    case SignInOutcome::WrongCredentials:
        return Answer(request, http::status::ok,
                      pages::Login("Неверное имя пользователя или пароль."));
    case SignInOutcome::Busy: {
        auto reply = Answer(request, http::status::ok, pages::Busy(state_.config()));
        SetCookie(reply, kSessionCookie, sessionId);
        return reply;
    }
    case SignInOutcome::SignedIn:
        break;
    }
    auto reply = Redirect(request, http::status::found, kMainPath);
    SetCookie(reply, kAuthCookie, sessionId);
    return reply;
}

Reply SiteRouter::terminatePage(const Request &request)
{
    auto reply = Answer(request, http::status::ok,
                        pages::Terminate(state_.config(), state_.issueReleaseToken()));
    SetCookie(reply, kAntiforgeryCookie, RandomHex(16), "strict");
    return reply;
}

Reply SiteRouter::release(const Request &request)
{
    const auto userId = ParamValue(DecodeForm(request.body()), "UserId");
    const auto session = state_.release(userId, ParamValue(RequestCookies(request), kTokenCookie));
    if (!session)
        return ErrorPage(request, http::status::bad_request);
    auto reply = Redirect(request, http::status::found, kMainPath);
    SetCookie(reply, kAuthCookie, *session);
    return reply;
}

Reply SiteRouter::mailbox(const Request &request)
{
    for (const auto &[name, value] : RequestCookies(request))
        if (name == kAuthCookie && state_.isSignedIn(value))
            return Answer(request, http::status::ok, pages::Mailbox(state_.config()));
    return Redirect(request, http::status::found, kLoginPath);
}

Reply SiteRouter::admin(const Request &request, std::string_view path, std::string_view query)
{
    const bool post = request.method() == http::verb::post;
    if (iequals(path, "/admin/state"))
        return Answer(request, http::status::ok, state_.describe() + "\n", kText);
    if (iequals(path, "/admin/set"))
        return applyChange(request, query, Answer(request, http::status::ok, "ok\n", kText));
    if (!iequals(path, "/admin"))
        return Answer(request, http::status::not_found, "not found\n", kText);
    if (!post)
        return Answer(request, http::status::ok, pages::Admin(state_.config(), sitePort_));
    return applyChange(request, request.body(),
                       Redirect(request, http::status::see_other, "/admin"));
}

Reply SiteRouter::applyChange(const Request &request, std::string_view form, Reply done)
{
    const auto error = state_.apply(DecodeForm(form));
    if (!error.empty())
        return Answer(request, http::status::bad_request, error + "\n", kText);
    PrintLine(state_.describe());
    return done;
}

}  // namespace marvex::sim
