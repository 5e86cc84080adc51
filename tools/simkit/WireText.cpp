/*
 * Splits queries, forms and Cookie headers into ordered name and value pairs, makes random hex ids
 * and prints escaped lines. Both decoders run through splitPairs and differ in the separator and
 * in how a piece is decoded. Repeated names are kept in the list, and paramValue settles which one
 * counts.
 */
#include "tools/simkit/WireText.h"

#include <QByteArray>
#include <openssl/rand.h>

#include <cstdio>
#include <stdexcept>

namespace marvex::sim {

namespace {

std::string_view trim(std::string_view s)
{
    while (!s.empty() && s.front() == ' ') {
        s.remove_prefix(1);
    }
    while (!s.empty() && s.back() == ' ') {
        s.remove_suffix(1);
    }
    return s;
}

std::string formUnescape(std::string_view part)
{
    QByteArray bytes(part.data(), static_cast<qsizetype>(part.size()));
    // Must come before percent decoding, or an encoded plus would turn into a space as well:
    // "a+b%2Bc" gives "a b+c".
    bytes.replace('+', ' ');
    return QByteArray::fromPercentEncoding(bytes).toStdString();
}

// Blank pieces are skipped, and a piece without '=' gets an empty value. The first '=' divides, so
// "t=a=b" gives "t" with the value "a=b".
template <typename Decode>
Params splitPairs(std::string_view text, char separator, Decode decode)
{
    Params out;
    while (!text.empty()) {
        const auto end = text.find(separator);
        const auto piece = text.substr(0, end);
        if (!trim(piece).empty()) {
            const auto eq = piece.find('=');
            out.emplace_back(decode(piece.substr(0, eq)), eq == std::string_view::npos
                                                              ? std::string()
                                                              : decode(piece.substr(eq + 1)));
        }
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return out;
}

}  // namespace

Params decodeForm(std::string_view encoded) { return splitPairs(encoded, '&', formUnescape); }

std::string paramValue(const Params &params, std::string_view name)
{
    // Searched from the back so that the last of several equal names wins.
    for (auto it = params.rbegin(); it != params.rend(); ++it) {
        if (it->first == name) {
            return it->second;
        }
    }
    return {};
}

// Tells a name sent with an empty value from one not sent at all, which paramValue cannot do.
bool hasParam(const Params &params, std::string_view name)
{
    for (const auto &p : params) {
        if (p.first == name) {
            return true;
        }
    }
    return false;
}

Params parseCookieHeader(std::string_view header)
{
    return splitPairs(header, ';', [](std::string_view s) { return std::string(trim(s)); });
}

// The result has two hex digits per byte, so 16 bytes give 32 characters. Throws when OpenSSL
// cannot supply random bytes.
std::string randomHex(int bytes)
{
    std::string raw(static_cast<size_t>(bytes), '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(raw.data()), bytes) != 1) {
        throw std::runtime_error("RAND_bytes failed");
    }
    return QByteArray::fromStdString(raw).toHex().toStdString();
}

std::string oneLine(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        // Escaped as well, so that a typed backslash and n stay distinct from a real line break.
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

void printLine(std::string_view line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // Output to a pipe is buffered in blocks, so without the flush a watching process would see
    // the line late.
    std::fflush(stdout);
}

}  // namespace marvex::sim
