/*
 * Shows the service's saved signatures as rows of picture, name, size and buttons, and turns
 * clicks, menu choices and the Undo key into calls on that service. The page keeps no list of its
 * own: reload() throws the rows away and builds them again from the service, then sets the add
 * button, the undo bar and the error line from the service's state. It runs on the service's
 * changed signal, on palette or style changes, and directly after adding or replacing. Row actions
 * hold a signature's id rather than the signature, so its data is looked up afresh when an action
 * starts.
 */
#include "signatures/signaturessettingspage.h"

#include "platform/secondarytext.h"
#include "platform/settingslook.h"
#include "platform/tooltips.h"
#include "signatures/signatureservice.h"
#include "signatures/signaturetexts.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include <cmath>

namespace velm::app {

namespace {

// Pixels a name may take in its row before its middle is cut out; the tooltip still carries the
// whole name.
constexpr int kNameWidth = 220;

// One signature's row; its context menu offers what its buttons do.
class Row : public QFrame {
public:
    explicit Row(QWidget *parent) : QFrame(parent) {}
    std::function<void(const QPoint &)> menuAt;

protected:
    // Labels and buttons leave this event to their parent, so a right click on them reaches the
    // row too. With no menuAt set, nothing opens.
    void contextMenuEvent(QContextMenuEvent *event) override
    {
        if (menuAt)
            menuAt(event->globalPos());
    }
};

// The label is sized in device-independent pixels, so the pixmap must carry its device pixel
// ratio, as signaturePicture sets it, to fill the label exactly.
QLabel *pictureLabel(const QPixmap &pixmap, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QStringLiteral("picture"));
    label->setFixedSize(SignaturesSettingsPage::pictureWidth, SignaturesSettingsPage::pictureHeight);
    label->setPixmap(pixmap);
    return label;
}

// Plain text format keeps a name containing markup from being rendered as rich text.
QLabel *boldLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

} // namespace

QPixmap signaturePicture(const QImage &picture, bool dark, bool dashed, qreal ratio)
{
    const int width = SignaturesSettingsPage::pictureWidth;
    const int height = SignaturesSettingsPage::pictureHeight;
    // Backing pixels: at ratio 1.5 the 160 × 56 picture becomes 240 × 84. Once the ratio is set
    // below, all drawing is in device-independent units again.
    QPixmap pixmap(int(std::lround(width * ratio)), int(std::lround(height * ratio)));
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The half-pixel inset centres the one-pixel outline on the pixel grid at ratio 1 and keeps it
    // from being clipped at the edge. The frame is then 159 × 55.
    const QRectF frame = QRectF(0, 0, width, height).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor ink = dark ? QColor(Qt::white) : QColor(Qt::black);
    ink.setAlpha(64);
    QPen pen(ink, 1);
    if (dashed)
        pen.setDashPattern({4, 3});
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(frame, 6, 6);
    if (!picture.isNull()) {
        // Six units of padding leave 147 × 43. A 600 × 200 picture is limited by height and
        // becomes 129 × 43, drawn centred from (15.5, 6.5). Smaller pictures are enlarged by the
        // same rule.
        const QRectF inner = frame.adjusted(6, 6, -6, -6);
        const QSizeF fitted = QSizeF(picture.size()).scaled(inner.size(), Qt::KeepAspectRatio);
        const QRectF target(inner.center().x() - fitted.width() / 2, inner.center().y() - fitted.height() / 2,
                            fitted.width(), fitted.height());
        painter.drawImage(target, picture);
    } else if (dashed) {
        // The scribble is two joined curves through the frame's middle, from x = 46.5 by way of
        // 84.5 to 114.5, in the frame's colour but less transparent (alpha 90 against 64).
        QColor scribble = ink;
        scribble.setAlpha(90);
        QPen line(scribble, 1.6);
        line.setCapStyle(Qt::RoundCap);
        painter.setPen(line);
        const double left = frame.left();
        const double top = frame.top();
        const double bottom = frame.bottom();
        const double middle = frame.center().y();
        QPainterPath path(QPointF(left + 46, middle + 6));
        path.cubicTo(QPointF(left + 60, top + 10), QPointF(left + 70, bottom - 8), QPointF(left + 84, middle));
        path.cubicTo(QPointF(left + 92, top + 16), QPointF(left + 100, bottom - 14), QPointF(left + 114, middle + 4));
        painter.drawPath(path);
    }
    // Painting ends explicitly because the painter's destructor would run only after the return
    // value is formed.
    painter.end();
    return pixmap;
}

// The service isn't owned: it must not be null and must outlive the page's use of it.
SignaturesSettingsPage::SignaturesSettingsPage(SignatureService *signatureService, QWidget *parent)
    : QWidget(parent), service(signatureService)
{
    setObjectName(QStringLiteral("signaturesPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 10, 20, 16);
    layout->setSpacing(14);

    auto *section = settingslook::section(tr("Signatures"), this);
    auto *sectionBox = new QVBoxLayout(section);
    // Rows get a holder of their own, so clearRows() can empty its layout without touching the add
    // button or the note below it.
    rowsHolder = new QWidget(section);
    rows = new QVBoxLayout(rowsHolder);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(10);
    sectionBox->addWidget(rowsHolder);
    auto *addRow = new QHBoxLayout;
    addButton = new QPushButton(tr("Add Signature…"), section);
    addButton->setObjectName(QStringLiteral("addSignature"));
    connect(addButton, &QPushButton::clicked, this, &SignaturesSettingsPage::addSignature);
    addRow->addWidget(addButton);
    addRow->addStretch();
    sectionBox->addLayout(addRow);
    sectionBox->addWidget(settingslook::note(signatureKeptText(), section, true));
    layout->addWidget(section);

    undoBar = new QFrame(this);
    undoBar->setObjectName(QStringLiteral("signatureUndo"));
    auto *undoBox = new QHBoxLayout(undoBar);
    undoBox->setContentsMargins(4, 0, 4, 0);
    undoLabel = new QLabel(undoBar);
    undoLabel->setTextFormat(Qt::PlainText);
    undoBox->addWidget(undoLabel, 1);
    auto *undoButton = new QPushButton(tr("Undo"), undoBar);
    undoButton->setObjectName(QStringLiteral("undoSignature"));
    connect(undoButton, &QPushButton::clicked, this, &SignaturesSettingsPage::undo);
    undoBox->addWidget(undoButton);
    layout->addWidget(undoBar);

    // The shortcut works only while focus is on the page or inside it, so Undo elsewhere in the
    // window is left alone.
    auto *shortcut = new QShortcut(QKeySequence::Undo, this);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, &SignaturesSettingsPage::undo);

    errorLabel = new QLabel(this);
    errorLabel->setObjectName(QStringLiteral("signaturesError"));
    errorLabel->setWordWrap(true);
    errorLabel->setTextFormat(Qt::PlainText);
    QPalette palette = errorLabel->palette();
    // Set for each colour group, or the text would lose its red when the window goes inactive or
    // the label is disabled.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::WindowText, QColor(196, 43, 28));
    errorLabel->setPalette(palette);
    layout->addWidget(errorLabel);
    layout->addStretch();

    // These come last because reload() uses the row layout, the undo bar and the error label. The
    // direct call fills the page whether or not the service signals a change.
    connect(service, &SignatureService::changed, this, &SignaturesSettingsPage::reload);
    service->reload();
    reload();
}

SignaturesSettingsPage::~SignaturesSettingsPage() = default;

// Can run inside a click on one of the rows it removes, as when replaceSignature() ends with
// reload(). The widgets are therefore hidden and detached at once but destroyed later, when
// control is back in the event loop.
void SignaturesSettingsPage::clearRows()
{
    // takeAt hands over ownership of the layout item, which must be deleted apart from its widget;
    // it returns null once the layout is empty.
    while (QLayoutItem *item = rows->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item->layout();
        delete item;
    }
}

QWidget *SignaturesSettingsPage::emptyRow(bool dark, qreal ratio)
{
    auto *row = new QWidget(rowsHolder);
    row->setObjectName(QStringLiteral("signaturesEmpty"));
    auto *box = new QHBoxLayout(row);
    box->setContentsMargins(0, 4, 0, 4);
    box->setSpacing(14);
    box->addWidget(pictureLabel(signaturePicture(QImage(), dark, true, ratio), row));
    auto *texts = new QVBoxLayout;
    texts->addWidget(boldLabel(noSignatureYetText(), row));
    auto *advice = new QLabel(tr("Photograph your signature on paper, or draw it; only the ink is kept."), row);
    advice->setWordWrap(true);
    advice->setTextFormat(Qt::PlainText);
    look::markSecondary(advice);
    texts->addWidget(advice);
    box->addLayout(texts, 1);
    return row;
}

// The id must be one the service can find. It may refer into the service's own list, so the
// handlers below capture copies that stay valid when that list is replaced.
QWidget *SignaturesSettingsPage::signatureRow(const QString &id, bool dark, qreal ratio)
{
    const std::optional<store::SavedSignature> signature = service->find(id);
    auto *row = new Row(rowsHolder);
    row->setObjectName(QStringLiteral("signature-") + id);
    auto *box = new QHBoxLayout(row);
    box->setContentsMargins(0, 4, 0, 4);
    box->setSpacing(14);
    QLabel *picture = pictureLabel(signaturePicture(service->imageFor(id, dark), dark, false, ratio), row);
    picture->setAccessibleName(tr("Picture of the signature"));
    box->addWidget(picture);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    QLabel *name = boldLabel(QString(), row);
    name->setObjectName(QStringLiteral("name"));
    // The label is created empty first so that the name is measured in the bold font it will be
    // shown in.
    name->setText(name->fontMetrics().elidedText(signature->name, Qt::ElideMiddle, kNameWidth));
    name->setToolTip(plainToolTip(signature->name));
    texts->addWidget(name);
    auto *size = new QLabel(tr("%1 × %2 pixels").arg(signature->width).arg(signature->height), row);
    size->setObjectName(QStringLiteral("size"));
    size->setTextFormat(Qt::PlainText);
    look::markSecondary(size);
    texts->addWidget(size);
    box->addLayout(texts, 1);

    auto *rename = new QPushButton(tr("Rename…"), row);
    rename->setObjectName(QStringLiteral("rename"));
    auto *replace = new QPushButton(tr("Replace…"), row);
    replace->setObjectName(QStringLiteral("replace"));
    auto *remove = new QPushButton(tr("Delete"), row);
    remove->setObjectName(QStringLiteral("delete"));
    box->addWidget(rename);
    box->addWidget(replace);
    box->addWidget(remove);
    // The row may be gone by the time a queued click arrives; the page outlives it.
    QPointer<SignaturesSettingsPage> page(this);
    connect(rename, &QPushButton::clicked, this, [page, id] {
        if (page)
            page->renameSignature(id);
    });
    connect(replace, &QPushButton::clicked, this, [page, id] {
        if (page)
            page->replaceSignature(id);
    });
    connect(remove, &QPushButton::clicked, this, [page, id] {
        if (page)
            page->service->deleteSignature(id);
    });
    row->menuAt = [page, row, id](const QPoint &at) {
        QMenu menu(row);
        QAction *renameAction = menu.addAction(tr("Rename…"));
        QAction *replaceAction = menu.addAction(tr("Replace…"));
        menu.addSeparator();
        QAction *deleteAction = menu.addAction(tr("Delete"));
        // exec runs its own event loop, so the page can be destroyed while the menu is open; it is
        // checked before use. A null action means the menu was dismissed.
        QAction *chosen = menu.exec(at);
        if (!page || !chosen)
            return;
        if (chosen == renameAction)
            page->renameSignature(id);
        else if (chosen == replaceAction)
            page->replaceSignature(id);
        else if (chosen == deleteAction)
            page->service->deleteSignature(id);
    };
    return row;
}

// Reads what the service holds now without asking it to fetch the list again; callers that need
// fresh data call service->reload() first.
void SignaturesSettingsPage::reload()
{
    clearRows();
    // A base colour darker than half lightness counts as dark. The one flag picks both the frame's
    // ink and the service's picture variant, so the two always match.
    const bool dark = palette().color(QPalette::Base).lightnessF() < 0.5;
    const qreal ratio = devicePixelRatioF();
    const std::vector<store::SavedSignature> &list = service->signatures();
    if (list.empty())
        rows->addWidget(emptyRow(dark, ratio));
    for (const store::SavedSignature &signature : list)
        rows->addWidget(signatureRow(signature.id, dark, ratio));
    // Offered only while nothing is saved; with one signature or more, the rows' own buttons
    // remain.
    addButton->setVisible(list.empty());
    // A step of kind "replace" gets the replaced text and any other non-empty kind the deleted
    // text, each followed by the name. Without a step the old text stays in the hidden bar.
    if (!service->undoKind().isEmpty()) {
        const QString text = (service->undoKind() == QLatin1String("replace") ? signatureReplacedText()
                                                                               : signatureDeletedText()) +
                             QStringLiteral(": ") + service->undoName();
        undoLabel->setText(text);
        undoLabel->setAccessibleName(text);
    }
    undoBar->setVisible(!service->undoKind().isEmpty());
    errorLabel->setText(service->lastError());
    errorLabel->setVisible(!service->lastError().isEmpty());
}

void SignaturesSettingsPage::addSignature()
{
    // The pending undo step is dropped before the dialog opens, so it is gone even when the user
    // cancels. The refresh afterwards doesn't depend on the outcome either.
    service->clearUndo();
    service->capture(SignatureCaptureRequest{SignatureCaptureRequest::Purpose::add, {}}, window());
    service->reload();
    reload();
}

void SignaturesSettingsPage::renameSignature(const QString &id)
{
    const std::optional<store::SavedSignature> signature = service->find(id);
    if (!signature)
        return;
    std::optional<QString> name;
    if (renameHook) {
        name = renameHook(signature->name);
    } else {
        // ok tells a cancelled prompt from one confirmed with empty text.
        bool ok = false;
        const QString typed = QInputDialog::getText(this, tr("Rename Signature"), tr("Name:"), QLineEdit::Normal,
                                                    signature->name, &ok);
        if (ok)
            name = typed;
    }
    // A cancelled, blank or unchanged name never reaches the service. Trimming serves only the
    // blank test: "Anna " differs from "Anna" and is passed on with its space.
    if (!name || name->trimmed().isEmpty() || *name == signature->name)
        return;
    service->renameSignature(id, *name);
}

void SignaturesSettingsPage::replaceSignature(const QString &id)
{
    const std::optional<store::SavedSignature> signature = service->find(id);
    if (!signature)
        return;
    service->clearUndo();
    // Capture saves the new signature first, and only then does the service put it in the old
    // one's place. When nothing is captured, the old signature keeps its place.
    const std::optional<store::SavedSignature> fresh =
        service->capture(SignatureCaptureRequest{SignatureCaptureRequest::Purpose::replace, *signature}, window());
    if (fresh)
        service->replaceSignature(id, fresh->id);
    service->reload();
    reload();
}

void SignaturesSettingsPage::undo()
{
    // The shortcut stays active while the undo bar is hidden, so a key press with no step to take
    // back has to be ignored here.
    if (!service->undoKind().isEmpty())
        service->undo();
}

void SignaturesSettingsPage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Frame ink and the light or dark variant are painted into the pixmaps, so a new palette or
    // style needs rebuilt rows. rows is null until the constructor creates it, and events arriving
    // before that are passed over.
    if (rows && (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange))
        reload();
}

} // namespace velm::app
