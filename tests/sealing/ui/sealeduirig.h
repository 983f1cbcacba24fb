/*
 * Builds the receiving side of a sealed note and the sealed bytes to feed it. A SealedUiRig makes
 * its settings, account service, device and sealing service in that order, because each later part
 * is built from earlier ones, and opens a library in the same temporary folder. sealedFor takes a
 * note out of a sender's library and seals it with the identity of device "a", so a rig can open
 * the result only if its own device is among the recipients. The PIN given there is the one the
 * reader has to type.
 */
#pragma once

// What the sealed-note windows' tests share: a library, an account service signed in or out
// against an address where nothing listens, a sealing service over an in-memory device, and
// sealed files made for that device or another.

#include "account/accountservice.h"
#include "account/client/nativeaccountclient.h"
#include "sealing/app/sealedcontent.h"
#include "sealing/app/sealingdevice.h"
#include "sealing/app/sealingservice.h"
#include "sealing/sealedfile.h"
#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/notes/preparation.h"
#include "sync/transport/httptransport.h"
#include "tests/sealing/sealfixtures.h"
#include "tests/sealing/sealingservicefake.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>

namespace velm::testing {

inline QUrl nothingListens()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return QUrl(QStringLiteral("http://127.0.0.1:%1/acct/").arg(port));
}

inline const FakeAccount &bobAccount()
{
    static const FakeAccount bob{"tok-bob", "acct-bob", "bob@example.com", "Bob"};
    return bob;
}

// A small red picture stored in the library.
inline store::Resource storePicture(store::Library &library)
{
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    image.save(&out, "PNG");
    // A second buffer, opened for reading at the start of the PNG bytes; the first is write-only
    // and stands at their end.
    QBuffer in;
    in.setData(bytes);
    in.open(QIODevice::ReadOnly);
    return library.addResource(in, QStringLiteral("red.png"), QString(), QString(), QString());
}

// Bob's PC: a library and the sealing parts of device "b".
struct SealedUiRig {
    explicit SealedUiRig(bool signedIn, const QUrl &base = nothingListens())
        : SealedUiRig(signedIn ? std::optional<FakeAccount>(bobAccount()) : std::nullopt, base, "b")
    {
    }

    SealedUiRig(const std::optional<FakeAccount> &signedInAs, const QUrl &base, const QByteArray &deviceName)
    {
        // The settings file lies in the rig's own folder, so a test neither reads nor changes the
        // settings of the user running it.
        settings = std::make_unique<QSettings>(dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
        auto client = accountClientAt(base, signedInAs, std::make_shared<sync::NetworkTransport>());
        account = std::make_unique<app::AccountService>(std::move(client), *settings, false);
        device = app::SealingDevice::inMemory(testing::device(deviceName).identity, QString::fromLatin1(deviceName));
        // Built on *account, so whoever replaces the account has to drop this service first and
        // build a new one afterwards.
        service = std::make_unique<app::SealingService>(*account, device);
        library = store::Library::open(dir.filePath(QStringLiteral("library.db")));
    }

    // Adds a note to the rig's library and returns its id. A document that the preparation refuses
    // ends the whole test process, since no test could go on without its note.
    QString note(const QString &title, const QJsonObject &document)
    {
        const std::optional<store::PreparedNote> prepared = store::prepareNoteJson(document);
        if (!prepared)
            qFatal("note refused");
        return library
            ->importNote(QString(), title, *prepared, 1'700'000'000'000, 1'700'000'001'000, false,
                         QJsonValue(QJsonValue::Null), QString())
            .id;
    }

    int countNotes() const
    {
        return store::queryValue(library->database(), QStringLiteral("SELECT count(*) FROM notes")).toInt();
    }

    // Declared first and so destroyed last: the library and the settings are gone before their
    // folder is removed.
    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<app::AccountService> account;
    std::shared_ptr<app::SealingDevice> device;
    std::unique_ptr<app::SealingService> service;
    std::unique_ptr<store::Library> library;
};

// The values in more follow the paragraph as its siblings: an image object passed there gives a
// doc whose content is [paragraph, image].
inline QJsonObject paragraphDoc(const QString &text, const QJsonArray &more = {})
{
    QJsonArray content{QJsonObject{{"type", "paragraph"},
                                   {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", text}}}}}};
    for (const QJsonValue &value : more)
        content.append(value);
    return {{"type", "doc"}, {"content", content}};
}

// A note of the sender's library sealed by device "a" (Ada) for the given devices.
inline QByteArray sealedFor(store::Library &senderLibrary, const QString &noteId,
                            const QList<seal::RecipientKey> &recipients, const QString &pin)
{
    const auto [note, resources] = app::sealedContent(senderLibrary, noteId, {});
    seal::SealingSender sender{QStringLiteral("ada@example.com"), QStringLiteral("Ada Lovelace"),
                               testing::device("a").identity};
    return seal::sealNote(note, QList<seal::sealednote::Resource>(resources.begin(), resources.end()), sender,
                          recipients, pin);
}

} // namespace velm::testing
