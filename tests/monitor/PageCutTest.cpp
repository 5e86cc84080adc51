/*
 * Checks how the mail count is cut out of a mailbox page, how its text becomes a number and how
 * text is escaped for markup. cutMailCount takes the page by reference, returns the count text or
 * an error text, and leaves only the cut region in the page, so its cases can state both the
 * result and the rest. The pages are put together from shared pieces whose order is what the cut
 * depends on. The number reading and the escaping are tested on plain strings, apart from the cut.
 */
#include "monitor/PageCut.h"
#include "core/TextOps.h"

#include <gtest/gtest.h>

#include <optional>

using namespace marvex;

namespace {

const QString kParseError = QStringLiteral("ошибка парсинга страницы");
const QString kHeading = QStringLiteral("<h1>Документы на исполнении</h1>");
const QString kNew = QStringLiteral("<ul><li><a href=\"#\">Новые</a> ");
const QString kCount3 = QStringLiteral("<a href=\"#\" class=\"muted\">3</a>");
// Holds a second muted count, 12, behind the end marker. A cut that reached past the marker could
// pick up 12 instead of 3.
const QString kUnread = QStringLiteral("</li><li><a href=\"#\">Не рассмотрено</a> "
                                       "<a href=\"#\" class=\"muted\">12</a></li></ul>");

struct CutCase {
    const char *name;
    QString page;
    QString result;
    std::optional<QString> rest;  // what the cut leaves of the page, where it tells a fault
};

class MailCountCut : public testing::TestWithParam<CutCase> {};

TEST_P(MailCountCut, GivesResultAndRest)
{
    // The parameter is const and shared, while cutMailCount shortens the page it is given, so the
    // test works on a copy.
    const CutCase &c = GetParam();
    QString page = c.page;
    EXPECT_EQ(cutMailCount(page), c.result);
    // No value means that the rest is not compared; an empty string is a real expectation, namely
    // that the page was emptied.
    if (c.rest) {
        EXPECT_EQ(page, *c.rest);
    }
}

// The region starts at the blank before the class attribute of the count and ends with the first
// letter of the end marker, which is why a lone "Н" stands at its end.
const QString kExampleRest = QStringLiteral(" class=\"muted\">3</a></li><li><a href=\"#\">Н");

// Three outcomes without a number must stay apart: a missing or misplaced marker gives the error
// text, an empty count element gives "нет писем", and a count that is not closed before the end
// marker gives an empty string.
INSTANTIATE_TEST_SUITE_P(
    Pages, MailCountCut,
    testing::Values(
        CutCase{"WorkedExample",
                QStringLiteral("<html><body>") + kHeading + kNew + kCount3 + kUnread
                    + QStringLiteral("</body></html>"),
                QStringLiteral("3"), kExampleRest},
        // p = 1: the cut from position 0 must keep the whole page, not lose its end.
        CutCase{"HeadingAtFirstPosition",
                QStringLiteral("Документы на исполнении</h1>") + kNew + kCount3 + kUnread,
                QStringLiteral("3"), kExampleRest},
        CutCase{"NoUnreadLinkEmptiesPage", kHeading + kNew + kCount3 + QStringLiteral("</ul>"),
                kParseError, QString()},
        CutCase{"UnreadLinkBeforeNew",
                kHeading + QStringLiteral("<a>Не рассмотрено</a>") + kNew + kCount3, kParseError,
                std::nullopt},
        CutCase{"CountElementAfterUnreadLink",
                kHeading + kNew + QStringLiteral("<a>Не рассмотрено</a>") + kCount3, kParseError,
                std::nullopt},
        // The searched part ends with the "Н" of the end marker, so this "</a>" is still inside.
        CutCase{"CountClosedRightBeforeUnreadLink",
                kHeading + kNew + QStringLiteral("<a class=\"muted\">7</a>Не рассмотрено</a>"),
                QStringLiteral("7"), QStringLiteral(" class=\"muted\">7</a>Н")},
        CutCase{"CountNotClosedGivesEmptyText",
                kHeading + kNew + QStringLiteral("<a class=\"muted\">7 <li>Не рассмотрено</a>"),
                QString(), std::nullopt},
        CutCase{"EmptyCountElement",
                kHeading + kNew + QStringLiteral("<a href=\"#\" class=\"muted\"></a>") + kUnread,
                QStringLiteral("нет писем"), std::nullopt},
        CutCase{"CountTextKeptAsGiven",
                kHeading + kNew + QStringLiteral("<a class=\"muted\"> 5 шт</a>") + kUnread,
                QStringLiteral(" 5 шт"), std::nullopt},
        CutCase{"NoHeading", kNew + kCount3 + kUnread, kParseError, kNew + kCount3 + kUnread},
        CutCase{"HeadingInOtherCase",
                QStringLiteral("<h1>документы на исполнении</h1>") + kNew + kCount3 + kUnread,
                kParseError, std::nullopt},
        CutCase{"NoNewLink", kHeading + kCount3 + kUnread, kParseError, std::nullopt},
        CutCase{"NoMutedClass", kHeading + kNew + QStringLiteral("<a href=\"#\">3</a>") + kUnread,
                kParseError, std::nullopt},
        // Markers before the heading are not part of the region.
        CutCase{"CountBeforeHeadingIgnored",
                kNew + QStringLiteral("<a class=\"muted\">9</a>") + kHeading + kNew + kCount3
                    + kUnread,
                QStringLiteral("3"), std::nullopt},
        CutCase{"EmptyPage", QString(), kParseError, QString()}),
    [](const testing::TestParamInfo<CutCase> &info) { return std::string(info.param.name); });

struct CountCase {
    const char *text;
    int value;
};

class CountValue : public testing::TestWithParam<CountCase> {};

// Reading skips leading blanks and stops at the first character that is no digit, so "5 x" gives
// 5. Text that does not begin with a number gives 0 instead of an error.
TEST_P(CountValue, ReadsLeniently)
{
    EXPECT_EQ(lenientToInt(QString::fromUtf8(GetParam().text)), GetParam().value)
        << "text: [" << GetParam().text << "]";
}

// A tab or a line break in front is not skipped as a blank is, so both give 0. "$", "0x" and "X"
// start a hexadecimal number, hence 31 for "$1F", while "1F" stops at the letter and gives 1. A
// value too large for int ends at 2147483647 instead of wrapping round.
INSTANTIATE_TEST_SUITE_P(
    Texts, CountValue,
    testing::Values(CountCase{"3", 3}, CountCase{"12", 12}, CountCase{"0", 0}, CountCase{" 5", 5},
                    CountCase{"   5", 5}, CountCase{"5 x", 5}, CountCase{"5 ", 5},
                    CountCase{"$1F", 31}, CountCase{"0x1f", 31}, CountCase{"X1F", 31},
                    CountCase{"-3", -3}, CountCase{"+7", 7},
                    CountCase{"-3 ", 3},  // stopped early: the sign is dropped
                    CountCase{"-$10", -16}, CountCase{"(3)", 0}, CountCase{"", 0},
                    CountCase{"\n5", 0}, CountCase{"\t5", 0}, CountCase{"-", 0}, CountCase{"$", 0},
                    CountCase{"1F", 1}, CountCase{"шт", 0}, CountCase{"99999999999", 2147483647}));

// What reads markup (Telegram's HTML mode, a notification server's body) sees text: only "&",
// "<" and ">" become entities; quotes, apostrophes and letters stay as they are.
TEST(MarkupEscaped, EscapesWhatMarkupReadsAndNothingElse)
{
    // The ampersand of an entity that is already in the text is escaped again, so "&amp;" grows to
    // "&amp;amp;". Text must therefore pass through here once only.
    EXPECT_EQ(marvex::markupEscaped(QStringLiteral("a < b & c > d \"e\" 'f' Ж &amp;")),
              QStringLiteral("a &lt; b &amp; c &gt; d \"e\" 'f' Ж &amp;amp;"));
    EXPECT_EQ(marvex::markupEscaped(QString()), QString());
}

}  // namespace
