#pragma once

// git merge-file as the reference for a merge of lines (words or paragraphs, one a line).

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

namespace velm::testing {

struct GitMerge {
    bool clean = false;
    QStringList lines;
};

// git merge-file -p over three texts of one item per line.
inline GitMerge gitMerge(const QStringList &base, const QStringList &local, const QStringList &remote)
{
    QTemporaryDir dir;
    const auto write = [&](const QString &name, const QStringList &lines) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly))
            qFatal("can't write %s", qPrintable(name));
        for (const QString &line : lines)
            file.write(line.toUtf8() + '\n');
        return file.fileName();
    };
    QProcess git;
    git.start(QStringLiteral("git"), {QStringLiteral("merge-file"), QStringLiteral("-p"), write("local", local),
                                      write("base", base), write("remote", remote)});
    if (!git.waitForFinished(60000))
        qFatal("git merge-file did not finish");
    GitMerge out;
    out.clean = git.exitStatus() == QProcess::NormalExit && git.exitCode() == 0;
    const QString merged = QString::fromUtf8(git.readAllStandardOutput());
    out.lines = merged.split(u'\n');
    if (!out.lines.isEmpty() && out.lines.last().isEmpty())
        out.lines.removeLast();
    return out;
}

} // namespace velm::testing
