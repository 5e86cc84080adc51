/*
 * Feeds UTF-8 texts to EncodeUrlText and compares the percent-encoded result with the expected
 * string. Each EncodeCase is one parameter of the suite, so a failing pair is reported as a test
 * of its own. Both instantiations run the same test body and differ only in their tables.
 */
#include "notify/Telegram.h"

#include <gtest/gtest.h>

namespace marvex {
namespace {

struct EncodeCase {
    const char *input;  // UTF-8
    const char *encoded;
};

class EncodeUrlTextTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeUrlTextTest, EncodesUtf8BytesKeepingOnlyTheUnreservedSet)
{
    const EncodeCase &c = GetParam();
    // The input becomes UTF-16 in the QString, so the encoder has to go back to UTF-8 before it
    // writes hex: é is the bytes C3 A9 and must come out as %C3%A9.
    EXPECT_EQ(EncodeUrlText(QString::fromUtf8(c.input)).toStdString(), c.encoded);
}

INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, EncodeUrlTextTest,
    ::testing::Values(
        EncodeCase{"нет писем", "%D0%BD%D0%B5%D1%82%20%D0%BF%D0%B8%D1%81%D0%B5%D0%BC"},
        EncodeCase{
            "Нет связи с сайтом.",
            "%D0%9D%D0%B5%D1%82%20%D1%81%D0%B2%D1%8F%D0%B7%D0%B8%20%D1%81%20%D1%81%D0%B0%D0%B9"
            "%D1%82%D0%BE%D0%BC."},
        EncodeCase{
            "тестовое сообщение",
            "%D1%82%D0%B5%D1%81%D1%82%D0%BE%D0%B2%D0%BE%D0%B5%20%D1%81%D0%BE%D0%BE%D0%B1%D1%89"
            "%D0%B5%D0%BD%D0%B8%D0%B5"},
        EncodeCase{"новых писем: 3",
                   "%D0%BD%D0%BE%D0%B2%D1%8B%D1%85%20%D0%BF%D0%B8%D1%81%D0%B5%D0%BC%3A%203"},
        EncodeCase{"A-Z_a.z~0", "A-Z_a.z%7E0"}, EncodeCase{"a~b c+d/é", "a%7Eb%20c%2Bd%2F%C3%A9"}));

// The second case lists the 65 characters that must pass unchanged; '~' is not among them and
// becomes %7E.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, EncodeUrlTextTest,
    ::testing::Values(
        EncodeCase{"", ""},
        EncodeCase{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._",
                   "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._"},
        EncodeCase{"+/:~", "%2B%2F%3A%7E"},
        // Unlike the form encoding of a POST, '*' is encoded and a blank is never '+'.
        EncodeCase{"* %&=?#", "%2A%20%25%26%3D%3F%23"},
        EncodeCase{"\xC2\xBD", "%C2%BD"},                  // upper-case hex digits
        EncodeCase{"\xF0\x9F\x98\x80", "%F0%9F%98%80"}));  // a surrogate pair gives four bytes

}  // namespace
}  // namespace marvex
