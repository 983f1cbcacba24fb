#pragma once

// Reads a repository folder the way another program would: check_repository.py, beside this
// header, with Python's json, hashlib and datetime and the sha256sum tool: every item file is JSON whose
// "hash" is the SHA-256 of the raw "payload" text as written, its times read as ISO-8601, "velm.json" is
// exactly its own pretty form, every attachment is named by the SHA-256 of its bytes, and each revision given
// on standard input ("path", a tab, "revision" per line) is the first 32 digits of sha256sum.

#include "tests/pythonoracle.h"

#include <QDir>
#include <QFile>
#include <QString>

namespace velm::testing {

// "checked N" and nothing else when every file passes; the problems found otherwise.
inline PythonRun checkRepository(const QString &root, const QByteArray &revisions = {})
{
    QFile script(QStringLiteral(VELMORA_REPOSITORY_CHECK));
    if (!script.open(QIODevice::ReadOnly))
        return PythonRun{false, {}, QStringLiteral("can't read %1").arg(script.fileName())};
    return runPython(QString::fromUtf8(script.readAll()), {QDir(root).absolutePath()}, revisions);
}

} // namespace velm::testing
