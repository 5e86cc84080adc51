/*
 * Turns a request into a Reply for the simulated site and its admin pages. Control narrows step by
 * step: route() looks at the peer, the port and the site mode, site() looks at the path, and a
 * handler asks SiteState and wraps the matching page. A sign-in ends with an authentication cookie
 * and a redirect to the mailbox; if the user is busy elsewhere, the client first opens the
 * terminate page, which issues a token, and then posts a release with it. Sessions, tokens and the
 * configuration are kept by SiteState, not here.
 */
#include "tools/marvex-sim/SiteRouter.h"

#include "tools/marvex-sim/SitePages.h"

#include <boost/beast/core/string.hpp>

namespace marvex::sim {

namespace http = boost::beast::http;
using boost::beast::iequals;

namespace {

// The one cookie that opens the mailbox; signIn() and release() both set it.
constexpr std::string_view kAuthCookie = ".AspNetCore.Cookies";
constexpr std::string_view kSessionCookie = ".AspNetCore.Session";
constexpr std::string_view kAntiforgeryCookie = ".AspNetCore.Antiforgery.Marvex";
// Read from requests in release(); no reply here sets it.
constexpr std::string_view kTokenCookie = "__RequestVerificationToken";
constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kText = "text/plain; charset=utf-8";
constexpr std::string_view kMainPath = "/marvex/Main.aspx";
constexpr std::string_view kLoginPath = "/marvex/CoreHost/Auth/Login";
constexpr std::string_view kTerminatePath = "/marvex/CoreHost/Auth/Terminate";

Reply answer(const Request &request, http::status status, std::string body,
             std::string_view type = kHtml)
{
    Reply reply;
    auto &res = reply.response;
    res.result(status);
    // The version goes in before keep_alive(), which writes the Connection header differently for
    // HTTP/1.0 and 1.1.
    res.version(request.version());
    res.set(http::field::server, "marvex-sim");
    res.set(http::field::content_type, type);
    res.set(http::field::cache_control, "no-store");
    res.keep_alive(request.keep_alive());
    res.body() = std::move(body);
    // Works out Content-Length from the body, so it has to come after the body is set.
    res.prepare_payload();
    return reply;
}

Reply redirect(const Request &request, http::status status, std::string_view location)
{
    auto reply = answer(request, status, "<html><body>Object moved</body></html>");
    reply.response.set(http::field::location, location);
    return reply;
}

Reply errorPage(const Request &request, http::status status)
{
    return answer(
        request, status,
        pages::error(static_cast<int>(status), std::string(http::obsolete_reason(status))));
}

void setCookie(Reply &reply, std::string_view name, std::string_view value,
               std::string_view sameSite = "lax")
{
    // insert() adds a further header, where set() would replace an earlier Set-Cookie and lose
    // that cookie.
    reply.response.insert(http::field::set_cookie,
                          std::string(name) + "=" + std::string(value)
                              + "; path=/marvex; samesite=" + std::string(sameSite) + "; httponly");
}

Params requestCookies(const Request &request)
{
    Params all;
    // Cookies may be spread over several Cookie headers, so all of them are joined in order, with
    // repeated names kept.
    for (auto [it, end] = request.equal_range(http::field::cookie); it != end; ++it) {
        auto pairs = parseCookieHeader(it->value());
        all.insert(all.end(), pairs.begin(), pairs.end());
    }
    return all;
}

bool startsWith(std::string_view text, std::string_view prefix)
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
    // For "/marvex/Main.aspx?folder=new" the path is "/marvex/Main.aspx" and the query
    // "folder=new". Without a question mark, find() returns npos and the path is the whole target.
    // Both are views into the request and live no longer than it does.
    const auto path = target.substr(0, mark);
    const auto query =
        mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);

    // Admin paths are handled before the port and the mode are looked at, so they answer on either
    // port and can still change the mode while the site refuses or hangs. The slash in the prefix
    // keeps a path such as "/administrator" out.
    if (iequals(path, "/admin") || startsWith(path, "/admin/")) {
        if (!loopbackPeer) {
            return answer(request, http::status::forbidden, "forbidden\n", kText);
        }
        return admin(request, path, query);
    }
    if (!onSitePort) {
        return answer(request, http::status::not_found, "not found\n", kText);
    }
    // The mode covers every site path alike. Refuse and Hang return an empty response, and only
    // the kind of the reply carries the meaning.
    switch (state_.config().mode) {
    case SiteMode::Refuse:
        return {Reply::Kind::Close, {}};
    case SiteMode::Hang:
        return {Reply::Kind::Hang, {}};
    case SiteMode::Error500:
        return errorPage(request, http::status::internal_server_error);
    case SiteMode::Up:
        break;
    }
    return site(request, path, query);
}

Reply SiteRouter::site(const Request &request, std::string_view path, std::string_view query)
{
    const bool post = request.method() == http::verb::post;
    const auto queryParams = decodeForm(query);
    if (iequals(path, kLoginPath)) {
        // Both the POST and the handler are needed; any other request to this path, a sign-out
        // link included, gets the login page.
        if (post && iequals(paramValue(queryParams, "handler"), "SignIn")) {
            return signIn(request);
        }
        const bool busy = paramValue(queryParams, "error") == "Operation";
        return answer(request, http::status::ok,
                      pages::login(busy ? "Пользователь уже работает в системе." : ""));
    }
    if (iequals(path, kTerminatePath)) {
        // Any method other than POST shows the page, and each showing issues a token.
        return post ? release(request) : terminatePage(request);
    }
    if (iequals(path, kMainPath)) {
        return mailbox(request);
    }
    if (path == "/" || iequals(path, "/marvex") || iequals(path, "/marvex/")) {
        return redirect(request, http::status::found, kMainPath);
    }
    return errorPage(request, http::status::not_found);
}

Reply SiteRouter::signIn(const Request &request)
{
    const auto form = decodeForm(request.body());
    std::string sessionId;
    // Wrong credentials and a busy user are both answered with status 200, so a client has to tell
    // them from the page; only success redirects.
    switch (state_.signIn(paramValue(form, "UserName"), paramValue(form, "Password"), sessionId)) {
    case SignInOutcome::WrongCredentials:
        return answer(request, http::status::ok,
                      pages::login("Неверное имя пользователя или пароль."));
    case SignInOutcome::Busy: {
        auto reply = answer(request, http::status::ok, pages::busy(state_.config()));
        // This is the session cookie, not the authentication one, so the mailbox still sends the
        // client to the login page.
        setCookie(reply, kSessionCookie, sessionId);
        return reply;
    }
    case SignInOutcome::SignedIn:
        break;
    }
    auto reply = redirect(request, http::status::found, kMainPath);
    setCookie(reply, kAuthCookie, sessionId);
    return reply;
}

Reply SiteRouter::terminatePage(const Request &request)
{
    auto reply = answer(request, http::status::ok,
                        pages::terminate(state_.config(), state_.issueReleaseToken()));
    // A fresh random value, separate from the token in the page; nothing here reads it back.
    setCookie(reply, kAntiforgeryCookie, randomHex(16), "strict");
    return reply;
}

Reply SiteRouter::release(const Request &request)
{
    const auto userId = paramValue(decodeForm(request.body()), "UserId");
    // The user id comes from the form but the token from the cookies, so a client has to send the
    // token it found in the page as a cookie. If the state gives no session, the answer is 400 and
    // no cookie is set.
    const auto session = state_.release(userId, paramValue(requestCookies(request), kTokenCookie));
    if (!session) {
        return errorPage(request, http::status::bad_request);
    }
    auto reply = redirect(request, http::status::found, kMainPath);
    setCookie(reply, kAuthCookie, *session);
    return reply;
}

Reply SiteRouter::mailbox(const Request &request)
{
    // All cookies are tried, so a stale authentication cookie does not hide a valid one sent after
    // it.
    for (const auto &[name, value] : requestCookies(request)) {
        if (name == kAuthCookie && state_.isSignedIn(value)) {
            return answer(request, http::status::ok, pages::mailbox(state_.config()));
        }
    }
    return redirect(request, http::status::found, kLoginPath);
}

Reply SiteRouter::admin(const Request &request, std::string_view path, std::string_view query)
{
    const bool post = request.method() == http::verb::post;
    if (iequals(path, "/admin/state")) {
        return answer(request, http::status::ok, state_.describe() + "\n", kText);
    }
    if (iequals(path, "/admin/set")) {
        // The change is read from the query and the method is not checked, so opening an address
        // such as /admin/set?count=3 is enough for a script.
        return applyChange(request, query, answer(request, http::status::ok, "ok\n", kText));
    }
    if (!iequals(path, "/admin")) {
        return answer(request, http::status::not_found, "not found\n", kText);
    }
    if (!post) {
        return answer(request, http::status::ok, pages::admin(state_.config(), sitePort_));
    }
    // Status 303 makes the browser fetch /admin with GET, so reloading the page does not send the
    // form again.
    return applyChange(request, request.body(),
                       redirect(request, http::status::see_other, "/admin"));
}

// The reply for success is built by the caller before the change is applied, so it must not show
// anything from the new state. On an error it is dropped and the error text goes out with status
// 400.
Reply SiteRouter::applyChange(const Request &request, std::string_view form, Reply done)
{
    const auto error = state_.apply(decodeForm(form));
    if (!error.empty()) {
        return answer(request, http::status::bad_request, error + "\n", kText);
    }
    printLine(state_.describe());
    return done;
}

}  // namespace marvex::sim
