// The credential store over the desktop's Secret Service (libsecret).
//
// One item per credential, in the default collection, found by two attributes:
// "service" and "account". The item's label is the target name, so the keyring's own tools show what it is. Secrets are
// stored as the exact bytes given (text/plain), so that no NUL or encoding
// question arises on the way in or out.
#include "platform/secret_store.hpp"

#include <libsecret/secret.h>

namespace qarn_wallet_lib::platform {

namespace {

const SecretSchema* qarn_schema() {
    static const SecretSchema schema = {
        "com.qarn.wallet",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

// A D-Bus or I/O failure means the service could not be reached (no session
// bus, no keyring daemon, no collection); everything else is a failure of the
// store itself. The unreachable form names libsecret so the store layer maps
// it to "keyring unavailable".
CredentialFailure failure_from(GError* error) {
    std::string message = error != nullptr && error->message != nullptr ? error->message : "unknown error";
    const bool unreachable = error != nullptr && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR);
    if (error != nullptr) g_error_free(error);
    if (unreachable) return {"Couldn't access platform secure storage: libsecret: " + message};
    return {"Platform secure storage failure: libsecret: " + message};
}

GHashTable* build_attributes(const CredentialAddress& at) {
    return secret_attributes_build(qarn_schema(), "service", at.service.c_str(), "account", at.account.c_str(),
                                   nullptr);
}

class SecretServiceBackend final : public CredentialBackend {
public:
    CredentialRead read(const CredentialAddress& at) override {
        GError* error = nullptr;
        GHashTable* attrs = build_attributes(at);
        SecretValue* value = secret_password_lookupv_binary_sync(qarn_schema(), attrs, nullptr, &error);
        g_hash_table_unref(attrs);
        if (error != nullptr) return failure_from(error);
        if (value == nullptr) return std::optional<util::SecretString>{};
        gsize len = 0;
        const gchar* bytes = secret_value_get(value, &len);
        util::SecretString out(std::string_view(bytes, len));
        secret_value_unref(value);  // libsecret wipes its own copy
        return std::optional<util::SecretString>(std::move(out));
    }

    std::optional<CredentialFailure> write(const CredentialAddress& at, std::string_view secret) override {
        GError* error = nullptr;
        GHashTable* attrs = build_attributes(at);
        const std::string target = at.target();
        SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
        const gboolean ok = secret_password_storev_binary_sync(qarn_schema(), attrs, SECRET_COLLECTION_DEFAULT,
                                                               target.c_str(), value, nullptr, &error);
        secret_value_unref(value);
        g_hash_table_unref(attrs);
        if (!ok || error != nullptr) return failure_from(error);
        return std::nullopt;
    }

    std::optional<CredentialFailure> remove(const CredentialAddress& at) override {
        GError* error = nullptr;
        GHashTable* attrs = build_attributes(at);
        secret_password_clearv_sync(qarn_schema(), attrs, nullptr, &error);
        g_hash_table_unref(attrs);
        if (error != nullptr) return failure_from(error);
        return std::nullopt;  // nothing to clear is not an error
    }

    std::string_view storage_class() const override { return "software_keystore"; }
};

}  // namespace

std::shared_ptr<CredentialBackend> make_secret_service_backend() { return std::make_shared<SecretServiceBackend>(); }

}  // namespace qarn_wallet_lib::platform
