#pragma once

#include "calendar/eventprovider.h"
#include "document/blocks.h"
#include "document/node.h"
#include "editor/core/text/changedspans.h"
#include "editor/core/text/documententry.h"
#include "editor/core/input/editorinteraction.h"
#include "editor/core/input/moveunit.h"
#include "document/pastedimage.h"
#include "editor/core/atoms/resourcerecord.h"
#include "editor/core/text/style.h"
#include "editor/core/text/textdocument.h"

#include <QHash>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTextBlock>
#include <QTextEdit>
#include <functional>
#include <memory>
#include <optional>

class QFrame;
class QContextMenuEvent;
class QMouseEvent;
class QPainter;
class QKeyEvent;
class QMenu;
class QMimeData;
class QTextCursor;
class QTextTable;
class QTextTableCell;
class QDragEnterEvent;
class QDragMoveEvent;
class QDragLeaveEvent;
class QDropEvent;
class QInputMethodEvent;

namespace velm::formulas {
struct TableEdit;
}

class QTimer;

namespace velm::editor {

class AtomObject;
class CodeHighlighter;
class EventCards;
class EventProvider;
class NoteLinkPicker;
class NoteLinking;
class ProcessDiagrams;
class TableEditing;
class ResourceProvider;
class SignatureEditing;
class SignatureProvider;
class TaskBlocks;
class TaskProvider;
struct NoteLinkCandidate;
struct PastedTodoOffer;
struct ResourceInfo;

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
class NoteEditor : public QTextEdit, public EventCardHost {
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
    // The content as values, taken quickly on the GUI thread; documentOf makes the note document
    // of it on any thread, the same as document() gives.
    struct Snapshot {
        velm::blocks::BlockList blocks;
        QSet<QString> hiddenTasks;
    };
    Snapshot snapshot() const;
    static std::optional<velm::doc::Node> documentOf(const Snapshot &snapshot, QString *error);
    // What the snapshots remember of the blocks and table bands they read: a table read again
    // with it reads only the bands that changed since.
    BlockRecords *blockRecords() const { return records.get(); }
    using QTextEdit::document;

    const Style &style() const { return currentStyle; }
    double textSize() const { return textPixels; }
    void setTextSize(double pixels);
    void setHighContrastColors(bool on);
    // Removes the cursor's selection as a key delete would, for an edit made from outside the
    // editor's key handling (a screen reader's): an object keeps a line of its own and the
    // structure is settled in the same undo step, so what is then shown is what is saved.
    void deleteSelection(QTextCursor &cursor);
    // Removes the range [start, end) as asked, where a cursor's selection would take every table
    // it enters: only the text it covers in a cell goes, a table only when covered whole.
    void deleteRange(int start, int end);
    // The parts of [start, end) that deleteRange removes, in document order.
    static QList<std::pair<int, int>> deletionPieces(const QTextDocument *document, int start, int end);
    // Whether [start, end) takes in any part of a table, its marks included.
    static bool entersTable(const QTextDocument *document, int start, int end);
    // Room left of the text for a line-number gutter; negative widths count as 0.
    void setGutterWidth(int width);
    int gutterWidth() const { return gutter; }

    void setKeyHook(KeyHook hook) { keyHook = std::move(hook); }
    void setPostKeyHook(PostKeyHook hook) { postKeyHook = std::move(hook); }

    // Not owned; shared with the atom handler.
    void setResourceProvider(ResourceProvider *provider);
    ResourceProvider *resourceProvider() const { return resources; }

    // Web images given up for good become linked text (failedimages.cpp). Returns the ids whose
    // image nodes were replaced; an edit that isn't undoable also leaves no undo history.
    QSet<QString> replaceFailedRemoteImages(const QHash<QString, velm::html::PastedImage> &failures,
                                            bool undoable);
    // Applies the failures the provider kept while the note was closed; writable editors only.
    void retryFailedRemoteImages();
    void setNoteId(const QString &id) { openNoteId = id; }
    QString noteId() const { return openNoteId; }
    // Not owned; null detaches.
    void setTaskProvider(TaskProvider *provider);
    TaskProvider *taskProvider() const { return taskSource; }
    void setEventProvider(EventProvider *provider);
    EventProvider *eventProvider() const { return calendarEvents; }
    void setSignatureProvider(SignatureProvider *provider);
    SignatureProvider *signatureProvider() const { return signatures; }
    // The calendar-event cards and the signature placing (cards/, signing/).
    EventCards &eventCards() { return *calendarCards; }
    SignatureEditing &signatureEditing() { return *signing; }
    const SignatureEditing &signatureEditing() const { return *signing; }

    // What the calendar asks of the editor's cards (cards/eventcardhost.cpp).
    QString cardNoteId() const override;
    bool cardsReadOnly() const override;
    QStringList cardLinkIds() const override;
    bool revealCard(const QString &linkId) override;
    void insertCard(const QString &linkId) override;
    void refreshCards() override;
    void clearPendingEvent() override;
    std::optional<velm::doc::Node> cardDocument() const override;

    // The top-level paragraphs and tables as of the last refreshFolding.
    const QList<DocumentEntry> &entries() const { return entryCache; }
    // Recomputes which entries the folds hide and shows or hides their blocks.
    void refreshFolding();
    // Folds or unfolds the heading or toggle of the entry, as one edit.
    void toggleFold(int entry);
    // Folds or unfolds the section the cursor is in.
    void toggleSection();
    // Section folding (sectionfolding.cpp): folds every heading that has something under it, as
    // one edit; the viewport rectangle of an entry's fold chevron, empty before layout.
    void collapseAllSections();
    QRect foldToggleRect(const DocumentEntry &entry) const;
    // Opens the folds that hide the position; the cursor and scrolling are left alone.
    void revealPosition(int position);
    bool revealAnchor(const QString &anchorId);
    bool revealResource(const QString &resourceId);
    // Highlights where the search terms start words, until the next change of the content.
    void highlightMatches(const QStringList &terms, bool reveal, const QString &resourceId);
    void clearMatchHighlights();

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

    // Links, the clipboard commands and the to-do paste bar (editorlinks.cpp, pastecommands.cpp,
    // todopastebar.cpp).
    NoteLinking *noteLinking = nullptr;
    void setLink(const QString &target);
    void removeLink();
    QString linkHref() const;
    QList<velm::doc::Mark> currentMarks() const;
    void pickNoteLink(const QString &filter, int start, int length, bool keepText);
    void insertNoteLink(const NoteLinkCandidate &candidate, int start, int length, bool keepText);
    void linkToNote();
    void copy();
    void cut();
    void paste();
    void pasteAndMatchStyle();
    // "ask", "makeTasks" or "keepAsText".
    void setPastedTodoMode(const QString &mode) { pastedTodoMode = mode; }
    // Whether pasted plain text that looks like Markdown is converted (on at construction).
    void setMarkdownPaste(bool on) { markdownPaste = on; }
    // Pastes the data at the cursor exactly as the user's paste does.
    void pasteMimeData(const QMimeData *source) { insertFromMimeData(source); }
    QString pastedTodos() const { return pastedTodoMode; }
    TaskBlocks &taskBlocks();
    void dismissTodoBar();
    // 0 Make Tasks, 1 Checklist, 2 Keep as Text.
    void applyPastedTodos(int action);
    QFrame *todoBar() const { return pastedTodoBar; }

    // Block commands, moving list items and blocks, drop targets and moving images and
    // attachments (blockcommands.cpp, moveunits.cpp, dropmoves.cpp).
    void outdent();
    // Takes the item, with its continuations and nested content, out of its innermost container.
    void outdentItem(QTextCursor &cursor, const QTextBlock &block);
    // The first and last paragraph of the list item that starts at the block.
    QPair<QTextBlock, QTextBlock> listItemRange(const QTextBlock &block) const;
    using QTextEdit::setAlignment;
    // Empty (left), "center", "right" or "justify".
    void setAlignment(const QString &alignment);
    void toggleCodeBlock();
    // An empty language means automatic detection.
    void setCodeLanguage(int position, const QString &language);
    void setHeading(int level);
    void setBodyText();
    void setCallout(const QString &tone);
    void toggleChecked();
    // Whether toggleChecked has a checklist item to act on in the selection.
    bool canToggleChecked() const;
    // Bullet, ordered, task, quote or toggle; callouts go through setCallout.
    void toggleContainer(velm::blocks::LevelKind kind);
    // -1 up, +1 down; beeps when nothing moved.
    bool moveItem(int direction);
    bool moveUnitStep(const MoveUnit &unit, int direction);
    bool moveUnitToEnd(const MoveUnit &unit, bool toTop);
    bool moveUnitToPosition(const MoveUnit &unit, int index);
    // The Move to Position choices: label and the entry to move before.
    QList<QPair<QString, int>> movePositions(const MoveUnit &unit);
    bool moveUnit(const MoveUnit &unit, const MoveTarget &target);
    MoveUnit unitAt(int position);
    MoveUnit neighbourUnit(const MoveUnit &unit, int direction);
    // The top-level paragraphs and tables as they are now.
    QList<DocumentEntry> documentEntries();
    // The entry's record with its inline content.
    static velm::blocks::Block entryBlock(const DocumentEntry &entry);
    static QString unitLabel(const QList<DocumentEntry> &entries, const MoveUnit &unit);
    // Where a dragged unit may go in the gap before entry gap, deepest first.
    QList<MoveTarget> dropTargets(const MoveUnit &unit, int gap);
    // Moves an image or attachment before the target entry; placement "left", "center" or
    // "right" also places it on the line.
    bool moveMedia(int position, int target, const QString &placement = QString());

    // Images and attachments: their menu, captions, kinds and drag data (mediaatoms.cpp).
    QMenu *attachmentMenu(int position);
    void removeCaption(int position);
    QMimeData *atomMimeData(int position) const;
    QTextBlock captionBlock(int position) const;
    void addCaption(int position);
    void showAsAttachment(int position, const QString &resourceId);
    void showAsImage(int position, const ResourceInfo &info);
    void setAtomAttribute(int position, const QString &name, const QJsonValue &value);

    // Inserting at the cursor (cursorinsertion.cpp): each call is one undo step; nesting deeper
    // than a note holds is refused with a beep.
    void insertBlocksAtCursor(const velm::blocks::BlockList &blocks);
    void insertResources(const QList<ResourceRecord> &records);
    void pastePlainText(const QString &text);

    // Mouse, keys and painting of the editor's own furniture: fold arrows, check boxes, the drag
    // handle, image resizing, media drags (mousehandling.cpp, keyhandling.cpp, editorpainting.cpp).
    QRectF entryRect(const DocumentEntry &entry) const;
    QRectF listMarkerRect(const QTextBlock &block) const;
    int selectedImagePosition() const;
    ImageGeometry imageGeometry() const;
    QRectF foldMarkerRect(const DocumentEntry &entry) const;
    void updateBlockHandle(const QPoint &point);
    void updateBlockDrag(const QPoint &point);
    void updateMediaDrag(const QPoint &point);
    void setImageWidth(int position, double width);
    int dropIndexAt(double y, const QList<DocumentEntry> &entries) const;
    static std::optional<MoveTarget> chooseDropTarget(const QList<MoveTarget> &candidates, int depth,
                                                      std::optional<velm::blocks::LevelKind> kind);
    void dragMediaOut();
    void moveToTableCell(int direction);
    void keepCaretOutOfBandJoints(const QTextCursor &was, int key);
    void indent();
    const EditorInteraction &interactionState() const { return interaction; }
    ProcessDiagrams &processDiagrams();
    TableEditing &tableEditing();
    // QTextEdit's, with a step that held Qt's layout while it wrote into most bands of a large
    // table (see WideWrites) taken back or made again with the layout held too.
    void undo();
    void redo();

    // Indent and inserted structures (indenting.cpp). indentItem is false when the item can't
    // go under the one before it.
    bool isInTable() const;
    bool indentItem(QTextCursor &cursor, const QTextBlock &paragraph);
    void expandAllSections();
    void insertDivider();
    void insertTableOfContents();
    void insertTable(int rows, int columns);

    // The context menu and the block handle's menu (editormenus.cpp, blockhandlemenu.cpp). The
    // menus are new and owned by the caller.
    std::optional<QPair<QString, QString>> headingLinkAt(int position) const;
    QMenu *contextMenuAt(const QPoint &point);
    QMenu *blockHandleMenu(const MoveUnit &unit);
    void showHandleMenu(const MoveUnit &unit, const QPoint &globalPoint);

    // A code block's language badge and menu (codelanguage.cpp).
    QString codeLanguageLabel(const QTextBlock &block) const;
    QRectF codeLanguageBadgeRect(const QTextBlock &block) const;
    void codeLanguageMenu(const QTextBlock &block, const QPoint &globalPoint);
    QMenu *buildCodeLanguageMenu(const QTextBlock &block);
    CodeHighlighter *codeHighlighter() const { return highlighter; }

    // Spelling, case changes, the table menu and font-size steps (spellingmenu.cpp, tablemenu.cpp,
    // colourmenus.cpp).
    // Qt's edit menu for a viewport point with the spelling section and Transformations; the caller
    // runs and deletes it.
    QMenu *standardContextMenu(const QPoint &point);
    // 0 upper case, 1 lower case, 2 capitalized words.
    void transformCase(int mode);
    // Checks the spelling of the whole document again, a slice at a time.
    void recheckSpelling();
    void stepFontSize(bool bigger);
    // Appends the row, column, header-row and table items for the cell to menu.
    void tableMenu(QMenu &menu, QTextTable *table, const QTextTableCell &cell);
    void insertTableRow(QTextTable *table, int row);
    void insertTableColumn(QTextTable *table, int column);
    bool changeColumnsOnWholeCopy(QTextTable *table, const velm::formulas::TableEdit &edit,
                                  const std::function<void(QTextTable *)> &change);
    // Off: a column command on a table held in bands always makes the change on a whole copy of
    // the table, never on its node (the plain form tests hold the node's change against).
    static inline bool columnsChangeOnTheNode = true;
    // Off: a column put into or taken from a table held in bands has the table made again from
    // the changed node, rather than every band changed in place.
    static inline bool columnsInPlace = true;
    void deleteTableRow(QTextTable *table, int row);
    void deleteTableColumn(QTextTable *table, int column);
    void deleteTable(QTextTable *table);
    void toggleHeaderRow(QTextTable *table);

signals:
    void edited();
    void linkActivated(const QString &href);
    void checkpointRequested(const velm::doc::Node &before, bool largePaste);

protected:
    // The menu for what lies under the pointer (editormenus.cpp).
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    // Committed text never lands in an atom's paragraph (editsettling.cpp).
    void inputMethodEvent(QInputMethodEvent *event) override;
    void changeEvent(QEvent *event) override;
    // Drag events of an atom's own system drag coming back (atomdrag.cpp).
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;
    // The copy of the selection with the program's fragment (fragmentcopy.cpp).
    QMimeData *createMimeDataFromSelection() const override;
    // Mouse and painting overrides (mousehandling.cpp, editorpainting.cpp).
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void restyle();
    void checkpointBeforeLargeEdit();
    void revealKeepingHighlights(int position);
    void contentsChanged();
    bool applyEnterRule();
    bool applyPrefixRule();
    void selectAtom(int position);
    void handleKey(QKeyEvent *event);
    void checkNoteLinkTrigger();

    KeyHook keyHook;
    PostKeyHook postKeyHook;
    Style currentStyle;
    AtomObject *atoms = nullptr;
    ResourceProvider *resources = nullptr;
    void remoteImagesFailed(const QHash<QString, velm::html::PastedImage> &images);
    QString openNoteId;
    bool loading = false;
    double textPixels = 15.0;
    bool matchesShown = false;
    bool highContrast = false;
    QString pastedTodoMode = QStringLiteral("ask");
    bool markdownPaste = true;
    int hoveredHandle = -1;
    bool suppress = false;
    int gutter = 0;

    // Fold arrows and the block handle: the room left of the text is part of the document.
    void keepRoomForFoldArrows();
    // Shows the vertical scroll bar whatever the note's height laid out so far, or gives it back
    // to Qt (which shows it as needed).
    void holdScrollBarOn(bool on);
    // Lays the whole document out again, its tables' columns fitted to the page width first.
    void relayoutWholeDocument();
    TaskProvider *taskSource = nullptr;
    EventProvider *calendarEvents = nullptr;
    SignatureProvider *signatures = nullptr;
    EventCards *calendarCards = nullptr; // a child of the editor
    SignatureEditing *signing = nullptr; // a child of the editor
    QList<DocumentEntry> entryCache;
    std::unique_ptr<FormatReadings> readings;
    std::unique_ptr<BlockRecords> records;
    // Reads the bands of a note's large tables into the records a little at a time once it is
    // opened, so that the first command or save on such a table finds them read.
    QTimer *recordsWarmer = nullptr;
    // The scroll bar is held on while Qt lays out a note held in bands.
    bool scrollBarHeldOn = false;
    void warmRecords();

    void insertFromMimeDataInto(const QMimeData *source);
    friend void offerPastedTodos(NoteEditor &editor, int start, int end);
    std::unique_ptr<TaskBlocks> tasks;
    std::unique_ptr<PastedTodoOffer> todoOffer;
    QPointer<QFrame> pastedTodoBar;
    QPointer<NoteLinkPicker> linkPicker;

    // Block commands and moves (blockcommands.cpp, moveunits.cpp).
    QList<QTextBlock> selectedBlocks() const;
    bool replaceEntries(int first, int last, velm::blocks::BlockList sequence, int focus);
    void placeCursor(int position);
    // Mouse, keys and painting of the editor's furniture.
    bool cancelDragOnKey(QKeyEvent *event);
    bool pressOnFurniture(QMouseEvent *event);
    void hideBlockHandle();
    void paintImageHandle(QPainter &painter);
    void paintCodeLabels(QPainter &painter, const QRect &exposed);
    void paintFoldArrows(QPainter &painter, const QRect &exposed);
    void paintSelectedTaskRows(QPainter &painter, const QRect &exposed);
    void paintBlockDragOverlay(QPainter &painter);
    void paintMediaDragOverlay(QPainter &painter);
    bool typeBesideAtom(QKeyEvent *event);
    QRectF imageRectAt(int position) const;
    // Typing changes no record: the folds are recomputed only when a change may have.
    void noteContentsChange(int position, int removed, int added);
    void refreshFoldingAfterChange();
    bool foldsUnchangedBy(const QList<ChangedSpans::Span> &changes) const;
    bool foldsUnchangedBy(ChangedSpans::Span change) const;
    ChangedSpans changedForFolds;
    int foldedBlockCount = -1;
    EditorInteraction interaction;
    std::unique_ptr<ProcessDiagrams> diagrams;
    TableEditing *tables = nullptr; // a child of the editor
    // Code-block colouring, language detection and spelling underlines.
    CodeHighlighter *highlighter = nullptr;

    // After an edit of Qt's own (editsettling.cpp): a node paragraph whose atom character was
    // deleted goes too, and text pasted or composed into the paragraph Qt keeps beside a table
    // makes it a paragraph, within the same undo step; the caret leaves folded text. A typed key
    // makes it a paragraph before its character goes in, inside the key's own edit.
    void noteRemoval(int position, int removed, int added);
    void settleEmptiedAtoms();
    void settleTextBesideTables();
    // The selection without the line end next to an atom at either edge: removed, it would join
    // the atom's line to text the note can't keep there.
    static void keepAtomLines(QTextCursor &cursor);
    // Delete or Backspace on a selection that keepAtomLines changes; false leaves it to Qt.
    bool deleteKeepingAtomLines();
    bool typesIntoBareParagraph(const QTextCursor &cursor, const QKeyEvent *event) const;
    void keepCaretOutOfFolds(int before);
    // Makes room for typing beside an atom: a paragraph of its own before or after it.
    bool moveOutOfAtom(QTextCursor &cursor);
    // Enter at the end of a folded heading opens a line after the hidden section.
    bool enterAfterFoldedSection(QTextCursor &cursor);
    ChangedSpans removals;
    // Anchors of headings cut from this note since it was loaded: pasted back, they keep them.
    QSet<QString> cutAnchors;
};

} // namespace velm::editor

Q_DECLARE_METATYPE(velm::doc::Node)
