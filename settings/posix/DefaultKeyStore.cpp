/*
 * Joins the Secret Service store and the key file into one KeyStore that prefers the service.
 * Reading tries both, while saving settles on one key and holds it in saving_ for the rest of the
 * object's life.
 */
#include "settings/posix/FileKeyStore.h"
#include "settings/posix/SecretServiceKeyStore.h"

namespace marvex {

namespace {

class PreferredKeyStore : public KeyStore {
public:
    KeyLookup find() override
    {
        if (saving_.isFound()) {
            return saving_;
        }
        KeyLookup service = service_.find();
        if (service.isFound()) {
            return service;
        }
        KeyLookup file = file_.find();
        // A broken key file is reported ahead of the service's answer; when the file is merely
        // absent, the service's own result is returned.
        if (file.isFound() || file.outcome == KeyLookup::Outcome::NoService) {
            return file;
        }
        return service;
    }

    // The Secret Service's key whenever it answers, so that a password protected with the
    // file's key moves to it at the next save.
    KeyLookup findOrCreate() override
    {
        if (saving_.isFound()) {
            return saving_;
        }
        KeyLookup key = service_.findOrCreate();
        if (!key.isFound()) {
            key = file_.findOrCreate();
        }
        // A failure is not remembered, so the next save tries both stores again.
        if (key.isFound()) {
            saving_ = key;
        }
        return key;
    }

    QList<QByteArray> heldKeys() override
    {
        QList<QByteArray> keys;
        // The service's key comes first and equal keys are listed once. The casts give both
        // pointers the one type that the braced list needs.
        for (KeyStore *store :
             {static_cast<KeyStore *>(&service_), static_cast<KeyStore *>(&file_)}) {
            const KeyLookup k = store->find();
            if (k.isFound() && !keys.contains(k.key)) {
                keys << k.key;
            }
        }
        // Keeps the key of the last save available even if its store has stopped answering since.
        if (saving_.isFound() && !keys.contains(saving_.key)) {
            keys << saving_.key;
        }
        return keys;
    }

private:
    SecretServiceKeyStore service_;
    FileKeyStore file_{FileKeyStore::defaultPath()};
    KeyLookup saving_;
};

}  // namespace

std::unique_ptr<KeyStore> defaultKeyStore() { return std::make_unique<PreferredKeyStore>(); }

}  // namespace marvex
