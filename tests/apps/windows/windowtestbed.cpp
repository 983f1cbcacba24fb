/*
 * Gives window tests a simulated file drop, settings and libraries of their own, and note content
 * built from plain text. Settings must be redirected into the temporary directory before a test's
 * library is opened, because opening one also clears the settings.
 */
#include "windowtestbed.h"

#include <QApplication>
#include <QDropEvent>
#include <QJsonArray>
#include <QMimeData>

#include <QSettings>
#include <QTest>

namespace velm::app::testbed {

bool dropFile(QWidget *target, const QString &path)
{
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    const QPoint at = target->rect().center();
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    QDragEnterEvent enter(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    // Accepting is not enough: a target that switches the action to move or link fails here,
    // before any drop is sent.
    if (!enter.isAccepted() || enter.dropAction() != Qt::CopyAction)
        return false;
    QDragMoveEvent move(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QDropEvent drop(QPointF(at), offered, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted() && drop.dropAction() == Qt::CopyAction;
}

void keepSettingsIn(const QTemporaryDir &dir)
{
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.filePath(QStringLiteral("settings")));
}

std::unique_ptr<store::Library> freshLibrary(const QTemporaryDir &dir, int &opened)
{
    // Relies on keepSettingsIn having run; otherwise this would clear settings outside the
    // temporary directory.
    QSettings().clear();
    // The caller's counter goes up first, so 0 opens library1.sqlite3 and the next test gets
    // library2.sqlite3.
    return store::Library::open(dir.filePath(QStringLiteral("library%1.sqlite3").arg(++opened)));
}

void WindowTestCase::initTestCase()
{
    QVERIFY(dir.isValid());
    keepSettingsIn(dir);
}

void WindowTestCase::init()
{
    library = freshLibrary(dir, libraries);
    QVERIFY(library);
}

void WindowTestCase::cleanup()
{
    // The window works on a reference to the library, so it goes first.
    window.reset();
    library.reset();
}

QJsonObject documentOf(const QString &text)
{
    QJsonArray content;
    for (const QString &line : text.split(u'\n')) {
        QJsonObject paragraph{{"type", "paragraph"}};
        // "a\n\nb" gives three paragraphs, the middle one without a content key.
        if (!line.isEmpty())
            paragraph["content"] = QJsonArray{QJsonObject{{"type", "text"}, {"text", line}}};
        content.append(paragraph);
    }
    return QJsonObject{{"type", "doc"}, {"content", content}};
}

store::PreparedNote prepared(const QString &text)
{
    return *store::prepareNoteJson(documentOf(text));
}

} // namespace velm::app::testbed
