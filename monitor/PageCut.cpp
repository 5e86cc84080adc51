#include "monitor/PageCut.h"

#include "core/TextOps.h"

#include <algorithm>
#include <limits>

namespace marvex {

namespace {

const QString kParseError = QStringLiteral("ошибка парсинга страницы");
const QString kValueMarker = QStringLiteral("value=\"");
const QString kQuote = QStringLiteral("\"");

// The text from 1-based position pos to its end, with TextCopy's clamping of pos.
QString fromPosition(const QString &text, int pos)
{
    return TextCopy(text, pos, std::numeric_limits<int>::max());
}

// Keeps the page from one character before the marker on; false when the marker is absent.
bool cutBeforeMarker(QString &page, const QString &marker)
{
    const int p = TextPos(marker, page);
    if (p == 0) {
        return false;
    }
    page = fromPosition(page, p - 1);
    return true;
}

// Moves past the first value marker (past the field name's first seven characters when there
// is none) and returns what comes before the next quote mark.
QString valueAfterMarker(QString &page)
{
    const int q = TextPos(kValueMarker, page);
    page = fromPosition(page, q + 7);
    const int e = TextPos(kQuote, page);
    return TextCopy(page, 1, e - 1);
}

}  // namespace

QString cutMailCount(QString &page)
{
    if (!cutBeforeMarker(page, QStringLiteral("Документы на исполнении</h1>"))) {
        return kParseError;
    }
    // No test of q: a missing end marker empties the page and the next step fails.
    page = TextCopy(page, 0, TextPos(QStringLiteral("Не рассмотрено</a>"), page));
    if (!cutBeforeMarker(page, QStringLiteral("Новые</a>"))) {
        return kParseError;
    }
    if (!cutBeforeMarker(page, QStringLiteral("class=\"muted\">"))) {
        return kParseError;
    }
    const int c = TextPos(QStringLiteral(">"), page);
    const int e = TextPos(QStringLiteral("</a>"), page);
    if (e - c - 1 == 0) {
        return kNoMailText;
    }
    return TextCopy(page, c + 1, e - c - 1);
}

ReleaseCut cutReleaseFields(QString &page, ReleaseFields &fields)
{
    const int p = TextPos(QStringLiteral("UserId"), page);
    if (p == 0) {
        return ReleaseCut::NoUserId;
    }
    page = fromPosition(page, p);
    fields.userId = valueAfterMarker(page);
    const int t = TextPos(QStringLiteral("__RequestVerificationToken"), page);
    if (t == 0) {
        return ReleaseCut::NoToken;
    }
    page = fromPosition(page, t);
    fields.token = valueAfterMarker(page);
    page = fields.token;
    const bool unsafe = std::any_of(fields.token.cbegin(), fields.token.cend(), [](QChar c) {
        return c.category() == QChar::Other_Control || c == u';' || c == u' ';
    });
    return unsafe ? ReleaseCut::UnsafeToken : ReleaseCut::Complete;
}

}  // namespace marvex
