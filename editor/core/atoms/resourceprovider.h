#pragma once

#include "document/pastedimage.h"
#include "editor/core/atoms/resourcerecord.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QStringList>
#include <optional>

class QWidget;

namespace velm::editor {

// Tells the editor about stored files that changed outside it.
class ResourceEvents : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    // The files of these resources are there now or changed (a fetched image, a new thumbnail).
    void arrived(const QStringList &ids);
    // These remote images were given up.
    void remoteImagesFailed(const QHash<QString, velm::html::PastedImage> &images);
};

// The state of the text extracted from an attachment.
enum class TextState : int { none = 0, reading = 1, ready = 2, noText = 3, failed = 4 };

// Everything the editor needs of stored attachments and images. The application implements
// it over the library; the editor holds it by pointer and never owns it.
class ResourceProvider {
public:
    virtual ~ResourceProvider() = default;
    virtual ResourceEvents &events() = 0;
    virtual bool allowsRemoteImage(const QString &url) = 0;
    virtual void fetchRemoteImages(const QList<QPair<QString, velm::html::PastedImage>> &images,
                                   const QString &noteId) = 0;
    virtual QHash<QString, velm::html::PastedImage> failedRemoteImages() = 0;
    virtual void forgetFailedRemoteImages(const QSet<QString> &ids) = 0;
    virtual std::optional<ResourceInfo> resource(const QString &id) = 0;
    virtual std::optional<ResourceInfo> importFile(const QString &path) = 0;
    virtual std::optional<ResourceInfo> importData(const QByteArray &bytes, const QString &fileName,
                                                   const QString &fallbackName) = 0;
    virtual void open(const QString &id) = 0;
    virtual void saveAs(const QString &id, QWidget *parent) = 0;
    virtual std::optional<QString> exportCopy(const QString &id, QWidget *parent) = 0;
    virtual TextState textState(const QString &id) = 0;
    virtual void copyText(const QString &id, QWidget *parent) = 0;
    virtual void retryImport(const QString &id) = 0;
};

// One note offered by the note-link picker.
struct NoteLinkCandidate {
    QString id;
    // "Untitled" when the stored title is empty.
    QString title;
    QString notebookName;
};

// The notes the editor can link to.
class NoteLinking {
public:
    virtual ~NoteLinking() = default;
    // Best first.
    virtual QList<NoteLinkCandidate> findNotes(const QString &filter) = 0;
    // Nothing when the note can't be read.
    virtual std::optional<QString> noteTitle(const QString &noteId) = 0;
};

} // namespace velm::editor
