/*
 * Builds the simulated server's pages as strings, with no state of its own: what varies comes in
 * as arguments, mostly from a SiteConfig. The site's pages pass a title and a body to one shared
 * frame, while the admin page writes its own. The form targets and field names are a contract with
 * SiteRouter, which looks them up by the same names, so a change on one side needs the same change
 * on the other.
 */
#include "tools/marvex-sim/SitePages.h"

#include <QString>

namespace marvex::sim::pages {

namespace {

// These two folder counts are fixed; only the count of new items follows the configuration.
constexpr int kUnreviewed = 12;
constexpr int kOnControl = 4;
// Limits the table, not the folder count: with a count of 50 the folder shows 50 and the table has
// 20 rows.
constexpr int kListedMax = 20;

// Escapes angle brackets, ampersands and double quotes, so the result fits both in text and in an
// attribute in double quotes, as the admin form uses it. The text must be UTF-8, since it passes
// through QString.
std::string html(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
        .toHtmlEscaped()
        .toStdString();
}

// Title and body go in unescaped because the body is markup; a caller must pass variable text
// through html() first.
std::string document(std::string_view title, std::string_view body)
{
    return R"(<!DOCTYPE html>
<html lang="ru">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>)" + std::string(title)
           + R"( — Марвекс</title>
<link rel="stylesheet" href="/marvex/Content/site.css">
</head>
<body>
)" + std::string(body)
           + R"(
<footer class="footer"><p>© АО «Марвекс». Система электронного документооборота, версия 4.2.</p></footer>
</body>
</html>
)";
}

std::string navBar(const SiteConfig &config)
{
    return R"(<header class="navbar">
<a class="brand" href="/marvex/Main.aspx">Марвекс</a>
<nav><a href="/marvex/Main.aspx">Главная</a> <a href="/marvex/Search.aspx">Поиск</a> <a href="/marvex/Reports.aspx">Отчёты</a></nav>
<span class="user">)"
           + html(config.user)
           + R"(</span> <a href="/marvex/CoreHost/Auth/Login?handler=SignOut">Выход</a>
</header>
)";
}

std::string folder(std::string_view key, std::string_view name, int count)
{
    const std::string href = "/marvex/Main.aspx?folder=" + std::string(key);
    // A count of zero leaves the second link in place but without text.
    const std::string shown = count > 0 ? std::to_string(count) : std::string();
    return "<li><a href=\"" + href + "\">" + std::string(name) + "</a> <a href=\"" + href
           + "\" class=\"muted\">" + shown + "</a></li>\n";
}

std::string documentRows(int count)
{
    std::string rows;
    // Numbers start at 1001, so a count of 3 gives 1001, 1002 and 1003; zero or less gives no
    // rows.
    for (int i = 1; i <= std::min(count, kListedMax); ++i) {
        const auto n = std::to_string(1000 + i);
        rows += "<tr><td>" + n + "/вх</td><td>Входящее письмо № " + n
                + "</td><td>на исполнение</td></tr>\n";
    }
    return rows;
}

}  // namespace

std::string login(std::string_view message)
{
    const std::string error =
        message.empty() ? "" : "<p class=\"error\">" + html(message) + "</p>\n";
    // The form's target is relative: from /marvex/CoreHost/Auth/Login it leads to the same path
    // with handler=SignIn, the value the router needs to treat a POST as a sign-in.
    return document("Вход", R"(<main class="login">
<h1>Вход в систему</h1>
)" + error + R"(<form method="post" action="Login?handler=SignIn">
<label>Имя пользователя <input name="UserName" autocomplete="username"></label>
<label>Пароль <input name="Password" type="password" autocomplete="current-password"></label>
<input type="hidden" name="ReturnUrl" value="">
<input type="hidden" name="ErrorMessage" value="">
<button type="submit">Войти</button>
</form>
</main>)");
}

std::string busy(const SiteConfig &config)
{
    // The page is shown in answer to a POST to the login path, so "Terminate" resolves to its
    // neighbour under /marvex/CoreHost/Auth/. The way back carries error=Operation, which makes
    // the login page say that the user is already at work.
    return document("Сеанс занят", R"(<main class="login">
<h1>Сеанс уже открыт</h1>
<p>Пользователь )" + html(config.user) + R"( уже работает в системе на другом рабочем месте.</p>
<p><a href="Terminate">Завершить другой сеанс</a> | <a href="Login?error=Operation">Вернуться ко входу</a></p>
</main>)");
}

std::string mailbox(const SiteConfig &config)
{
    return document("Документы на исполнении", navBar(config) + R"(<main class="content">
<h1>Документы на исполнении</h1>
<ul class="folders">
)" + folder("new", "Новые", config.count) + folder("pending", "Не рассмотрено", kUnreviewed)
                                                   + folder("control", "На контроле", kOnControl) +
                                                   R"(</ul>
<table class="documents">
<thead><tr><th>Номер</th><th>Документ</th><th>Состояние</th></tr></thead>
<tbody>
)" + documentRows(config.count) + R"(</tbody>
</table>
</main>)");
}

std::string terminate(const SiteConfig &config, std::string_view token)
{
    // Opening this page ends nothing; the other session is released only by the POST this form
    // sends.
    return document("Завершение сеанса", R"(<main class="login">
<h1>Завершение сеанса</h1>
<p>Завершить сеанс пользователя )" + html(config.user)
                                             + R"( на другом рабочем месте?</p>
<form method="post" action="Terminate">
<input type="hidden" name="UserId" value=")" + config.userId
                                             + R"(">
<input type="hidden" name="ReturnUrl" value="/marvex/Main.aspx">
<button type="submit">Завершить сеанс</button>
<input name="__RequestVerificationToken" type="hidden" value=")"
                                             + std::string(token) + R"(">
</form>
</main>)");
}

std::string error(int status, std::string_view reason)
{
    // The number serves as title and heading: 404 gives the title "404" and the heading "404 Not
    // Found".
    const auto code = std::to_string(status);
    return document(code, "<main><h1>" + code + " " + html(reason) + "</h1></main>");
}

std::string admin(const SiteConfig &config, std::string_view sitePort)
{
    std::string modes;
    // The list is written out by hand, so a new SiteMode can be chosen on the page only once it is
    // added here. The current mode is marked, so applying the form untouched keeps it.
    for (auto mode : {SiteMode::Up, SiteMode::Refuse, SiteMode::Error500, SiteMode::Hang}) {
        const std::string name(siteModeName(mode));
        modes += "<option value=\"" + name + "\"" + (mode == config.mode ? " selected" : "") + ">"
                 + name + "</option>";
    }
    // A browser sends nothing for an unticked checkbox, so the hidden field before it supplies
    // busy=0. When the box is ticked, the form sends busy=0 and then busy=1, in that order.
    return R"(<!DOCTYPE html>
<html lang="en">
<head><meta charset="utf-8"><title>marvex-sim admin</title></head>
<body>
<h1>marvex-sim</h1>
<p>Site: <a href="http://127.0.0.1:)"
           + std::string(sitePort) + R"(/marvex/Main.aspx">http://127.0.0.1:)"
           + std::string(sitePort) + R"(/marvex/Main.aspx</a></p>
<form method="post" action="/admin">
<p><label>New items <input name="count" type="number" min="0" value=")"
           + std::to_string(config.count) + R"("></label></p>
<p><input type="hidden" name="busy" value="0"><label><input name="busy" type="checkbox" value="1")"
           + (config.busy ? " checked" : "")
           + R"(> Session busy (open on another workstation)</label></p>
<p><label>Site mode <select name="mode">)"
           + modes + R"(</select></label></p>
<p><label>User <input name="user" value=")"
           + html(config.user) + R"("></label></p>
<p><label>Password <input name="password" value=")"
           + html(config.password) + R"("></label></p>
<p><label>User id <input name="userid" value=")"
           + config.userId + R"("></label></p>
<p><button type="submit">Apply</button></p>
</form>
</body>
</html>
)";
}

}  // namespace marvex::sim::pages
