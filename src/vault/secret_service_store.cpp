// The credential store on the freedesktop Secret Service (GNOME Keyring, KWallet) through libsecret.
// Items carry exactly the attributes `service` and `username`, so `secret-tool lookup service S
// username U` finds what this program stored, and this program finds what secret-tool stored.
#include <libsecret/secret.h>

#include <string>

#include "core/glib_ptr.h"
#include "core/utf8_stream.h"
#include "vault/credential_store.h"

namespace tarvel {
namespace {

// Lets a null pointer pass and unreferences each value exactly once when its owner goes away.
struct SecretValueUnref {
  void operator()(SecretValue* v) const {
    if (v) secret_value_unref(v);
  }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

// No schema name is stored or matched: the two attributes alone identify an item.
const SecretSchema& password_schema() {
  // Built once on first use and returned by reference, so every call passes the same schema
  // address.
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "com.sshtarvel.app.Password";
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    // Slots left zeroed by the empty initializer end the attribute list after these two.
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return schema;
}

// Whether the bus failed to carry the call (no service, no bus, connection gone), as opposed to an
// answer of the service itself.
bool is_unreachable(const GError* e) {
  // Every GIO-level error counts as the bus failing; domains other than GIO and D-Bus count as
  // answers of the service.
  if (e->domain == G_IO_ERROR) return true;
  if (e->domain != G_DBUS_ERROR) return false;
  switch (e->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_TIMED_OUT:
    case G_DBUS_ERROR_IO_ERROR:
    case G_DBUS_ERROR_BAD_ADDRESS:
    case G_DBUS_ERROR_FILE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FAILED: return true;
    default: return false;
  }
}

// A null error still yields a failure text, so a call that reports failure without a GError is not
// lost.
Error store_error(const GErrorPtr& e) {
  if (!e) return make_error(store_text::failure("unknown error"));
  return make_error(is_unreachable(e.get()) ? store_text::unreachable(e->message) : store_text::failure(e->message));
}

// Used when opening the service fails: that failure counts as unreachable whatever its domain.
Error unreachable_error(const GErrorPtr& e) {
  return make_error(store_text::unreachable(e ? e->message : "unknown error"));
}

// Holds only the two names; each method opens its own connection and builds the attribute table
// afresh.
class SecretServiceEntry final : public CredentialEntry {
 public:
  SecretServiceEntry(std::string service, std::string username)
      : service_(std::move(service)), username_(std::move(username)) {}

  // libsecret updates an existing item with matching attributes in the default collection instead
  // of adding a second one.
  Status set_password(std::string_view password) override {
    auto service = connect();
    if (!service) return std::move(service).take_error();
    auto attrs = attributes();
    const std::string label = "OmbrelSSH Tarvel: " + username_ + "@" + service_;
    // The value takes the bytes with their explicit length, so the password needs no terminator.
    SecretValuePtr value(secret_value_new(password.data(), static_cast<gssize>(password.size()), "text/plain"));
    GError* raw = nullptr;
    const gboolean stored =
        secret_service_store_sync(service->get(), &password_schema(), attrs.get(), SECRET_COLLECTION_DEFAULT,
                                  label.c_str(), value.get(), nullptr, &raw);
    // Wrapped right after the call so the error is freed on every return path.
    GErrorPtr error(raw);
    if (!stored) return store_error(error);
    return ok_status();
  }

  Result<std::optional<std::string>> get_password() override {
    auto service = connect();
    if (!service) return std::move(service).take_error();
    auto attrs = attributes();
    GError* raw = nullptr;
    // SECRET_SEARCH_ALL returns every match so duplicates can be detected; UNLOCK and LOAD_SECRETS
    // unlock locked items and fetch their secrets in the same call, so secret_item_get_secret
    // below has a value.
    GObjectListPtr items(secret_service_search_sync(
        service->get(), &password_schema(), attrs.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        &raw));
    GErrorPtr error(raw);
    if (error) return store_error(error);
    const guint count = g_list_length(items.get());
    // No match is an answer, not an error: nothing is stored for the pair.
    if (count == 0) return std::optional<std::string>();
    // With two or more items the password to return would be arbitrary, so the error lists their
    // object paths instead, as in "Entry is matched by 2 credentials: [..., ...]".
    if (count > 1) return make_error(store_text::ambiguous(count, describe(items.get())));

    SecretValuePtr value(secret_item_get_secret(SECRET_ITEM(items->data)));
    if (!value) return make_error(store_text::failure("the item's secret could not be loaded"));
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    // Built from pointer and length, so the bytes are kept exactly as stored.
    std::string password(bytes, length);
    // Items written by other tools may hold arbitrary bytes; those are refused rather than passed
    // on as text.
    if (!is_utf8(password)) return make_error(store_text::kNotUtf8);
    return std::optional<std::string>(std::move(password));
  }

  Result<bool> delete_credential() override {
    auto service = connect();
    if (!service) return std::move(service).take_error();
    auto attrs = attributes();
    GError* raw = nullptr;
    // Clears every item matching the attributes; the result is false when none matched.
    const gboolean removed = secret_service_clear_sync(service->get(), &password_schema(), attrs.get(), nullptr, &raw);
    GErrorPtr error(raw);
    if (error) return store_error(error);
    return removed != FALSE;
  }

 private:
  // A connection of this command's own: nothing is cached between commands.
  static Result<GObjectPtr<SecretService>> connect() {
    // Opens a session for carrying secrets and loads the collections, which storing into the
    // default collection relies on.
    GError* raw = nullptr;
    GObjectPtr<SecretService> service(secret_service_open_sync(
        SECRET_TYPE_SERVICE, nullptr,
        static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION | SECRET_SERVICE_LOAD_COLLECTIONS), nullptr, &raw));
    GErrorPtr error(raw);
    if (!service) return unreachable_error(error);
    return service;
  }

  // The table borrows the key literals and this entry's string buffers without copying, so it is
  // only valid while the entry lives; each method uses it within its own call.
  GHashTablePtr attributes() const {
    GHashTablePtr attrs(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(attrs.get(), const_cast<char*>("service"), const_cast<char*>(service_.c_str()));
    g_hash_table_insert(attrs.get(), const_cast<char*>("username"), const_cast<char*>(username_.c_str()));
    return attrs;
  }

  // Describes duplicates by their D-Bus object paths, which name the items without reading their
  // secrets.
  static std::string describe(GList* items) {
    std::string out;
    for (GList* i = items; i; i = i->next) {
      if (!out.empty()) out += ", ";
      out += g_dbus_proxy_get_object_path(G_DBUS_PROXY(i->data));
    }
    return "[" + out + "]";
  }

  std::string service_;
  std::string username_;
};

class SecretServiceStore final : public CredentialStore {
 public:
  Result<std::unique_ptr<CredentialEntry>> entry(const std::string& service, const std::string& username) override {
    // Attributes travel as C strings: a NUL would silently name another entry.
    for (const auto& [name, value] : {std::pair{"service", &service}, std::pair{"username", &username}}) {
      if (value->find('\0') != std::string::npos)
        return make_error(store_text::invalid_attribute(name, "it contains a NUL character"));
    }
    // Making an entry contacts nothing; the bus is first reached by the entry's own methods.
    return std::unique_ptr<CredentialEntry>(std::make_unique<SecretServiceEntry>(service, username));
  }
};

}  // namespace

// The Secret Service store is the only one built here.
std::unique_ptr<CredentialStore> make_platform_credential_store() { return std::make_unique<SecretServiceStore>(); }

}  // namespace tarvel
