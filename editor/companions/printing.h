#pragma once

#include "editor/core/text/style.h"

#include <QLocale>
#include <QPageSize>
#include <QString>

class QPagedPaintDevice;
class QTextDocument;
class QWidget;

namespace velm::editor {

class EventCardPainter;
class ResourceProvider;
class TaskRowPainter;

// What draws a note's live rows on paper as the editor draws them: its task rows and its
// calendar-event cards. Either may be null, and such atoms then print by their kind's name.
struct PrintPainters {
    TaskRowPainter *tasks = nullptr;
    EventCardPainter *events = nullptr;
};

// Black on white at print sizes, whatever the screen's theme.
Style printStyle();
// Letter where the locale measures in US units, A4 everywhere else.
QPageSize defaultPageSize(const QLocale &locale = QLocale::system());

// Paints a copy of the document under its title ("Untitled" when empty), with a footer on every
// page; the document itself is left alone. The number of pages, 0 when the device can't be
// painted on.
int printNote(QPagedPaintDevice &device, const QTextDocument &document, const QString &title,
              ResourceProvider *resources, const PrintPainters &painters = {});

// Writes the note as a PDF file: written beside the path and moved over it only when complete, so a
// failed export leaves an existing file as it was. False when nothing was written.
bool exportPdf(const QString &path, const QTextDocument &document, const QString &title,
               ResourceProvider *resources, const PrintPainters &painters = {});

// Asks for a printer and prints; false when the dialog was cancelled or nothing was printed.
bool printWithDialog(QWidget *parent, const QTextDocument &document, const QString &title,
                     ResourceProvider *resources, const PrintPainters &painters = {});

} // namespace velm::editor
