// The credential store over the desktop's Secret Service (libsecret).
//
// One item per credential, in the default collection, found by two attributes:
// "service" and "account". The item's label is the target name, so the keyring's own tools show what it is. Secrets are
// stored as the exact bytes given (text/plain), so that no NUL or encoding
// question arises on the way in or out.
#include "platform/secret_store.hpp"

#include <libsecret/secret.h>

#include <functional>
#include <memory>
#include <stop_token>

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
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &schema;
}

// A D-Bus or I/O failure (a cancelled call included) means the service could
// not be reached or did not answer (no session bus, no keyring daemon, no
// collection, a prompt nobody answered); that form names libsecret, so the
// store layer maps it to "keyring unavailable". A failure of the keyring itself
// (a locked or missing collection it reported, a refused item) is a store
// failure and carries the keyring's own text only.
//
// After any failure the service connection libsecret keeps for the process
// (its proxy and the session that wraps secrets) is dropped, so the next call
// connects anew: a keyring that was locked, missing or replaced since (a
// daemon started or unlocked after the failure) is then reached instead of
// the stale session answering the same error.
CredentialFailure failure_from(GError* error) {
    secret_service_disconnect();
    std::string message = error != nullptr && error->message != nullptr ? error->message : "unknown error";
    const bool unreachable = error == nullptr || error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR;
    if (error != nullptr) g_error_free(error);
    if (unreachable) return {"Couldn't access platform secure storage: libsecret: " + message};
    return {"Platform secure storage failure: " + message};
}

GHashTable* build_attributes(const CredentialAddress& at) {
    return secret_attributes_build(qarn_schema(), "service", at.service.c_str(), "account", at.account.c_str(),
                                   nullptr);
}

// One asynchronous libsecret call, run to its end on a main context of this
// thread's own, with a cancellable that a stop request cancels from any thread.
// Every call of a thread uses the same context, so the service proxy that
// libsecret keeps answers there.
class Call {
public:
    explicit Call(const std::stop_token& stop)
        : m_cancellable(g_cancellable_new()), m_on_stop(stop, [c = m_cancellable.get()] { g_cancellable_cancel(c); }) {
        g_main_context_push_thread_default(context());
    }
    ~Call() {
        g_main_context_pop_thread_default(context());
        if (m_result != nullptr) g_object_unref(m_result);
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    GCancellable* cancellable() const noexcept { return m_cancellable.get(); }
    static void done(GObject*, GAsyncResult* result, gpointer self) {
        static_cast<Call*>(self)->m_result = G_ASYNC_RESULT(g_object_ref(result));
    }
    /// Runs the context until the call has finished; answers its result.
    GAsyncResult* wait() {
        while (m_result == nullptr) g_main_context_iteration(context(), TRUE);
        return m_result;
    }

private:
    static GMainContext* context() {
        thread_local GMainContext* ctx = g_main_context_new();  // lives as long as the thread's calls
        return ctx;
    }
    struct Unref {
        void operator()(GCancellable* c) const noexcept { g_object_unref(c); }
    };
    // Declared before the stop callback, so it outlives a callback still running.
    std::unique_ptr<GCancellable, Unref> m_cancellable;
    GAsyncResult* m_result = nullptr;
    std::stop_callback<std::function<void()>> m_on_stop;
};

class SecretServiceBackend final : public CredentialBackend {
public:
    CredentialRead read(const CredentialAddress& at, std::stop_token stop) override {
        GError* error = nullptr;
        GHashTable* attrs = build_attributes(at);
        Call call(stop);
        secret_password_lookupv(qarn_schema(), attrs, call.cancellable(), &Call::done, &call);
        SecretValue* value = secret_password_lookup_binary_finish(call.wait(), &error);
        g_hash_table_unref(attrs);
        if (error != nullptr) return failure_from(error);
        if (value == nullptr) return std::optional<util::SecretString>{};
        gsize len = 0;
        const gchar* bytes = secret_value_get(value, &len);
        util::SecretString out(std::string_view(bytes, len));
        secret_value_unref(value);  // libsecret wipes its own copy
        return std::optional<util::SecretString>(std::move(out));
    }

    std::optional<CredentialFailure> write(const CredentialAddress& at, std::string_view secret,
                                           std::stop_token stop) override {
        GError* error = nullptr;
        GHashTable* attrs = build_attributes(at);
        const std::string target = at.target();
        SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
        Call call(stop);
        secret_password_storev_binary(qarn_schema(), attrs, SECRET_COLLECTION_DEFAULT, target.c_str(), value,
                                      call.cancellable(), &Call::done, &call);
        const gboolean ok = secret_password_store_finish(call.wait(), &error);
        secret_value_unref(value);
        g_hash_table_unref(attrs);
        if (!ok || error != nullptr) return failure_from(error);
        return std::nullopt;
    }

    std::optional<CredentialFailure> remove(const CredentialAddress& at, std::stop_token stop) override {
        GError* error = nullptr;
        GHashTable* attrs = build_attributes(at);
        Call call(stop);
        secret_password_clearv(qarn_schema(), attrs, call.cancellable(), &Call::done, &call);
        (void)secret_password_clear_finish(call.wait(), &error);
        g_hash_table_unref(attrs);
        if (error != nullptr) return failure_from(error);
        return std::nullopt;  // nothing to clear is not an error
    }

    std::string_view storage_class() const override { return "software_keystore"; }
};

}  // namespace

std::shared_ptr<CredentialBackend> make_secret_service_backend() { return std::make_shared<SecretServiceBackend>(); }

}  // namespace qarn_wallet_lib::platform
