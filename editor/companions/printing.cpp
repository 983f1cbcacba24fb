#include "editor/companions/printing.h"

#include "editor/core/atoms/atomobject.h"
#include "editor/core/text/blockformat.h"
#include "editor/core/text/tablebands.h"
#include "editor/core/text/tablegrid.h"
#include "editor/core/text/textdocument.h"
#include "editor/core/text/textproperty.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QPainter>
#include <QPalette>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrinter>
#include <QSaveFile>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace velm::editor {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("velm::editor::Printing", text);
}

QString shownTitle(const QString &title)
{
    return title.isEmpty() ? tr("Untitled") : title;
}

// Margins and footer placement in points.
constexpr double margin = 54;
constexpr double footerFromBottom = 42;
constexpr double footerHeight = 14;

void insertTitle(QTextDocument &document, const QString &title, const Style &style)
{
    const QTextBlock first = document.begin();
    const QTextBlockFormat firstFormat = first.blockFormat();
    const QTextCharFormat firstCharFormat = first.charFormat();
    QTextCursor cursor(&document);
    cursor.movePosition(QTextCursor::Start);
    cursor.insertBlock();
    // The note's first paragraph keeps its own look below the title.
    QTextCursor below(document.begin().next());
    below.setBlockFormat(firstFormat);
    below.setBlockCharFormat(firstCharFormat);

    QTextBlockFormat titleBlock;
    titleBlock.setBottomMargin(14);
    QTextCharFormat titleChars;
    QFont font = style.font;
    font.setPixelSize(20);
    font.setWeight(QFont::Bold);
    titleChars.setFont(font);
    titleChars.setForeground(style.textColor);
    QTextCursor top(document.begin());
    top.setBlockFormat(titleBlock);
    top.setBlockCharFormat(titleChars);
    top.insertText(shownTitle(title), titleChars);
}

// A table the editor holds in bands prints as the one table it is: Qt paginates a table held
// whole and gives it its look once, where every band would bring its own margins and borders.
void joinBands(QTextDocument &document, const Style &style)
{
    QList<QTextTable *> banded;
    for (QTextFrame *frame : document.rootFrame()->childFrames())
        if (auto *table = qobject_cast<QTextTable *>(frame); table && BandedTable(table).isBanded() && !isLaterBand(table))
            banded.append(table);
    if (banded.isEmpty())
        return;
    const int bandRows = std::exchange(tableBandRows, 0);
    for (QTextTable *table : banded) {
        // The table keeps the look the editor gave its bands, as a table held whole keeps its own
        // through the restyle: its indent inside lists, quotes, callouts and toggles is the editor's.
        const BandedTable whole(table);
        QTextTableFormat format = whole.first()->format();
        format.clearProperty(TableBand);
        takeBottomMargin(format, whole.bands().last()->format());
        QTextCursor cursor(&document);
        if (QTextTable *joined = replaceTableBlock(cursor, table, tableToBlock(table), style, false))
            joined->setFormat(format);
    }
    tableBandRows = bandRows;
}

} // namespace

Style printStyle()
{
    QPalette palette;
    palette.setColor(QPalette::All, QPalette::Text, QColor(26, 26, 26));
    palette.setColor(QPalette::All, QPalette::Base, Qt::white);
    // The accent stands in the highlight role on this Qt.
    palette.setColor(QPalette::All, QPalette::Highlight, QColor(47, 111, 214));
    Style style = editorFont(palette, 11);
    style.font.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("Arial")});
    style.codeFont.setFamilies({QStringLiteral("Consolas"), QStringLiteral("Courier New")});
    style.levelIndent = 20;
    return style;
}

QPageSize defaultPageSize(const QLocale &locale)
{
    return QPageSize(locale.measurementSystem() == QLocale::ImperialUSSystem ? QPageSize::Letter
                                                                              : QPageSize::A4);
}

int printNote(QPagedPaintDevice &device, const QTextDocument &document, const QString &title,
              ResourceProvider *resources, const PrintPainters &painters)
{
    const Style style = printStyle();
    std::unique_ptr<QTextDocument> copy(document.clone());
    AtomObject atoms([style] { return style; });
    atoms.resourceProvider = resources;
    // A printed to-do list shows what the editor shows: each row's title, state and due time, and
    // each card's event with its day and time.
    atoms.taskPainter = painters.tasks;
    atoms.eventPainter = painters.events;
    copy->documentLayout()->registerHandler(kAtomObjectType, &atoms);
    copy->setDefaultFont(style.font);
    copy->setDocumentMargin(0);
    joinBands(*copy, style);
    restyleDocument(copy.get(), style);
    // Qt paginates a collapsed grid itself, repeating no line and dropping none at a page break.
    restoreTableLooks(copy.get());
    keepRoomBelowTables(copy.get());
    insertTitle(*copy, title, style);

    const QRectF page = device.pageLayout().fullRectPoints();
    const double width = page.width();
    const double height = page.height();
    const QSizeF body(width - 2 * margin, height - 2 * margin);
    copy->setPageSize(body);
    const int pages = std::max(1, copy->pageCount());

    QPainter painter;
    if (!painter.begin(&device))
        return 0;
    const double scale = device.logicalDpiX() / 72.0;
    const QString footerTitle = shownTitle(title);
    QFont footerFont = style.font;
    footerFont.setPixelSize(8);

    QAbstractTextDocumentLayout::PaintContext context;
    context.palette.setColor(QPalette::Text, style.textColor);
    context.palette.setColor(QPalette::Base, style.baseColor);
    for (int i = 0; i < pages; ++i) {
        if (i > 0)
            device.newPage();
        painter.save();
        painter.scale(scale, scale);
        painter.translate(margin, margin - i * body.height());
        const QRectF clip(0, i * body.height(), body.width(), body.height());
        painter.setClipRect(clip, Qt::ReplaceClip);
        context.clip = clip;
        copy->documentLayout()->draw(&painter, context);
        paintBlockDecorations(&painter, copy.get(), style, clip, QPointF());
        painter.restore();

        painter.save();
        painter.scale(scale, scale);
        painter.setFont(footerFont);
        painter.setPen(QColor(128, 128, 128));
        painter.drawText(QRectF(margin, height - footerFromBottom, body.width(), footerHeight), Qt::AlignCenter,
                         tr("%1 — %2 of %3").arg(footerTitle).arg(i + 1).arg(pages));
        painter.restore();
    }
    painter.end();
    // The layout still points at the drawer; it goes with the copy.
    copy.reset();
    return pages;
}

bool exportPdf(const QString &path, const QTextDocument &document, const QString &title,
               ResourceProvider *resources, const PrintPainters &painters)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    int pages = 0;
    {
        QPdfWriter writer(&file);
        writer.setPageSize(defaultPageSize());
        writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
        writer.setResolution(300);
        writer.setTitle(title);
        writer.setCreator(QStringLiteral("Velmora"));
        pages = printNote(writer, document, title, resources, painters);
    }
    if (pages < 1 || file.error() != QFileDevice::NoError) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool printWithDialog(QWidget *parent, const QTextDocument &document, const QString &title,
                     ResourceProvider *resources, const PrintPainters &painters)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageSize(defaultPageSize());
    printer.setFullPage(true);
    printer.setDocName(shownTitle(title));
    QPrintDialog dialog(&printer, parent);
    dialog.setWindowTitle(tr("Print"));
    if (dialog.exec() != QDialog::Accepted)
        return false;
    return printNote(printer, document, title, resources, painters) > 0;
}

} // namespace velm::editor
