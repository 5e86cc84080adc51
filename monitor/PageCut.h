#pragma once

#include <QString>

namespace marvex {

class BodyText;

inline const QString kNoMailText = QStringLiteral("нет писем");

// The mailbox page cut: shortens page in place and returns the count text, kNoMailText for an
// empty count element, or "ошибка парсинга страницы" when a marker is missing.
QString cutMailCount(QString &page);
// The same cut of an answer body: the same result, and page set to what cutMailCount leaves of
// the whole decoded body; only the region the cut reads is decoded where the body allows, into
// page's memory. The result is a view of page (or of a constant text): a count of megabytes is
// not copied.
QStringView cutMailCount(const BodyText &body, QString &page);

// The two values the busy-session release posts back.
struct ReleaseFields {
    QString userId;
    QString token;
};

// UnsafeToken: the token holds a control character, ";" or a blank. It comes from the page and
// would go into a cookie, where it could end the header line or add cookies of its own.
enum class ReleaseCut { Complete, NoUserId, NoToken, UnsafeToken };

// The release page cut: shortens page in place (it ends as the token when the token is found)
// and fills fields as far as it gets.
ReleaseCut cutReleaseFields(QString &page, ReleaseFields &fields);

}  // namespace marvex
