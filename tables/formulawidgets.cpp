/*
 * Provides the widgets around formula entry: a line edit that offers its keys to a hook first, a
 * bar holding that field with a cell address, a function menu and a message, a see-through overlay
 * painted by a callback, and a popup with function names or a hint. They do not evaluate formulas.
 * Choices go out as signals, while keys and painting go through callbacks the owner sets. The free
 * functions at the end supply colours and tint the references inside a line edit.
 */
#include "tables/formulawidgets.h"

#include "tables/formulas/catalogue.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QScopeGuard>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace velm::editor {

namespace {

struct FunctionGroup {
    // Source text, marked for translation here and translated by tr in FormulaBar's constructor.
    // The context in the marks must stay that class's full name, or the lookup finds nothing.
    const char *title;
    QStringList names;
};

const std::vector<FunctionGroup> &functionGroups()
{
    static const std::vector<FunctionGroup> groups{
        {QT_TRANSLATE_NOOP("velm::editor::FormulaBar", "Totals"),
         {"SUM", "AVERAGE", "MIN", "MAX", "PRODUCT", "MEDIAN", "COUNT", "COUNTA", "COUNTBLANK"}},
        {QT_TRANSLATE_NOOP("velm::editor::FormulaBar", "With a Condition"), {"COUNTIF", "SUMIF", "AVERAGEIF"}},
        {QT_TRANSLATE_NOOP("velm::editor::FormulaBar", "Rounding and Arithmetic"),
         {"ROUND", "ROUNDUP", "ROUNDDOWN", "TRUNC", "INT", "ABS", "SIGN", "MOD", "POWER", "SQRT", "PI"}},
        {QT_TRANSLATE_NOOP("velm::editor::FormulaBar", "Logic"), {"IF", "IFERROR", "AND", "OR", "NOT", "TRUE", "FALSE"}},
        {QT_TRANSLATE_NOOP("velm::editor::FormulaBar", "Information"), {"ISBLANK", "ISNUMBER", "ISTEXT", "ISERROR"}},
        {QT_TRANSLATE_NOOP("velm::editor::FormulaBar", "Text"),
         {"CONCAT", "CONCATENATE", "TEXTJOIN", "LEN", "UPPER", "LOWER", "TRIM", "LEFT", "RIGHT", "MID"}},
    };
    return groups;
}

// A name the catalogue does not know is shown bare, without a dash.
QString describedName(const QString &name, const QString &dash)
{
    if (const auto *info = velm::formulas::functionInfo(name))
        return name + dash + info->description;
    return name;
}

} // namespace

FormulaField::FormulaField(QWidget *parent) : QLineEdit(parent)
{
    setFrame(false);
    setPlaceholderText(tr("Type = to start a formula"));
    setAccessibleName(tr("Formula"));
    QFont mono = font();
    mono.setFamilies({QStringLiteral("Cascadia Mono"), QStringLiteral("Consolas")});
    mono.setStyleHint(QFont::Monospace, QFont::PreferDefault);
    setFont(mono);
}

// Returning true ends the handling, so a Tab the hook takes moves no focus. A Tab it declines goes
// the usual way and may reach the hook a second time through keyPressEvent when the focus stays
// here.
bool FormulaField::event(QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        // Tab would otherwise move the focus before keyPressEvent sees it.
        auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) && keyHook && keyHook(key))
            return true;
    } else if (event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Accepting the override makes Qt deliver Escape and F4 as ordinary key presses, where the
        // hook can see them, instead of triggering a shortcut bound to them elsewhere in the
        // window.
        if (key->key() == Qt::Key_Escape || key->key() == Qt::Key_F4) {
            event->accept();
            return true;
        }
    }
    return QLineEdit::event(event);
}

void FormulaField::keyPressEvent(QKeyEvent *event)
{
    // True from the hook means the key is used up; without a hook the field behaves as a plain
    // line edit.
    if (keyHook && keyHook(event))
        return;
    QLineEdit::keyPressEvent(event);
}

FormulaBar::FormulaBar(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("formulaBar"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setCursor(Qt::ArrowCursor);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(6, 2, 6, 2);
    column->setSpacing(0);
    auto *row = new QHBoxLayout;
    row->setSpacing(6);
    column->addLayout(row);

    addressLabel = new QLabel(this);
    addressLabel->setObjectName(QStringLiteral("formulaAddress"));
    addressLabel->setMinimumWidth(40);
    addressLabel->setEnabled(false);

    functionsButton = new QToolButton(this);
    functionsButton->setObjectName(QStringLiteral("formulaFunctions"));
    functionsButton->setText(QStringLiteral("fx"));
    functionsButton->setToolTip(tr("Functions"));
    functionsButton->setAccessibleName(tr("Functions"));
    functionsButton->setAutoRaise(true);
    functionsButton->setPopupMode(QToolButton::InstantPopup);
    // Keeps the keyboard focus, and with it the cursor, in the field when the button is clicked.
    functionsButton->setFocusPolicy(Qt::NoFocus);

    auto *menu = new QMenu(functionsButton);
    const QString dash = QStringLiteral(" \u2014 ");
    for (const FunctionGroup &group : functionGroups()) {
        QMenu *sub = menu->addMenu(tr(group.title));
        // The action's text may carry a description, so the bare name is captured for the signal
        // rather than read back from the action.
        for (const QString &name : group.names)
            connect(sub->addAction(describedName(name, dash)), &QAction::triggered, this,
                    [this, name] { emit functionChosen(name); });
    }
    functionsButton->setMenu(menu);

    field = new FormulaField(this);

    row->addWidget(addressLabel, 0);
    row->addWidget(functionsButton, 0);
    row->addWidget(field, 1);

    messageLabel = new QLabel(this);
    messageLabel->setObjectName(QStringLiteral("formulaMessage"));
    messageLabel->setWordWrap(true);
    messageLabel->hide();
    column->addWidget(messageLabel);
}

// The address also goes into the field's accessible name, so a screen reader announces which cell
// is being edited.
void FormulaBar::setAddress(const QString &name)
{
    addressLabel->setText(name);
    field->setAccessibleName(name.isEmpty() ? tr("Formula") : tr("Formula for %1").arg(name));
}

void FormulaBar::setMessage(const QString &text, bool isError)
{
    messageLabel->setText(text);
    QColor colour;
    if (isError) {
        // Judges the theme by the label's background: a lightness of 128 or more counts as light
        // and gets the darker red. The two reds are those of formulaErrorColor.
        const bool light = messageLabel->palette().color(QPalette::Window).lightness() >= 128;
        colour = light ? QColor(196, 43, 28) : QColor(255, 107, 107);
    } else {
        colour = palette().color(QPalette::PlaceholderText);
    }
    QPalette labelPalette = messageLabel->palette();
    labelPalette.setBrush(QPalette::All, QPalette::WindowText, colour);
    messageLabel->setPalette(labelPalette);
    // An empty text hides the label, so it takes no space in the layout or in preferredHeight.
    messageLabel->setVisible(!text.isEmpty());
}

// The 4 added is the layout's top and bottom margin of 2 each, and the 12 taken off the width is
// the left and right margin of 6 each. These must follow the margins set in the constructor.
int FormulaBar::preferredHeight() const
{
    int height = std::max(functionsButton->sizeHint().height(), field->sizeHint().height()) + 4;
    // isVisibleTo asks whether the label would show once the bar does, so the height is right even
    // while the bar is still hidden. The message wraps, hence a height for a width; the minimum of
    // 100 guards against a bar not yet laid out.
    if (!messageLabel->text().isEmpty() && messageLabel->isVisibleTo(this))
        height += messageLabel->heightForWidth(std::max(width() - 12, 100));
    return height;
}

FormulaOverlay::FormulaOverlay(QWidget *parent) : QWidget(parent)
{
    // Clicks and mouse moves pass through to the widgets below.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
}

// Lets the painter callback skip what lies outside the region being repainted. Outside a paint
// event there is no such region, and the whole widget is given.
QRegion FormulaOverlay::paintedRegion() const
{
    return painting ? *painting : QRegion(rect());
}

void FormulaOverlay::paintEvent(QPaintEvent *event)
{
    if (!painter)
        return;
    painting = event->region();
    // Resets the region on every way out, an exception from the callback included, so that
    // paintedRegion cannot return a stale one. It is declared before the QPainter and therefore
    // runs after that has ended.
    const auto painted = qScopeGuard([this] { painting.reset(); });
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, false);
    painter(p);
}

FormulaPopup::FormulaPopup(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("formulaPopup"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(2, 2, 2, 2);
    column->setSpacing(2);
    list = new QListWidget(this);
    // The list never takes the focus, so typing can go on in the field while the popup is open.
    list->setFocusPolicy(Qt::NoFocus);
    list->setFrameShape(QFrame::NoFrame);
    list->setAccessibleName(tr("Functions"));
    hintLabel = new QLabel(this);
    // Text set on this label is read as HTML, which is why showMatches escapes the hint.
    hintLabel->setTextFormat(Qt::RichText);
    hintLabel->setContentsMargins(4, 2, 4, 2);
    column->addWidget(list);
    column->addWidget(hintLabel);
    connect(list, &QListWidget::itemClicked, this,
            [this](QListWidgetItem *item) { emit nameClicked(list->row(item)); });
}

// Matches win over the hint: with any names, the hint is cleared and hidden even if one was
// passed. With neither, both parts are hidden, and closing the popup itself is left to the caller.
void FormulaPopup::showMatches(const QStringList &names, int currentRow, const std::optional<PopupHint> &hint)
{
    list->clear();
    const QString dash = QStringLiteral("  \u2014  ");
    for (const QString &name : names)
        list->addItem(describedName(name, dash));
    // Row 12 of 5 names becomes 4. An empty list must be skipped, since clamp is undefined for an
    // upper bound of -1 below 0.
    if (!names.isEmpty())
        list->setCurrentRow(std::clamp(currentRow, 0, int(names.size()) - 1));
    list->setVisible(!names.isEmpty());
    if (!names.isEmpty() || !hint) {
        hintLabel->clear();
        hintLabel->hide();
        return;
    }
    QString html;
    if (hint->marked) {
        // Keeps the bold part inside the text: for 10 characters, start 8 and length 5 give length
        // 2. The pieces are escaped one by one after cutting, because escaping first would shift
        // the positions.
        const int start = std::clamp(hint->start, 0, int(hint->text.size()));
        const int length = std::clamp(hint->length, 0, int(hint->text.size()) - start);
        html = hint->text.left(start).toHtmlEscaped() + QStringLiteral("<b>") +
               hint->text.mid(start, length).toHtmlEscaped() + QStringLiteral("</b>") +
               hint->text.mid(start + length).toHtmlEscaped();
    } else {
        html = hint->text.toHtmlEscaped();
    }
    hintLabel->setText(html);
    hintLabel->show();
}

bool FormulaPopup::hasMatches() const
{
    return list->count() > 0;
}

QSize FormulaPopup::preferredSize() const
{
    int width = 0;
    int height = 4;
    if (list->count() > 0) {
        // Shows up to 8 rows, each taken to be as high as the first. At 18 pixels a row, 20 names
        // give 18 * 8 + 8 = 152, and the rest is reached by scrolling.
        height = list->sizeHintForRow(0) * std::min(list->count(), 8) + 8;
        width = std::max(0, list->sizeHintForColumn(0) + 24);
    }
    if (!hintLabel->text().isEmpty()) {
        const QSize hint = hintLabel->sizeHint();
        height += hint.height() + 2;
        width = std::max(width, hint.width() + 8);
    }
    return {std::max(width, 160), height};
}

// Both themes list eight colours in matching order, so a reference keeps its hue when the theme
// changes.
QList<QColor> referenceColors(bool dark)
{
    if (dark)
        return {QColor(100, 168, 255), QColor(255, 107, 107), QColor(192, 140, 255), QColor(92, 214, 122),
                QColor(255, 169, 77),  QColor(77, 208, 208),  QColor(255, 126, 192), QColor(200, 160, 120)};
    return {QColor(31, 111, 235), QColor(215, 48, 48),  QColor(128, 60, 216), QColor(30, 142, 62),
            QColor(224, 116, 0),  QColor(0, 140, 140), QColor(208, 58, 140), QColor(138, 90, 46)};
}

QColor formulaErrorColor(bool dark)
{
    return dark ? QColor(255, 107, 107) : QColor(196, 43, 28);
}

// Tints the text through an input method event that carries formats but no text, so the content
// stays as it is. The event is sent even without spans, which clears earlier colours.
void colorReferences(QLineEdit *field, const QList<ReferenceSpan> &spans, const QList<QColor> &colours)
{
    if (!field)
        return;
    QList<QInputMethodEvent::Attribute> attributes;
    if (!colours.isEmpty()) {
        for (const ReferenceSpan &span : spans) {
            QTextCharFormat format;
            // Wraps any index into the list, negative ones too: with 8 colours, 9 gives 1 and -1
            // gives 7.
            format.setForeground(colours.at(((span.colour % colours.size()) + colours.size()) % colours.size()));
            // Starts are relative to the cursor, as QLineEdit adds its cursor position back: a
            // span at 1 with the cursor at 5 is sent as -4.
            attributes.append(QInputMethodEvent::Attribute(QInputMethodEvent::TextFormat,
                                                           span.start - field->cursorPosition(), span.length,
                                                           format));
        }
    }
    QInputMethodEvent event(QString(), attributes);
    QCoreApplication::sendEvent(field, &event);
}

} // namespace velm::editor
