// Feeds arbitrary bytes to the readers of what other devices and the account service send: the
// repository's settings file, the service's settings and token answers, stored credentials and
// sign-in callbacks, and the account's "library" entry. A crash, a sanitizer report, or a settings file whose entries don't read back
// the same after they were written is a finding.
//
//   cmake -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
//         -DVELMORA_FUZZ=ON -DVELMORA_SANITIZE=ON
//   cmake --build build/fuzz --target fuzz_settingsfile
//   build/fuzz/tests/fuzz/fuzz_settingsfile -max_total_time=300 -max_len=4096 corpus/

#include "account/client/accountcredentials.h"
#include "account/client/nativeaccountclient.h"
#include "document/json.h"
#include "storage/librarysetting.h"
#include "storage/settingsfile.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace velm;
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const storage::SettingsFileRead read = storage::readSettingsFile(bytes);
    if (read.ok) {
        const storage::SettingsFileRead again = storage::readSettingsFile(storage::writeSettingsFile(read.entries));
        if (!again.ok || again.newer || !(again.entries == read.entries))
            std::abort();
    }
    if (const std::optional<QJsonValue> value = json::parse(bytes, 192)) {
        const storage::RemoteSettings remote = storage::readRemoteSettings(*value);
        if (remote.entries.size() > size_t(storage::maxSettingEntries))
            std::abort();
        // A location read from the account names no path step out of its folder and reads back the
        // same from what it writes.
        if (const std::optional<storage::LibraryLocation> location = storage::readLibrarySetting(*value)) {
            if (location->path && (location->path->isEmpty() || location->path->size() > 512
                                   || location->path->contains(u'\\') || !storage::isValidLibraryPath(*location->path)
                                   || location->path->split(u'/').contains(QStringLiteral(".."))))
                std::abort();
            if (location->repositoryId && !storage::isValidRepositoryId(*location->repositoryId))
                std::abort();
            if (storage::readLibrarySetting(location->toJson()) != location)
                std::abort();
        }
        if (const std::optional<storage::AccountIdentity> who = storage::readAccountIdentity(*value)) {
            if (who->id.isEmpty() || who->id.size() > 256)
                std::abort();
        }
    }
    if (const std::optional<storage::AccountCredentials> stored = storage::AccountCredentials::fromJson(bytes)) {
        if (storage::AccountCredentials::fromJson(stored->toJson()) != stored)
            std::abort();
    }
    try {
        storage::NativeAccountClient::parseCallback(QString::fromUtf8(bytes), QStringLiteral("state"));
    } catch (const storage::AccountError &) {
    }
    return 0;
}
