/*
 * Turns a run's counts into one translated line and finds unused names for the notebooks an import
 * creates. The line opens with the counts and gains a sentence for each kind of trouble met. The
 * folder cap it names is read when the line is built, not kept in the report.
 */
#include "transfer/import/report.h"

#include "transfer/import/importparts.h"

#include "store/core/library.h"

#include <QCoreApplication>
#include <QLocale>
#include <QSet>

namespace velm::app::transfer {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("velm::app::transfer::Report", text);
}

QString counted(int count, const char *one, const char *many)
{
    return count == 1 ? tr(one) : tr(many).arg(count);
}

} // namespace

QString Report::summary() const
{
    // The note count stays even at zero, so the line is never empty: no notes and two files give
    // "0 notes, 2 files."
    QStringList parts{counted(notes, "1 note", "%1 notes")};
    if (files > 0)
        parts.append(counted(files, "1 file", "%1 files"));
    if (tasks > 0)
        parts.append(counted(tasks, "1 task", "%1 tasks"));
    QString line = parts.join(QStringLiteral(", ")) + QLatin1Char('.');
    if (unreadable > 0)
        line +=
            QLatin1Char(' ') + counted(unreadable, "1 item couldn't be read.", "%1 items couldn't be read.");
    if (!keptAsAttachments.isEmpty())
        line += QLatin1Char(' ') + tr("Kept as attachments (they couldn't be converted): %1.")
                                       .arg(keptAsAttachments.join(QStringLiteral(", ")));
    if (!keptAsPlainText.isEmpty())
        line += QLatin1Char(' ') + tr("Too long to read as Markdown, kept as plain text: %1.")
                                       .arg(keptAsPlainText.join(QStringLiteral(", ")));
    if (filesLeft > 0) {
        QLocale numbers = QLocale::c();
        // The C locale leaves out group separators by default; clearing the options makes 5000
        // read "5,000".
        numbers.setNumberOptions({});
        const QString cap = numbers.toString(detail::caps().folderFiles);
        const QString folders = cutFolders.join(QStringLiteral(", "));
        // One arg() call fills all the places in a single pass, so a percent sign in a folder name
        // isn't taken for a place.
        line += QLatin1Char(' ') +
                (filesLeft == 1
                     ? tr("A folder import takes at most %1 files: 1 more file in %2 wasn't read.").arg(cap, folders)
                     : tr("A folder import takes at most %1 files: %3 more files in %2 weren't read.")
                           .arg(cap, folders, numbers.toString(filesLeft)));
    }
    if (damaged)
        line += QLatin1Char(' ') +
                tr("An export ended early or is damaged: the notes before that point came in.");
    return line;
}

namespace detail {

QString notebookFor(store::Library &library, const QString &name)
{
    QString base = name.trimmed();
    if (base.isEmpty())
        base = QStringLiteral("Evernote");
    QSet<QString> taken;
    for (const store::Notebook &notebook : library.notebooks())
        taken.insert(notebook.name.toLower());
    QString candidate = base;
    // Names compare in lower case: with "Work" and "work 2" in use, "work" becomes "work 3".
    for (int n = 2; taken.contains(candidate.toLower()); ++n)
        candidate = QStringLiteral("%1 %2").arg(base).arg(n);
    return library.createNotebook(candidate, QString()).id;
}

} // namespace detail

} // namespace velm::app::transfer
