// The credential store over the Secret Service D-Bus API (libsecret). Items carry the
// attributes "service" and "account"; secrets travel as binary values, so any byte sequence,
// NUL included, comes back exactly as stored.
#ifndef __linux__
#error "secret_store.cpp is the Linux credential store"
#endif

#include "platform/credentials.hpp"

#include "core/unicode.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <string>
#include <type_traits>

namespace corvane::platform {
namespace {

const SecretSchema& schema() {
    // Matching on the schema name too keeps items of other programs with the same attribute
    // names out of our look-ups.
    static const SecretSchema s = {
        "com.corvane.app.Credential",
        SECRET_SCHEMA_NONE,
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
    return s;
}

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct ObjectUnref {
    void operator()(gpointer o) const { g_object_unref(o); }
};
struct TableUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};

using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;
using TablePtr = std::unique_ptr<GHashTable, TableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

CredentialError access_error(GError* raw) {
    ErrorPtr e(raw);
    return {CredentialError::Stage::Access,
            e != nullptr ? std::string(e->message) : std::string("secret service call failed")};
}

// D-Bus strings are UTF-8 without NUL; libsecret only warns and fails silently on others, so
// they are refused here with a reason.
Result<void, CredentialError> check_attribute(std::string_view what, std::string_view value) {
    if (value.find('\0') != std::string_view::npos) {
        return fail(CredentialError{CredentialError::Stage::Entry,
                                    std::string(what) + " holds a NUL character"});
    }
    if (!unicode::is_valid_utf8(value)) {
        return fail(CredentialError{CredentialError::Stage::Entry,
                                    std::string(what) + " is not valid UTF-8"});
    }
    return {};
}

// The attributes that address one item. The strings must outlive the table.
Result<TablePtr, CredentialError> attributes(const std::string& service,
                                             const std::string& account) {
    if (auto ok = check_attribute("service", service); !ok) {
        return fail(std::move(ok.error()));
    }
    if (auto ok = check_attribute("account", account); !ok) {
        return fail(std::move(ok.error()));
    }
    TablePtr table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"),
                        const_cast<char*>(service.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("account"),
                        const_cast<char*>(account.c_str()));
    return table;
}

// A fresh connection to the service for each call: a keyring daemon that restarted, or one
// that appeared after an earlier failure, is found again.
Result<ServicePtr, CredentialError> open_service() {
    GError* error = nullptr;
    SecretService* service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                                                      SECRET_SERVICE_NONE, nullptr, &error);
    if (service == nullptr) {
        return fail(access_error(error));
    }
    if (error != nullptr) {
        g_error_free(error);
    }
    return ServicePtr(service);
}

// What one call addresses: the service connection and the item's attributes.
struct Item {
    SecretService* service;
    GHashTable* attributes;
};

// Checks the address and opens the service, then runs `call` on the item; either failure
// comes back without the call.
template <class Call>
std::invoke_result_t<Call&, const Item&> with_item(std::string_view service,
                                                   std::string_view account, Call&& call) {
    const std::string s(service);
    const std::string a(account);
    auto attrs = attributes(s, a);
    if (!attrs) {
        return fail(std::move(attrs.error()));
    }
    auto conn = open_service();
    if (!conn) {
        return fail(std::move(conn.error()));
    }
    return call(Item{conn->get(), attrs->get()});
}

// Whether an item of the address exists but stays locked. Searching never prompts.
bool has_locked_item(const Item& item) {
    GError* error = nullptr;
    GList* found = secret_service_search_sync(item.service, &schema(), item.attributes,
                                              SECRET_SEARCH_ALL, nullptr, &error);
    if (error != nullptr) {
        g_error_free(error);
    }
    bool locked = false;
    for (GList* at = found; at != nullptr; at = at->next) {
        locked = locked || secret_item_get_locked(static_cast<SecretItem*>(at->data)) != FALSE;
    }
    g_list_free_full(found, g_object_unref);
    return locked;
}

class SecretServiceStore final : public CredentialStore {
public:
    Result<std::optional<std::string>, CredentialError> get(std::string_view service,
                                                            std::string_view account) override {
        return with_item(service, account, [](const Item& item) {
            using Got = Result<std::optional<std::string>, CredentialError>;
            GError* error = nullptr;
            ValuePtr value(secret_service_lookup_sync(item.service, &schema(), item.attributes,
                                                      nullptr, &error));
            if (error != nullptr) {
                return Got(fail(access_error(error)));
            }
            if (value == nullptr) {
                // A locked keyring whose unlock prompt was dismissed answers nothing, which
                // would read as no password saved.
                if (has_locked_item(item)) {
                    return Got(fail(
                        CredentialError{CredentialError::Stage::Access, "the keyring is locked"}));
                }
                return Got(std::optional<std::string>());
            }
            gsize length = 0;
            const gchar* bytes = secret_value_get(value.get(), &length);
            return Got(std::optional<std::string>(std::in_place, bytes, length));
        });
    }

    Result<void, CredentialError> set(std::string_view service, std::string_view account,
                                      std::string_view secret) override {
        const std::string label = std::string(service) + " " + std::string(account);
        return with_item(service, account, [&](const Item& item) -> Result<void, CredentialError> {
            // libsecret copies the secret into its own non-pageable memory.
            ValuePtr value(
                secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
            GError* error = nullptr;
            const gboolean stored = secret_service_store_sync(
                item.service, &schema(), item.attributes, SECRET_COLLECTION_DEFAULT, label.c_str(),
                value.get(), nullptr, &error);
            if (error != nullptr) {
                return fail(access_error(error));
            }
            if (!stored) {
                // A dismissed unlock prompt fails without a reason of its own.
                return fail(CredentialError{CredentialError::Stage::Access,
                                            "the keyring is locked or refused the write"});
            }
            return {};
        });
    }

    Result<void, CredentialError> remove(std::string_view service,
                                         std::string_view account) override {
        return with_item(service, account, [](const Item& item) -> Result<void, CredentialError> {
            GError* error = nullptr;
            // FALSE without an error means nothing matched: already deleted.
            secret_service_clear_sync(item.service, &schema(), item.attributes, nullptr, &error);
            if (error != nullptr) {
                return fail(access_error(error));
            }
            return {};
        });
    }
};

} // namespace

CredentialStore& system_credentials() {
    static SecretServiceStore store;
    return store;
}

} // namespace corvane::platform
