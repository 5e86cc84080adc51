#include "monitor/PageCut.h"

#include "core/TextOps.h"
#include "http/CharsetDecoding.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>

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

// Moves past the first value marker (past the field name's first seven characters when there
// is none) and returns what comes before the next quote mark.
QString valueAfterMarker(QString &page)
{
    const int q = TextPos(kValueMarker, page);
    page = fromPosition(page, q + 7);
    const int e = TextPos(kQuote, page);
    return TextCopy(page, 1, e - 1);
}

const QString kRegionStart = QStringLiteral("Документы на исполнении</h1>");
const QString kRegionEnd = QStringLiteral("Не рассмотрено</a>");

// The part of the page that the mail count cut has kept so far, as a view: the page itself is
// shortened once, when the cut ends, so a page of many megabytes is not copied at every step.
class PageWindow {
public:
    explicit PageWindow(QString &page) : page_(page), end_(page.size()) {}
    ~PageWindow()
    {
        page_.truncate(end_);
        page_.remove(0, begin_);
        // A few characters kept of a long page should not hold on to the whole page's memory.
        if (page_.capacity() > 2 * page_.size() + 4096) {
            page_.squeeze();
        }
    }
    PageWindow(const PageWindow &) = delete;
    PageWindow &operator=(const PageWindow &) = delete;

    QStringView view() const { return QStringView(page_).sliced(begin_, end_ - begin_); }
    // TextPos on the window.
    int pos(const QString &marker) const { return static_cast<int>(findText(view(), marker)) + 1; }
    // Where TextCopy(window, index, count) stands in the page that the window leaves.
    std::pair<qsizetype, qsizetype> spanInWindow(int index, int count) const
    {
        const auto [first, end] = span(index, count);
        return {first - begin_, end - first};
    }
    // TextCopy(window, index, count) as the new window.
    void copy(int index, int count) { std::tie(begin_, end_) = span(index, count); }
    // Keeps the window from one character before the marker on; false when it is absent.
    bool cutBeforeMarker(const QString &marker)
    {
        const int p = pos(marker);
        if (p == 0) {
            return false;
        }
        copy(p - 1, std::numeric_limits<int>::max());
        return true;
    }

private:
    std::pair<qsizetype, qsizetype> span(int index, int count) const
    {
        const qsizetype start = std::min<qsizetype>(index < 1 ? 1 : index, end_ - begin_ + 1);
        if (count <= 0) {
            return {begin_, begin_};
        }
        const qsizetype first = begin_ + start - 1;
        return {first, first + std::min<qsizetype>(count, end_ - first)};
    }

    QString &page_;
    qsizetype begin_ = 0;
    qsizetype end_;
};

// What the cut found: a text of its own, or where the count stands in the page it has left.
struct MailCut {
    const QString *fixed = nullptr;  // kParseError or kNoMailText
    qsizetype from = 0;
    qsizetype length = 0;
};

MailCut cutMailWindow(QString &page)
{
    PageWindow window(page);
    if (!window.cutBeforeMarker(kRegionStart)) {
        return {&kParseError};
    }
    // No test of q: a missing end marker empties the page and the next step fails.
    window.copy(0, window.pos(kRegionEnd));
    if (!window.cutBeforeMarker(QStringLiteral("Новые</a>"))) {
        return {&kParseError};
    }
    if (!window.cutBeforeMarker(QStringLiteral("class=\"muted\">"))) {
        return {&kParseError};
    }
    const int c = window.pos(QStringLiteral(">"));
    const int e = window.pos(QStringLiteral("</a>"));
    if (e - c - 1 == 0) {
        return {&kNoMailText};
    }
    const auto [from, length] = window.spanInWindow(c + 1, e - c - 1);
    return {nullptr, from, length};
}

}  // namespace

QString cutMailCount(QString &page)
{
    const MailCut cut = cutMailWindow(page);
    return cut.fixed ? *cut.fixed : page.sliced(cut.from, cut.length);
}

// The cut reads nothing before the character ahead of its start marker, and nothing after the
// first end marker behind that: only those bytes are decoded. The end marker cannot begin
// before the start marker's own offset, since its second character is not the first of the
// start marker.
QStringView cutMailCount(const BodyText &body, QString &page)
{
    const std::optional<qsizetype> start = body.indexOf(kRegionStart);
    const std::optional<qsizetype> endMarker = start ? body.indexOf(kRegionEnd, *start) : start;
    const std::optional<qsizetype> endSize = body.encodedSize(kRegionEnd);
    if (!start || *start < 0 || !endMarker || !endSize) {
        body.textInto(page);
    } else {
        const qsizetype end = *endMarker < 0 ? body.size() : *endMarker + *endSize;
        body.textInto(page, body.restartBefore(*start), end);
    }
    const MailCut cut = cutMailWindow(page);
    return cut.fixed ? QStringView(*cut.fixed) : QStringView(page).sliced(cut.from, cut.length);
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
