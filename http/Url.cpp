#include "http/Url.h"

#include "core/TextOps.h"
#include "http/ConnectionPlatform.h"

#include <algorithm>

namespace marvex {

namespace {

// The five components of RFC 3986, Appendix B; the fragment is not kept.
struct Reference {
    std::optional<QString> scheme;
    std::optional<QString> authority;
    QString path;
    std::optional<QString> query;
};

// RFC 3986, section 3.1: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ).
bool isScheme(QStringView text)
{
    auto alpha = [](QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
    if (text.isEmpty() || !alpha(text.front())) {
        return false;
    }
    return std::all_of(text.begin(), text.end(), [&](QChar c) {
        return alpha(c) || (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
    });
}

Reference split(QString text)
{
    Reference ref;
    const qsizetype hash = text.indexOf(QLatin1Char('#'));
    if (hash >= 0) {
        text.truncate(hash);
    }
    const qsizetype question = text.indexOf(QLatin1Char('?'));
    if (question >= 0) {
        ref.query = text.mid(question + 1);
        text.truncate(question);
    }
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    if (colon > 0 && (slash < 0 || colon < slash) && isScheme(QStringView(text).left(colon))) {
        ref.scheme = text.left(colon);
        text.remove(0, colon + 1);
    }
    if (text.startsWith(QLatin1String("//"))) {
        const qsizetype end = text.indexOf(QLatin1Char('/'), 2);
        ref.authority = text.mid(2, end < 0 ? -1 : end - 2);
        text = end < 0 ? QString() : text.mid(end);
    }
    ref.path = text;
    return ref;
}

// What browsers do with a Location: a blank, a control or a byte outside ASCII may not stand
// in a URL and goes out percent-encoded, byte for byte, so UTF-8 and a single-byte code page
// both come back to the server as the server wrote them. '%' stays, so what the server sent
// encoded is sent as it was. The text holds one character per byte of the Location.
QString encodeUnsafeBytes(const QString &bytes)
{
    static const QByteArray printable = [] {
        QByteArray all;
        for (char c = 0x21; c < 0x7F; ++c) {
            all += c;
        }
        return all;
    }();
    return QString::fromLatin1(percentEncoded(bytes.toLatin1(), printable));
}

// RFC 3986, section 5.2.4.
QString removeDotSegments(QString input)
{
    QString output;
    while (!input.isEmpty()) {
        if (input.startsWith(QLatin1String("../"))) {
            input.remove(0, 3);
        } else if (input.startsWith(QLatin1String("./"))) {
            input.remove(0, 2);
        } else if (input.startsWith(QLatin1String("/./"))) {
            input.remove(0, 2);
        } else if (input == QLatin1String("/.")) {
            input = QStringLiteral("/");
        } else if (input.startsWith(QLatin1String("/../")) || input == QLatin1String("/..")) {
            input = QLatin1Char('/') + input.mid(input.size() == 3 ? 3 : 4);
            output.truncate(qMax<qsizetype>(0, output.lastIndexOf(QLatin1Char('/'))));
        } else if (input == QLatin1String(".") || input == QLatin1String("..")) {
            input.clear();
        } else {
            const qsizetype next = input.indexOf(QLatin1Char('/'), 1);
            output += input.left(next);
            input = next < 0 ? QString() : input.mid(next);
        }
    }
    return output;
}

// RFC 3986, section 5.2.3.
QString merge(const QString &basePath, const QString &relative)
{
    return basePath.left(basePath.lastIndexOf(QLatin1Char('/')) + 1) + relative;
}

QString join(const QString &scheme, const QString &authority, const QString &path,
             const std::optional<QString> &query)
{
    QString text = scheme + QLatin1String("://") + authority + path;
    if (query) {
        text += QLatin1Char('?') + *query;
    }
    return text;
}

// An IPv6 literal goes in brackets wherever a port may follow it.
QString bracketedHost(const QString &host)
{
    return host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
}

int defaultPort(bool https) { return https ? 443 : 80; }

bool parsePort(const QString &digits, std::optional<int> &port)
{
    if (digits.isEmpty()) {
        return true;
    }
    bool ok = false;
    const int value = digits.toInt(&ok, 10);
    if (!ok || value < 1 || value > 65535 || digits.startsWith(QLatin1Char('+'))) {
        return false;
    }
    port = value;
    return true;
}

}  // namespace

std::optional<Url> Url::parse(const QString &text)
{
    const Reference ref = split(text.trimmed());
    if (!ref.scheme || !ref.authority) {
        return std::nullopt;
    }
    Url url;
    url.scheme_ = ref.scheme->toLower();
    if (url.scheme_ != QLatin1String("http") && url.scheme_ != QLatin1String("https")) {
        return std::nullopt;
    }
    QString hostPort = ref.authority->mid(ref.authority->lastIndexOf(QLatin1Char('@')) + 1);
    QString portText;
    if (hostPort.startsWith(QLatin1Char('['))) {
        const qsizetype close = hostPort.indexOf(QLatin1Char(']'));
        if (close < 0 || (close + 1 < hostPort.size() && hostPort[close + 1] != QLatin1Char(':'))) {
            return std::nullopt;
        }
        url.host_ = hostPort.mid(1, close - 1);
        portText = hostPort.mid(close + 2);
    } else {
        const qsizetype colon = hostPort.lastIndexOf(QLatin1Char(':'));
        url.host_ = colon < 0 ? hostPort : hostPort.left(colon);
        portText = colon < 0 ? QString() : hostPort.mid(colon + 1);
    }
    url.host_ = url.host_.toLower();
    if (url.host_.isEmpty() || !parsePort(portText, url.explicitPort_)) {
        return std::nullopt;
    }
    url.path_ = ref.path.isEmpty() ? QStringLiteral("/") : ref.path;
    url.hasQuery_ = ref.query.has_value();
    url.query_ = ref.query.value_or(QString());
    return url;
}

std::optional<Url> Url::resolved(const QByteArray &reference) const
{
    // Split on the bytes, one character each: every delimiter is ASCII, and no byte is lost to
    // a decoding that the server's code page may not match.
    Reference ref = split(QString::fromLatin1(reference.trimmed()));
    ref.path = encodeUnsafeBytes(ref.path);
    if (ref.query) {
        ref.query = encodeUnsafeBytes(*ref.query);
    }
    if (ref.authority) {
        ref.authority = QString::fromUtf8(ref.authority->toLatin1());
    }
    if (ref.scheme && !ref.authority) {
        // "http:g" is a relative reference written with its scheme (RFC 3986 5.2.2, the
        // backward-compatible reading); it names no host, so another scheme cannot be reached.
        if (ref.scheme->compare(scheme_, Qt::CaseInsensitive) != 0) {
            return std::nullopt;
        }
        ref.scheme.reset();
    }
    if (ref.scheme) {
        return parse(join(*ref.scheme, ref.authority.value_or(QString()),
                          removeDotSegments(ref.path), ref.query));
    }
    if (ref.authority) {
        return parse(join(scheme_, *ref.authority, removeDotSegments(ref.path), ref.query));
    }
    if (ref.path.isEmpty()) {
        return parse(
            join(scheme_, authority(), path_,
                 ref.query ? ref.query : (hasQuery_ ? std::optional(query_) : std::nullopt)));
    }
    const QString path = ref.path.startsWith(QLatin1Char('/')) ? ref.path : merge(path_, ref.path);
    return parse(join(scheme_, authority(), removeDotSegments(path), ref.query));
}

int Url::port() const
{
    if (explicitPort_) {
        return *explicitPort_;
    }
    return defaultPort(isHttps());
}

bool Url::isIpAddress(const QString &host) { return isIpAddressText(host.toLatin1()); }

QString Url::requestTarget() const { return hasQuery_ ? path_ + QLatin1Char('?') + query_ : path_; }

QString Url::hostHeader() const
{
    const QString host = bracketedHost(host_);
    return port() == defaultPort(isHttps()) ? host
                                            : host + QLatin1Char(':') + QString::number(port());
}

QString Url::authority() const
{
    const QString host = bracketedHost(host_);
    return explicitPort_ ? host + QLatin1Char(':') + QString::number(*explicitPort_) : host;
}

bool Url::sameOrigin(const Url &other) const
{
    return scheme_ == other.scheme_ && host_ == other.host_ && port() == other.port();
}

bool Url::isSecureFormOf(const Url &other) const
{
    return isHttps() && !other.isHttps() && host_ == other.host_;
}

}  // namespace marvex
