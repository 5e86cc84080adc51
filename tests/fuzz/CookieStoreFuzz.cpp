// The Set-Cookie parser and the store: the first byte picks the URL of the answer, the other
// lines are its Set-Cookie values; every URL then asks for its Cookie header.

#include "http/CookieStore.h"
#include "http/Url.h"
#include "tests/fuzz/FuzzCheck.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

const std::vector<marvex::Url> &knownUrls()
{
    static const std::vector<marvex::Url> urls = [] {
        std::vector<marvex::Url> out;
        for (const char *text :
             {"http://marvex.corp.local/marvex/Main.aspx",
              "http://marvex.corp.local/marvex/CoreHost/Auth/Login?handler=SignIn",
              "http://www.marvex.corp.local:8080/",
              "https://api.telegram.org/bot1:x/sendmessage?chat_id=1",
              "http://127.0.0.1:8080/marvex/", "http://corp.local/a/b/c/d"}) {
            out.push_back(*marvex::Url::parse(QString::fromLatin1(text)));
        }
        return out;
    }();
    return urls;
}

void checkHeader(const std::optional<QByteArray> &header)
{
    if (!header) {
        return;
    }
    FUZZ_CHECK(!header->isEmpty());
    FUZZ_CHECK(!header->contains('\r') && !header->contains('\n') && !header->contains('\0'));
}

// What can reach the store from the wire: the HTTP parser refuses a field value with a control
// character other than HTAB, so such lines never arrive.
bool wireFieldValue(const QByteArray &value)
{
    return std::none_of(value.begin(), value.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\t') || u == 0x7F;
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const auto &urls = knownUrls();
    const marvex::Url &from = urls[data[0] % urls.size()];
    QDateTime now(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
    marvex::CookieStore store([&now] { return now; });

    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data + 1),
                                                     static_cast<qsizetype>(size - 1));
    QList<QByteArray> values = input.split('\n');
    values.removeIf([](const QByteArray &value) { return !wireFieldValue(value); });
    for (const QByteArray &value : values) {
        (void)marvex::parseCookieDate(value);
    }
    store.storeFromResponse(values, from);
    const std::vector<marvex::Cookie> stored = store.all();
    FUZZ_CHECK(stored.size() <= marvex::kMaxCookiesPerSite);  // one answer sets one site's
    for (const marvex::Cookie &cookie : stored) {
        FUZZ_CHECK(cookie.name.size() + cookie.value.size() <= marvex::kMaxCookieBytes);
    }
    for (const marvex::Url &url : urls) {
        checkHeader(store.cookieHeader(url));
    }
    now = now.addYears(30);  // every persistent cookie of a sane date has expired by now
    for (const marvex::Url &url : urls) {
        checkHeader(store.cookieHeader(url));
    }
    try {
        store.renameFirstForHost(from.host(), "__RequestVerificationToken", "t");
        checkHeader(store.cookieHeader(from));
    } catch (const marvex::IndexError &) {
    }
    return 0;
}
