#include "platform/secretservice.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

// glib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <cstring>

namespace velm::platform::secrets {

namespace {

constexpr guint deadlineMs = 30000;

const SecretSchema *schema()
{
    static const SecretSchema credentials = {
        "com.velmora.Credential",
        SECRET_SCHEMA_NONE,
        {
            {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &credentials;
}

// GIO would start a bus of its own through X11 when none is given; a program asking for a secret
// must not leave a daemon behind, so without an address or the user's bus socket there is none.
bool hasSessionBus()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

// One asynchronous libsecret call run on a main context of this call's own: the Qt event loop of
// the calling thread is neither run nor disturbed. The call is never cancelled: cancelling a call
// whose unlock prompt is up dismisses the prompt, and gnome-keyring-daemon 42 aborts on that,
// taking the keyring away from every program of the desktop. A call still unanswered at the
// deadline is left to the prompt instead: nothing waits for it any longer, and the context it would
// answer on is kept, never run again, for as long as the process lives.
class Call {
public:
    Call() : m_context(g_main_context_new()) { g_main_context_push_thread_default(m_context); }
    ~Call()
    {
        g_main_context_pop_thread_default(m_context);
        if (m_abandoned)
            return;
        if (m_result)
            g_object_unref(m_result);
        g_main_context_unref(m_context);
    }
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;

    // None: the calls are never cancelled.
    GCancellable *cancellable() const { return nullptr; }
    static void done(GObject *, GAsyncResult *result, gpointer self)
    {
        static_cast<Call *>(self)->m_result = G_ASYNC_RESULT(g_object_ref(result));
    }

    // Waits for the started call; its result, owned by this object, or null when the deadline
    // passed first.
    GAsyncResult *wait()
    {
        bool late = false;
        GSource *deadline = g_timeout_source_new(deadlineMs);
        g_source_set_callback(
            deadline,
            [](gpointer flag) -> gboolean {
                *static_cast<bool *>(flag) = true;
                return G_SOURCE_REMOVE;
            },
            &late, nullptr);
        g_source_attach(deadline, m_context);
        while (!m_result && !late)
            g_main_context_iteration(m_context, TRUE);
        g_source_destroy(deadline);
        g_source_unref(deadline);
        if (!m_result) {
            // The answer, should it come, is delivered to the kept context, which nothing runs: the
            // callback above never sees this object again.
            m_abandoned = true;
            return nullptr;
        }
        return m_result;
    }

private:
    GMainContext *m_context;
    GAsyncResult *m_result = nullptr;
    bool m_abandoned = false;
};

GHashTable *attributesOf(const QByteArray &target)
{
    GHashTable *attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char *>("target"), const_cast<char *>(target.constData()));
    return attributes;
}

// Errors are dropped unread: their messages may quote what the service was asked.
bool succeeded(gboolean ok, GError *error)
{
    if (error)
        g_error_free(error);
    return ok;
}

// Whether an item of this target exists, locked ones included, without unlocking anything;
// true also when the search itself fails, since then nothing says the item is gone.
bool holdsItem(const QByteArray &target)
{
    GHashTable *attributes = attributesOf(target);
    Call call;
    secret_password_searchv(schema(), attributes, SECRET_SEARCH_NONE, call.cancellable(), &Call::done, &call);
    g_hash_table_unref(attributes);
    GAsyncResult *result = call.wait();
    if (!result)
        return true;
    GError *error = nullptr;
    GList *items = secret_password_search_finish(result, &error);
    const bool failed = error != nullptr;
    succeeded(true, error);
    const bool found = items != nullptr;
    g_list_free_full(items, g_object_unref);
    return failed || found;
}

} // namespace

bool available()
{
    if (!hasSessionBus())
        return false;
    Call call;
    secret_service_get(SECRET_SERVICE_OPEN_SESSION, call.cancellable(), &Call::done, &call);
    GAsyncResult *result = call.wait();
    if (!result)
        return false;
    GError *error = nullptr;
    SecretService *service = secret_service_get_finish(result, &error);
    if (!service)
        return succeeded(false, error);
    g_object_unref(service);
    return true;
}

std::optional<QByteArray> read(const QString &target)
{
    return lookup(target).value;
}

namespace {

Lookup lookupOnce(const QByteArray &name)
{
    GHashTable *attributes = attributesOf(name);
    Call call;
    secret_password_lookupv(schema(), attributes, call.cancellable(), &Call::done, &call);
    g_hash_table_unref(attributes);
    GAsyncResult *result = call.wait();
    // Unanswered (an unlock prompt nobody has answered yet): this read failed, and the prompt stays.
    if (!result)
        return {std::nullopt, true};
    GError *error = nullptr;
    SecretValue *value = secret_password_lookup_binary_finish(result, &error);
    if (!value) {
        // libsecret answers a bus without a Secret Service like a missing item, and so an item it
        // couldn't unlock (a locked keyring whose prompt nobody answered): a miss is only a miss
        // when the service is there and holds no such item, locked or not.
        const bool failed = error != nullptr;
        succeeded(false, error);
        return {std::nullopt, failed || !available() || holdsItem(name)};
    }
    gsize length = 0;
    const gchar *bytes = secret_value_get(value, &length);
    QByteArray out(bytes, qsizetype(length));
    // The value is ours alone here; its bytes go before the memory is handed back.
    std::memset(const_cast<gchar *>(bytes), 0, length);
    secret_value_unref(value);
    return {std::move(out), false};
}

} // namespace

Lookup lookup(const QString &target)
{
    if (!hasSessionBus())
        return {std::nullopt, true};
    const QByteArray name = target.toUtf8();
    // While another process rewrites an entry, the keyring can miss it for a moment although it
    // holds it; asking again tells that from a keyring that stays locked. A slow failure (an
    // unlock prompt nobody answered, a service that hangs) is not asked again.
    gint64 started = g_get_monotonic_time();
    Lookup found = lookupOnce(name);
    for (int again = 0; again < 3 && found.failed && g_get_monotonic_time() - started < 500000; ++again) {
        g_usleep(20000);
        started = g_get_monotonic_time();
        found = lookupOnce(name);
    }
    return found;
}

bool write(const QString &target, const QByteArray &bytes)
{
    if (!hasSessionBus())
        return false;
    const QByteArray name = target.toUtf8();
    // The keyring moves an entry's time only when something of it changes; the same bytes written
    // again would leave no trace while new bytes do. The label carries the moment of the write.
    const QByteArray label =
        name + " (written " + QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toUtf8() + ')';
    SecretValue *value = secret_value_new(bytes.constData(), bytes.size(), "application/octet-stream");
    GHashTable *attributes = attributesOf(name);
    Call call;
    secret_password_storev_binary(schema(), attributes, SECRET_COLLECTION_DEFAULT, label.constData(), value,
                                  call.cancellable(), &Call::done, &call);
    g_hash_table_unref(attributes);
    secret_value_unref(value);
    GAsyncResult *result = call.wait();
    if (!result)
        return false;
    GError *error = nullptr;
    return succeeded(secret_password_store_finish(result, &error), error);
}

void remove(const QString &target)
{
    erase(target);
}

bool erase(const QString &target)
{
    if (!hasSessionBus())
        return false;
    const QByteArray name = target.toUtf8();
    GHashTable *attributes = attributesOf(name);
    Call call;
    secret_password_clearv(schema(), attributes, call.cancellable(), &Call::done, &call);
    g_hash_table_unref(attributes);
    GAsyncResult *result = call.wait();
    if (!result)
        return false;
    GError *error = nullptr;
    // FALSE without an error: nothing was deleted, because there was nothing or no service.
    const gboolean deleted = secret_password_clear_finish(result, &error);
    const bool failed = error != nullptr;
    succeeded(true, error);
    return !failed && (deleted || available());
}

QStringList list(const QString &prefix)
{
    QStringList out;
    if (!hasSessionBus())
        return out;
    GHashTable *attributes = g_hash_table_new(g_str_hash, g_str_equal);
    Call call;
    // Names only: locked entries are listed without unlocking anything.
    secret_password_searchv(schema(), attributes, SECRET_SEARCH_ALL, call.cancellable(), &Call::done, &call);
    g_hash_table_unref(attributes);
    GAsyncResult *result = call.wait();
    if (!result)
        return out;
    GError *error = nullptr;
    GList *items = secret_password_search_finish(result, &error);
    succeeded(true, error);
    for (GList *item = items; item; item = item->next) {
        GHashTable *found = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(item->data));
        if (const auto *name = static_cast<const char *>(g_hash_table_lookup(found, "target"))) {
            const QString text = QString::fromUtf8(name);
            if (text.startsWith(prefix))
                out.append(text);
        }
        g_hash_table_unref(found);
    }
    g_list_free_full(items, g_object_unref);
    out.sort();
    out.removeDuplicates();
    return out;
}

std::optional<QList<Item>> items(const QString &prefix)
{
    if (!hasSessionBus())
        return std::nullopt;
    GHashTable *attributes = g_hash_table_new(g_str_hash, g_str_equal);
    Call call;
    secret_password_searchv(schema(), attributes, SECRET_SEARCH_ALL, call.cancellable(), &Call::done, &call);
    g_hash_table_unref(attributes);
    GAsyncResult *result = call.wait();
    if (!result)
        return std::nullopt;
    GError *error = nullptr;
    GList *found = secret_password_search_finish(result, &error);
    if (error) {
        succeeded(false, error);
        g_list_free_full(found, g_object_unref);
        return std::nullopt;
    }
    QList<Item> out;
    for (GList *item = found; item; item = item->next) {
        auto *retrievable = SECRET_RETRIEVABLE(item->data);
        GHashTable *names = secret_retrievable_get_attributes(retrievable);
        if (const auto *name = static_cast<const char *>(g_hash_table_lookup(names, "target"))) {
            const QString text = QString::fromUtf8(name);
            if (text.startsWith(prefix)) {
                Item entry;
                entry.target = text;
                if (const guint64 seconds = secret_retrievable_get_modified(retrievable))
                    entry.modified = QDateTime::fromSecsSinceEpoch(qint64(seconds), Qt::UTC);
                out.append(entry);
            }
        }
        g_hash_table_unref(names);
    }
    g_list_free_full(found, g_object_unref);
    std::sort(out.begin(), out.end(), [](const Item &a, const Item &b) { return a.target < b.target; });
    QList<Item> kept;
    for (Item &entry : out) {
        Lookup value = lookup(entry.target);
        if (value.failed)
            return std::nullopt;
        // An entry removed since the search is no longer there to list.
        if (!value.value)
            continue;
        entry.size = value.value->size();
        std::memset(value.value->data(), 0, size_t(value.value->size()));
        kept.append(std::move(entry));
    }
    return kept;
}

} // namespace velm::platform::secrets
