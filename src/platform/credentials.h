// Secrets in the desktop keyring (Secret Service through libsecret): the API keys of the image
// services and the key that protects the companion player's token. Nothing here ever writes a
// secret to a file.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace lumarko::platform {

// One item of the keyring: its schema name and one text attribute that finds it.
struct SecretItem {
    std::string_view schema;
    std::string_view attribute;
    std::string_view value;
    std::string_view label;
};

// The keyring's failure text (libsecret's or D-Bus's message).
struct SecretError {
    std::string text;
};

// The stored bytes, absent when the keyring holds no such item.
std::expected<std::optional<std::string>, SecretError> lookup_secret(const SecretItem& item);
// Stores or replaces the item in the default collection.
std::expected<void, SecretError> store_secret(const SecretItem& item, std::string_view secret);
// Removes the item; an item that was not there is no failure.
std::expected<void, SecretError> clear_secret(const SecretItem& item);

// The API key of a service ("de.tovi.lumarko.openai"), kept under the target "<service>/api-key".
std::string api_key_target(std::string_view service);
std::expected<void, std::string> write_api_key_credential(std::string_view service, std::string_view key);
// The key, absent when none is stored; an empty or non-UTF-8 item is an error.
std::expected<std::optional<std::string>, std::string> read_api_key_credential(std::string_view service);
std::expected<void, std::string> delete_api_key_credential(std::string_view service);

}  // namespace lumarko::platform
