#pragma once

#include "transfer/import/report.h"

#include <QDialog>
#include <QFrame>
#include <QStringList>

#include <functional>

class QComboBox;
class QLabel;
class QMimeData;

namespace velm::store {
class Library;
}

namespace velm::app {

// Local files and folders of a drag; empty when any of its addresses isn't a local file.
QStringList localPaths(const QMimeData *data);

// The box files are dropped on, with links to browse for files or a folder.
class ImportDropBox : public QFrame {
    Q_OBJECT
public:
    explicit ImportDropBox(QWidget *parent = nullptr);
    void setHighlighted(bool on);
    bool isHighlighted() const { return highlighted; }

signals:
    void dropped(const QStringList &paths);
    void browseFiles();
    void browseFolder();

protected:
    void changeEvent(QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    bool highlighted = false;
};

// The Settings window's Import tab: the notebook to import into, the drop box, the last import's
// result and the guide to exporting from other apps. The importing itself is the importer's.
class ImportSettingsPage : public QWidget {
    Q_OBJECT
public:
    using Importer = std::function<transfer::Report(const QStringList &paths, const QString &notebookId)>;

    ImportSettingsPage(store::Library *library, Importer importer, const QString &notebookId,
                       bool storageMissing, QWidget *parent = nullptr);

    transfer::Report importPaths(const QStringList &paths);
    void reloadNotebooks(const QString &notebookId);

    // The browse dialogs; tests answer them.
    std::function<QStringList(QWidget *)> askFiles;
    std::function<QString(QWidget *)> askFolder;

private:
    store::Library *library;
    Importer importer;
    QComboBox *notebookBox = nullptr;
    ImportDropBox *dropBox = nullptr;
    QLabel *results = nullptr;
};

// Written steps for exporting from other apps.
class ImportGuideDialog : public QDialog {
    Q_OBJECT
public:
    explicit ImportGuideDialog(QWidget *parent = nullptr);
};

// The guide as HTML, every text escaped.
QString importGuideHtml();

} // namespace velm::app
