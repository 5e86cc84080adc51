#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace marvex {

// An absolute http or https URL taken apart into scheme, host, optional port, path and query.
// The fragment is dropped and backslashes in the path become slashes; nothing is percent-encoded
// or decoded, so the path and query go out as they were given.
class Url {
public:
    // nullopt unless the text is an absolute http/https URL with a host and a valid port.
    static std::optional<Url> parse(const QString &text);

    // A reference (the bytes of a Location value) resolved against this URL by RFC 3986,
    // section 5.2, with the path's and query's blanks, controls and bytes outside ASCII
    // percent-encoded as they are; nullopt when the result is not a usable http/https URL.
    std::optional<Url> resolved(const QByteArray &reference) const;

    const QString &scheme() const { return scheme_; }  // lower case
    const QString &host() const { return host_; }      // lower case, no IPv6 brackets
    int port() const;                                  // the effective port
    const QString &path() const { return path_; }  // "/" when the URL has none
    const QString &query() const { return query_; }
    bool isHttps() const { return scheme_ == QLatin1String("https"); }
    bool isIpHost() const { return isIpAddress(host_); }
    static bool isIpAddress(const QString &host);

    QString requestTarget() const;  // path, then "?" and the query when there is one
    QString hostHeader() const;     // host, and ":" port unless it is the scheme's default
    bool sameOrigin(const Url &other) const;
    // This https URL is the same host as the http URL other: that site made safe, on any port.
    bool isSecureFormOf(const Url &other) const;

private:
    QString authority() const;

    QString scheme_;
    QString host_;
    std::optional<int> explicitPort_;
    QString path_;
    QString query_;
    bool hasQuery_ = false;
};

}  // namespace marvex
