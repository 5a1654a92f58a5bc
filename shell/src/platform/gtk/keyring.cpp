// The Secret Service (libsecret) as the system's secret store.
//
// Supports: get, set and remove of one text per item name, in the default
// collection (the user's login keyring), unlocking it through the service's
// own prompt when it is locked.
//
// Not supported: choosing another collection, or noticing that the keyring
// was locked again after the first use; a later call then fails and the
// caller sees that failure.
//
// Every call is synchronous: libsecret runs each on a private main context,
// so they are safe on the worker pool and never touch the GTK loop.

#include "platform/gtk/keyring.hpp"

#include "platform/gtk/gerror.hpp"

#include <libsecret/secret.h>

namespace whiskly::platform::gtk {

namespace {

constexpr const char* name_attribute = "name";

class KeyringSecretStore final : public SecretStore {
public:
    KeyringSecretStore(std::string identifier, std::string label)
        : identifier_(std::move(identifier)), label_(std::move(label)) {
        schema_ = {};
        schema_.name = identifier_.c_str();
        schema_.flags = SECRET_SCHEMA_NONE;
        schema_.attributes[0] = {name_attribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
        schema_.attributes[1] = {nullptr, SecretSchemaAttributeType(0)};
    }

    Result<std::optional<std::string>> get(const std::string& name) override {
        GError* error = nullptr;
        gchar* value = secret_password_lookup_sync(&schema_, nullptr, &error, name_attribute,
                                                   name.c_str(), nullptr);
        if (error)
            return std::unexpected("keyring lookup failed: " + message_of(error, "unknown error"));
        if (!value)
            return std::optional<std::string>{};
        std::string text(value);
        secret_password_free(value);
        return std::optional<std::string>(std::move(text));
    }

    Status set(const std::string& name, const std::string& value) override {
        GError* error = nullptr;
        std::string label = label_ + " " + name;
        gboolean stored = secret_password_store_sync(&schema_, SECRET_COLLECTION_DEFAULT,
                                                     label.c_str(), value.c_str(), nullptr, &error,
                                                     name_attribute, name.c_str(), nullptr);
        if (!stored || error)
            return std::unexpected("keyring store failed: " + message_of(error, "refused"));
        return {};
    }

    Status remove(const std::string& name) override {
        GError* error = nullptr;
        // False without an error only means there was nothing to remove.
        secret_password_clear_sync(&schema_, nullptr, &error, name_attribute, name.c_str(),
                                   nullptr);
        if (error)
            return std::unexpected("keyring removal failed: " + message_of(error, "unknown error"));
        return {};
    }

private:
    std::string identifier_;
    std::string label_;
    SecretSchema schema_;
};

// The default collection, unlocked; an error says why it cannot be used.
Status usable_default_collection(SecretService* service) {
    GError* error = nullptr;
    SecretCollection* collection = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    if (error)
        return std::unexpected("no default keyring: " + message_of(error, "unknown error"));
    if (!collection)
        return std::unexpected("the Secret Service has no default keyring");
    Status usable;
    if (secret_collection_get_locked(collection)) {
        GList* objects = g_list_append(nullptr, collection);
        GList* unlocked = nullptr;
        gint count = secret_service_unlock_sync(service, objects, nullptr, &unlocked, &error);
        g_list_free(objects);
        g_list_free_full(unlocked, g_object_unref);
        if (error)
            usable = std::unexpected("the keyring is locked: " + message_of(error, "unknown error"));
        else if (count < 1)
            usable = std::unexpected("the keyring is locked and was not unlocked");
    }
    g_object_unref(collection);
    return usable;
}

} // namespace

Result<std::unique_ptr<SecretStore>> open_keyring(const AppInfo& info) {
    GError* error = nullptr;
    // Opening a session makes a round trip, so a bus without the service fails here.
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service || error) {
        if (service)
            g_object_unref(service);
        return std::unexpected("no Secret Service answers: " + message_of(error, "unknown error"));
    }
    auto usable = usable_default_collection(service);
    g_object_unref(service);
    if (!usable)
        return std::unexpected(usable.error());
    return std::unique_ptr<SecretStore>(
        std::make_unique<KeyringSecretStore>(info.identifier, info.product_name));
}

} // namespace whiskly::platform::gtk
