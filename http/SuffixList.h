#pragma once

#include <QByteArray>
#include <optional>

namespace marvex {

// Debian's public suffix list through libpsl: the newer of the copy built into the library and
// the installed file, read at the first question and kept for the run. Each answer is nullopt
// when no list could be had; then the reason has been reported once as a warning.
namespace SuffixList {

// domain: lower-case, in UTF-8.
std::optional<bool> isPublicSuffix(const QByteArray &domain);
// The domain one label below its public suffix; an empty array when the domain has none.
std::optional<QByteArray> registrableDomain(const QByteArray &domain);

}  // namespace SuffixList

}  // namespace marvex
