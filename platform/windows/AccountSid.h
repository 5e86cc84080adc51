#pragma once

#include <QString>

#include <optional>
#include <vector>

#include <windows.h>

namespace marvex {

// The security identifier of the account the process runs as, read from its token: what the
// single-instance event is named after and what the process's own security grants.
class AccountSid {
public:
    // nullopt with the failed call and its reason in failure.
    static std::optional<AccountSid> ofThisProcess(QString &failure);

    PSID sid() { return bytes_.data(); }
    QString text() const;  // "S-1-5-21-…", empty when it cannot be written out

private:
    std::vector<unsigned char> bytes_;
};

}  // namespace marvex
