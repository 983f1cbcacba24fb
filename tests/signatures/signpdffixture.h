#pragma once

// What the sign-PDF dialog's and pages view's tests share: PDFs of chosen page sizes drawn by
// QPdfWriter, hand-made PDFs the reader must refuse, signature pictures, and a service over a
// library on disk whose menus and dialogs are answered by its hooks.

#include "clockedlibrary.h"
#include "document/output.h"
#include "editor/core/noteeditor.h"
#include "notes/resourcelibrary.h"
#include "signatures/signatureservice.h"
#include "signatures/signpdfdialog.h"
#include "store/content/signatures.h"
#include "store/core/library.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPageSize>
#include <QPdfWriter>
#include <QSizeF>
#include <QTextBlock>

#include <memory>
#include <optional>

namespace velm::testing::signpdf {

// A PDF whose pages have these sizes in points, each with its number written on it.
inline QByteArray pdfWithPages(const QList<QSizeF> &sizes)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(72);
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setPageSize(QPageSize(sizes.value(0, QSizeF(612, 792)), QPageSize::Point));
    QPainter painter(&writer);
    for (int i = 0; i < sizes.size(); ++i) {
        if (i > 0) {
            writer.setPageSize(QPageSize(sizes.at(i), QPageSize::Point));
            writer.newPage();
        }
        painter.drawText(QPointF(36, 36), QStringLiteral("Page %1").arg(i + 1));
    }
    painter.end();
    return bytes;
}

inline QByteArray letterPages(int count)
{
    return pdfWithPages(QList<QSizeF>(count, QSizeF(612, 792)));
}

// A PDF written object by object, with a classic cross-reference table and the given trailer
// entries besides Size and Root.
inline QByteArray handMadePdf(const QList<QByteArray> &objects, const QByteArray &trailerExtra = {})
{
    QByteArray out("%PDF-1.7\n");
    QList<qsizetype> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        offsets.append(out.size());
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects.at(i) + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R" + trailerExtra +
           " >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

// A picture of dark ink on a transparent ground, as PNG.
inline QByteArray inkPng(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGBA8888);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.fillRect(QRect(width / 10, height / 3, width * 8 / 10, height / 3), QColor(24, 26, 31));
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return png;
}

// The editor's note as compact text, or the reason it can't be read.
inline QString documentText(const editor::NoteEditor &editor)
{
    QString error;
    const auto document = editor.document(&error);
    return document ? QString::fromUtf8(doc::compactText(*document)) : QStringLiteral("error: ") + error;
}

// Where the editor's first attachment block starts; -1 without one.
inline int attachmentPosition(editor::NoteEditor &editor)
{
    for (QTextBlock block = editor.QTextEdit::document()->begin(); block.isValid(); block = block.next())
        if (block.text() == QString(QChar::ObjectReplacementCharacter))
            return block.position();
    return -1;
}

struct Fixture {
    std::unique_ptr<ClockedLibrary> library = std::make_unique<ClockedLibrary>();
    std::unique_ptr<app::ResourceLibrary> resources = std::make_unique<app::ResourceLibrary>(library->library());
    std::unique_ptr<app::SignatureService> service =
        std::make_unique<app::SignatureService>(&library->library(), resources.get(), nullptr);
    QStringList informed;
    int captures = 0;

    Fixture()
    {
        service->informHook = [this](const QString &text, QWidget *) { informed.append(text); };
        service->captureHook = [this](const app::SignatureCaptureRequest &, QWidget *) -> std::optional<store::SavedSignature> {
            ++captures;
            return std::nullopt;
        };
    }

    store::SavedSignature add(const QString &name, int width = 600, int height = 200)
    {
        const store::SavedSignature saved = store::addSignature(library->library(), inkPng(width, height), name, QString());
        service->reload();
        return saved;
    }

    store::Resource addPdf(const QByteArray &bytes, const QString &name)
    {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        return library->library().addResource(buffer, name, QString(), QString(), QString());
    }

    // A dialog over the bytes that draws no pages.
    std::unique_ptr<app::SignPdfDialog> dialog(const QByteArray &bytes, editor::NoteEditor *editor = nullptr,
                                               const QString &resourceId = QString(), int position = 0)
    {
        return std::make_unique<app::SignPdfDialog>(service.get(), resourceId, bytes, QStringLiteral("Lease.pdf"), position,
                                                    editor, nullptr, app::SignPdfPages{QString(), false});
    }
};

} // namespace velm::testing::signpdf
