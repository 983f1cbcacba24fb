#pragma once

#include <QDateTime>
#include <QDialog>
#include <QString>
#include <memory>

class QLabel;
class QPushButton;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace velm::store {
class Library;
}

namespace velm::editor {
class NoteEditor;
class ResourceProvider;
class TaskProvider;
} // namespace velm::editor

namespace velm::app {

// The saved versions of one note, newest first and grouped by day, with a read-only preview of the
// chosen one. Saving and restoring are left to the owner, which hears of them through the signals.
class VersionHistoryDialog : public QDialog {
    Q_OBJECT
public:
    // The preview's task rows read their tasks through the provider, when there is one; nothing in
    // the preview can change a task.
    VersionHistoryDialog(store::Library *library, editor::ResourceProvider *resources, const QString &noteId,
                         QWidget *parent = nullptr, editor::TaskProvider *tasks = nullptr);
    ~VersionHistoryDialog() override;

    // Lists the versions again, keeping the chosen one when it is still there.
    void reload();
    // Empty when no version row is current.
    QString selectedRevisionId() const;
    void showSelectedVersion();
    // Asks first; the owner closes the dialog once the version is back.
    void confirmRestore();

signals:
    void saveVersionRequested();
    void restoreRequested(const QString &revisionId);

protected:
    void changeEvent(QEvent *event) override;

private:
    friend class TestTeleprompterAndHistory;

    // A row's text in the colours of its state: muted lines on the list, one colour that reads
    // on the selection when chosen.
    void colourRow(QTreeWidgetItem *row);
    void colourRows();

    store::Library *library;
    QString noteId;
    QTreeWidget *list = nullptr;
    // The preview, a message about a version that can't be shown, and the empty history.
    QStackedWidget *pages = nullptr;
    QLabel *titleLabel = nullptr;
    editor::NoteEditor *preview = nullptr;
    QLabel *messageLabel = nullptr;
    QLabel *emptyLabel = nullptr;
    QPushButton *restoreButton = nullptr;
    std::unique_ptr<editor::TaskProvider> previewTasks;
};

// The local time of a stored UTC time; invalid when the text isn't one.
QDateTime localDateTime(const QString &isoUtc);

} // namespace velm::app
