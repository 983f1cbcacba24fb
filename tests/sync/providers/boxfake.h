#pragma once

// The Box stand-in (box_fake.py beside this file) as the tests drive it.

#include "sync/providers/boxprovider.h"
#include "sync/transport/httptransport.h"
#include "sync/transport/storageerror.h"
#include "tests/sync/providers/controlledfake.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <functional>
#include <optional>

namespace velm::testing {

class BoxFake : public ControlledFake {
public:
    sync::BoxStorageProvider::Endpoints endpoints() const
    {
        return {QUrl(base() + QStringLiteral("/2.0/")), QUrl(base() + QStringLiteral("/api/2.0/"))};
    }

    // Files below the account's root: path -> {id, etag, size, sha1, text}.
    QJsonObject files() { return control(QStringLiteral("tree")).value("files").toObject(); }
    QStringList folders()
    {
        QStringList names;
        for (const QJsonValue &name : control(QStringLiteral("tree")).value("folders").toArray())
            names.append(name.toString());
        return names;
    }

    // As another device: a new file or a new version of the file at the path (below the root).
    QJsonObject put(const QString &path, const QByteArray &text)
    {
        return control(QStringLiteral("put"),
                       {{QStringLiteral("path"), path}, {QStringLiteral("text"), QString::fromUtf8(text)}});
    }

};

} // namespace velm::testing
