#include "bench/SitePages.h"

namespace marvex::bench {

std::string htmlAnswer(const std::string &body, const std::string &extraHeaders)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n" + extraHeaders
           + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string mailboxPage(std::size_t size, int count)
{
    return mailboxPage(size, std::to_string(count));
}

std::string mailboxPage(std::size_t size, const std::string &countText)
{
    const std::string head =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Marvex</title></head><body>"
        "<nav><a href=\"/marvex/Main.aspx\">Главная</a> <a href=\"#\">Поиск</a></nav>";
    const std::string row =
        "<tr><td class=\"num\">2024-118</td><td>Служебная записка о закупке канцелярии</td>"
        "<td>Иванова А. П.</td><td class=\"state\">на согласовании</td></tr>\n";
    const std::string region =
        "<h1>Документы на исполнении</h1><ul><li><a href=\"#\">Новые</a> <a href=\"#\" "
        "class=\"muted\">"
        + countText
        + "</a></li><li><a href=\"#\">Не рассмотрено</a> "
          "<a href=\"#\" class=\"muted\">12</a></li></ul>";
    const std::string tail = "</table></body></html>";
    std::string page = head + "<table>";
    while (page.size() + row.size() + region.size() + tail.size() < size) {
        page += row;
    }
    return page + region + tail;
}

}  // namespace marvex::bench
