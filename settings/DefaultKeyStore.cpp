#include "settings/FileKeyStore.h"
#include "settings/SecretServiceKeyStore.h"

namespace marvex {

namespace {

// The Secret Service first; the file when none answers, and also when one answers without a key
// while a file key exists (made in a run without the service), so the passwords it protected
// stay readable.
class PreferredKeyStore : public KeyStore {
public:
    std::optional<QByteArray> key(bool create) override
    {
        if (!key_)
            key_ = find(create);
        return key_;
    }
    QString failure() const override { return failure_; }

private:
    std::optional<QByteArray> find(bool create)
    {
        std::optional<QByteArray> k = service_.key(false);
        if (k)
            return k;
        if (!service_.answered())
            return fromFile(create);
        if ((k = fromFile(false)) || !create)
            return k;
        if ((k = service_.key(true)))
            return k;
        failure_ = service_.failure();
        return service_.answered() ? std::nullopt : fromFile(true);
    }

    std::optional<QByteArray> fromFile(bool create)
    {
        std::optional<QByteArray> k = file_.key(create);
        failure_ = file_.failure();
        return k;
    }

    SecretServiceKeyStore service_;
    FileKeyStore file_{FileKeyStore::DefaultPath()};
    std::optional<QByteArray> key_;
    QString failure_;
};

}  // namespace

std::unique_ptr<KeyStore> DefaultKeyStore()
{
    return std::make_unique<PreferredKeyStore>();
}

}  // namespace marvex
