#pragma once

#include <QString>

namespace marvex {

inline const QString kNoMailText = QStringLiteral("нет писем");

// The mailbox page cut: shortens page in place and returns the count text, kNoMailText for an
// empty count element, or "ошибка парсинга страницы" when a marker is missing.
QString CutMailCount(QString &page);

// The two values the busy-session release posts back.
struct ReleaseFields {
    QString userId;
    QString token;
};

enum class ReleaseCut { Complete, NoUserId, NoToken };

// The release page cut: shortens page in place (it ends as the token when complete) and fills
// fields as far as it gets.
ReleaseCut CutReleaseFields(QString &page, ReleaseFields &fields);

}  // namespace marvex
