#pragma once

// An editor showing one table written in the table notation, shown and focused, with the ways
// the table tests read it back: as the editor shows it and as a reloaded save gives it.
#include "editorfixture.h"
#include "tablenotation.h"

#include "editor/core/noteeditor.h"
#include "editor/core/tables/tableediting.h"
#include "editor/core/text/tablebands.h"
#include "editor/core/text/textdocument.h"
#include "tables/formulawidgets.h"

#include <QApplication>
#include <QJsonDocument>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextTable>

#include <utility>

namespace tablefixture {

inline const velm::formulas::Conventions point{U'.', U','};

// Loads tables of at least `minRows` rows in bands of `rows` while it lives; 0 loads them whole.
class Banding {
public:
    Banding(int rows, int minRows)
        : rows(std::exchange(velm::editor::tableBandRows, rows)),
          minRows(std::exchange(velm::editor::bandedTableMinRows, minRows))
    {}
    ~Banding()
    {
        velm::editor::tableBandRows = rows;
        velm::editor::bandedTableMinRows = minRows;
    }
    Banding(const Banding &) = delete;
    Banding &operator=(const Banding &) = delete;

private:
    int rows;
    int minRows;
};

// Holds a setting at `value` while it lives, and puts back what it was.
template <class T>
class Held {
public:
    Held(T &setting, T value) : setting(setting), was(std::exchange(setting, value)) {}
    ~Held() { setting = was; }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;

private:
    T &setting;
    T was;
};

inline QByteArray paragraph(const QByteArray &text)
{
    return editorfixture::paragraphJson(text);
}

inline QByteArray tableText(const QString &notation)
{
    return QJsonDocument(notationTable(notation)).toJson(QJsonDocument::Compact);
}

inline QTextTable *tableOf(velm::editor::NoteEditor &editor)
{
    for (QTextFrame *frame : editor.QTextEdit::document()->rootFrame()->childFrames())
        if (auto *table = qobject_cast<QTextTable *>(frame))
            return table;
    return nullptr;
}

// The table as the editor would save it, in the table notation.
inline QString shownTable(velm::editor::NoteEditor &editor)
{
    QTextTable *table = tableOf(editor);
    return table ? tableNotation(velm::editor::tableToBlock(table).node.toObject()) : QStringLiteral("none");
}

// The table of the saved document, read back through a second editor.
inline QString savedTable(velm::editor::NoteEditor &editor)
{
    const auto saved = editor.document(nullptr);
    if (!saved)
        return QStringLiteral("invalid");
    velm::editor::NoteEditor reloaded;
    reloaded.loadDocument(*saved);
    return shownTable(reloaded);
}

// A note opened in a shown editor of the given size, with its table conventions of a point.
struct LoadedNote {
    velm::editor::NoteEditor editor;
    explicit LoadedNote(const QByteArray &json, int width = 640, int height = 480)
    {
        editor.tableEditing().setConventions(point);
        editor.loadDocument(editorfixture::parsedDocument(json));
        editor.resize(width, height);
        editor.show();
        settle();
    }
    void settle()
    {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    QTextDocument *text() { return editor.QTextEdit::document(); }
    // The note as a save writes it.
    QByteArray saved()
    {
        const auto node = editor.document(nullptr);
        return node ? editorfixture::canonicalJson(*node) : QByteArray("invalid");
    }
};

struct Shown {
    velm::editor::NoteEditor editor;
    explicit Shown(const QString &notation, bool around = false)
    {
        editor.tableEditing().setConventions(point);
        const QByteArray table = tableText(notation);
        editor.loadDocument(editorfixture::parsedDocument(
            editorfixture::docJson(around ? paragraph("before") + "," + table + "," + paragraph("after") : table)));
        editor.resize(640, 480);
        editor.show();
        // Asked of the platform, as a window manager would on showing it: a bare X server gives
        // the focus to no window by itself.
        editor.activateWindow();
        if (!QTest::qWaitForWindowActive(&editor))
            qWarning("the editor's window did not become active");
        editor.setFocus();
    }
    QTextTable *table() { return tableOf(editor); }
    velm::editor::TableEditing &tables() { return editor.tableEditing(); }
    QLineEdit *field() { return tables().bar()->field; }
    void putCursor(int row, int column) { editor.setTextCursor(table()->cellAt(row, column).firstCursorPosition()); }
    QString cell(int row, int column)
    {
        return velm::editor::TableEditing::cellText(table()->cellAt(row, column));
    }
    void settle()
    {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    // Rows count across the bands a long table is held in.
    velm::editor::TableEdges edges() { return velm::editor::TableEditing::wholeEdgeGeometry(&editor, table()); }
    // A point given in editor-widget coordinates, as the viewport sees it.
    QPoint inViewport(const QPointF &point) { return (point - QPointF(editor.viewport()->geometry().topLeft())).toPoint(); }
    QPointF cellCentre(int row, int column)
    {
        const velm::editor::TableEdges e = edges();
        return {(e.columns[column] + e.columns[column + 1]) / 2, (e.rows[row] + e.rows[row + 1]) / 2};
    }
};

} // namespace tablefixture
