#pragma once

#include <cstddef>
#include <string>

namespace marvex::bench {

// The whole answer (status line, headers, body) for a text/html page in UTF-8.
std::string htmlAnswer(const std::string &body, const std::string &extraHeaders = {});

// A mailbox page of about size bytes (UTF-8): menus and a document list of Cyrillic and ASCII
// text, with the count region near the end so that every marker search runs over the page.
std::string mailboxPage(std::size_t size, int count);
// The same page with countText in the count element, as the server gives it.
std::string mailboxPage(std::size_t size, const std::string &countText);

}  // namespace marvex::bench
