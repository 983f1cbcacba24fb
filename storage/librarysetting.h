#pragma once

#include "sync/transport/storageprovider.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <functional>
#include <optional>

// Where the account says the user's notes are kept: the "library" entry of the account's settings,
// which every device of the user reads. The value comes from the account service and other devices,
// so nothing in it is used before readLibrarySetting has checked it.
namespace velm::storage {

enum class LibraryProvider : int {
    iCloud = 0,
    dropbox = 1,
    oneDrive = 2,
    box = 3,
};

// "iCloud", "dropbox", "oneDrive", "box", compared exactly.
std::optional<LibraryProvider> libraryProviderFromName(const QString &name);
QString libraryProviderName(LibraryProvider provider);

// Every leading and trailing "/" removed.
QString trimSlashes(const QString &text);
// At most 512 UTF-16 units once trimmed, no backslash, and every part between slashes neither empty,
// "." nor "..", nor holding a control or format character. An empty path is valid.
bool isValidLibraryPath(const QString &text);
// 1 to 128 ASCII letters, digits, "_", "-" and ".".
bool isValidRepositoryId(const QString &text);

class LibraryLocation {
public:
    LibraryLocation() = default;
    // The path without its outer slashes, kept only when something is left; the repository id only
    // when it is not empty.
    LibraryLocation(LibraryProvider provider, const std::optional<QString> &path,
                    const std::optional<QString> &repositoryId, bool encrypted);

    LibraryProvider provider = LibraryProvider::dropbox;
    std::optional<QString> path;
    std::optional<QString> repositoryId;
    bool encrypted = false;

    // {"provider", "path" (or null), "repositoryId" (or null), "encrypted"}.
    QJsonObject toJson() const;
    // The provider's display name, then " › " and the path when there is one.
    QString describe(const std::function<QString(sync::ProviderKind)> &displayName) const;
    // The same provider and path, and the same repository when both name one; encryption aside.
    bool sameLocation(const LibraryLocation &other) const;

    friend bool operator==(const LibraryLocation &, const LibraryLocation &) = default;
};

// The location the value describes; nothing for anything that breaks a rule, which then decides
// nothing.
std::optional<LibraryLocation> readLibrarySetting(const QJsonValue &value);

// Whether the account may keep the entry: "library" with null or a readable location, or one of the
// synced preferences with a value it accepts.
bool isValidAccountSetting(const QString &key, const QJsonValue &value);

// Provider and path of the local one; repository and encryption of the local one when it names a
// repository, else of the account's.
LibraryLocation mergeLibraryLocations(const LibraryLocation &account, const LibraryLocation &local);

sync::ProviderKind libraryProviderKind(LibraryProvider provider);
std::optional<LibraryProvider> libraryProviderOf(sync::ProviderKind kind);

// What the account's "library" entry says.
struct AccountLibrary {
    enum State : int {
        absent = 0,     // no entry, or null
        present = 1,
        unreadable = 2, // a value readLibrarySetting refuses
    };
    State state = absent;
    LibraryLocation location; // only when present
};

// Where this PC keeps its notes, as the account can name it.
struct LocalLibrary {
    enum State : int {
        none = 0,    // no storage chosen yet
        unnamed = 1, // this PC only, a plain folder: nothing the account can name
        named = 2,
    };
    State state = none;
    LibraryLocation location; // only when named
};

struct LibraryDecision {
    enum Kind : int {
        none = 0,
        storeInAccount = 1,   // first: what to store
        adoptFromAccount = 2, // first: the account's location
        conflict = 3,         // first: this PC's, second: the account's
        accountChanged = 4,   // second: the account's location
    };
    Kind kind = none;
    LibraryLocation first;
    LibraryLocation second;
};

// What to do when the account connects. declined is the account location the user once chose not
// to open.
LibraryDecision decideLibraryAtConnect(const LocalLibrary &local, const AccountLibrary &account,
                                       const std::optional<LibraryLocation> &declined);
// What to do after this PC's library changed.
LibraryDecision decideLibraryAfterLocalChange(const LocalLibrary &local, const AccountLibrary &account);

} // namespace velm::storage
