#pragma once

#include "document/blocks.h"
#include "document/node.h"
#include "editor/core/style.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTextBlock>
#include <QTextEdit>
#include <functional>
#include <optional>

class QKeyEvent;
class QTextCursor;

namespace velm::editor {

class AtomObject;
class NoteLinking;
class ResourceProvider;

// Whether two doubles are equal up to rounding: an absolute margin near zero, a relative one
// elsewhere. NaN equals nothing.
bool nearlyEqual(double a, double b);

// The record (runs empty) of the paragraph that holds the text cursor.
velm::blocks::Block currentBlock(const QTextEdit *edit);

// The mark list with the mark added: "code" stands alone, a mark replaces one of its type, and
// superscript and subscript exclude each other.
QList<velm::doc::Mark> addMark(const QList<velm::doc::Mark> &marks, const velm::doc::Mark &mark);
QList<velm::doc::Mark> removeMarkType(const QList<velm::doc::Mark> &marks, const QString &type);

// The rich-text editor of one note. Each paragraph carries its block record in its format and
// each run its marks, so the document can be handed back as a note at any time.
class NoteEditor : public QTextEdit {
    Q_OBJECT

public:
    using KeyHook = std::function<bool(QKeyEvent *)>;
    using PostKeyHook = std::function<void()>;
    using MarkTransform = std::function<QList<velm::doc::Mark>(const QList<velm::doc::Mark> &)>;

    explicit NoteEditor(QWidget *parent = nullptr);
    ~NoteEditor() override;

    // Replaces the content; reported as no edit.
    void loadDocument(const velm::doc::Node &document);
    // The content as a note document; nothing, with the reason in error, when it makes none.
    std::optional<velm::doc::Node> document(QString *error) const;
    using QTextEdit::document;

    const Style &style() const { return currentStyle; }
    double textSize() const { return textPixels; }
    void setTextSize(double pixels);
    void setHighContrastColors(bool on);

    void setKeyHook(KeyHook hook) { keyHook = std::move(hook); }
    void setPostKeyHook(PostKeyHook hook) { postKeyHook = std::move(hook); }

    // Not owned; shared with the atom handler.
    void setResourceProvider(ResourceProvider *provider);
    ResourceProvider *resourceProvider() const { return resources; }
    void setNoteId(const QString &id) { openNoteId = id; }
    QString noteId() const { return openNoteId; }
    // The notes links can point to; not owned, may be null.
    NoteLinking *noteLinking = nullptr;
    // "ask", "makeTasks" or "keepAsText": what becomes of pasted lines that look like to-dos.
    void setPastedTodoMode(const QString &mode);
    QString pastedTodoSetting() const { return pastedTodoMode; }

    // Imports the files and inserts them; how many were imported.
    int attachFiles(const QStringList &paths);

    // The node block under a viewport point, or an invalid block.
    QTextBlock atomBlockAt(const QPoint &point) const;

    // Writes the record into the paragraph's format and derives its look again.
    void setBlockRecord(QTextCursor &cursor, const QTextBlock &paragraph, const velm::blocks::Block &record);
    // Takes the item (and the paragraphs that belong to it) out of its innermost container.
    void liftItem(QTextCursor &cursor, const QTextBlock &paragraph);

    // The structural keys; Backspace and Delete return false when the key is left to the
    // plain text handling.
    void handleEnter(bool lineBreak);
    bool handleBackspace();
    bool handleDelete();

    // Runs transform over the marks of each selected piece, or over the typing format.
    void editMarks(const MarkTransform &transform, bool skipCode);
    void clearFormatting();
    void clearMark(const QString &type);
    bool hasMark(const QString &type) const;
    void toggleMark(const QString &type);
    void setMark(const velm::doc::Mark &mark);

signals:
    void edited();
    void linkActivated(const QString &href);
    void checkpointRequested(const velm::doc::Node &before, bool largePaste);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void restyle();
    void checkpointBeforeLargeEdit();
    void clearMatches();
    void contentsChanged();
    bool applyEnterRule();
    bool applyPrefixRule();
    void selectAtom(int position);
    void handleKey(QKeyEvent *event);

    KeyHook keyHook;
    PostKeyHook postKeyHook;
    Style currentStyle;
    AtomObject *atoms = nullptr;
    ResourceProvider *resources = nullptr;
    QString openNoteId;
    bool loading = false;
    double textPixels = 15.0;
    bool matchesShown = false;
    bool highContrast = false;
    QString pastedTodoMode = QStringLiteral("ask");
    bool markdownPaste = true;
    int hoveredHandle = -1;
    bool suppress = false;
};

} // namespace velm::editor

Q_DECLARE_METATYPE(velm::doc::Node)
