/*
 * Builds the row of formatting controls and keeps it in step with the note's cursor. Control flows
 * two ways: a user's choice runs one operation on the editor, and the editor's cursor, selection
 * and edit signals run updateState, which reads the current block and marks back into the
 * controls. The editor is held through a QPointer and tested before use, so the bar can be built
 * without one and can outlive it. Lists that run in parallel (font entries with family values,
 * mark buttons with mark types) are matched by index and must change together.
 */
#include "editor/companions/formatbar.h"
#include "editor/core/signing/signatureediting.h"

#include "editor/companions/toolbaraccessibility.h"
#include "editor/core/menus/colourmenus.h"
#include "editor/core/noteeditor.h"

#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace velm::editor {

namespace {

// A value that is missing or not a string gives an invalid QColor. updateState relies on that to
// tell "no colour set" from a real one, both for the icon and for the spoken description.
QColor parsedColor(const QJsonValue &value)
{
    return value.isString() ? QColor(value.toString()) : QColor();
}

} // namespace

const QStringList &fontFamilyValues()
{
    // The order must follow the entries of the font box: entry 3, Monospace, is applied as
    // values[3], "monospace", and found again by indexOf. Inserting a value in one list alone
    // would shift each later font.
    static const QStringList values{QString(),
                                    QStringLiteral("serif"),
                                    QStringLiteral("slabSerif"),
                                    QStringLiteral("monospace"),
                                    QStringLiteral("script"),
                                    QStringLiteral("handwritten")};
    return values;
}

// The order of construction matters: rebuildColorMenus needs both colour buttons, and the closing
// updateState writes to the combo boxes, the mark buttons, the colour buttons and the alignment
// button, so it must run after they are created.
FormatBar::FormatBar(NoteEditor *noteEditor, QWidget *parent) : QToolBar(parent), editor(noteEditor)
{
    setObjectName(QStringLiteral("formatBar"));
    setMovable(false);
    setFloatable(false);
    setIconSize(QSize(18, 18));
    setAccessibleName(tr("Formatting"));
    accessibility::nameToolbarOverflow(this);

    styleCombo = new QComboBox(this);
    styleCombo->addItems({tr("Body Text"), tr("Heading 1"), tr("Heading 2"), tr("Heading 3"), tr("Heading 4"),
                          tr("Code Block")});
    styleCombo->setToolTip(tr("Text style"));
    styleCombo->setAccessibleName(tr("Text style"));
    styleCombo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    addWidget(styleCombo);
    // QComboBox emits activated for a user's choice and not for setCurrentIndex, so updateState
    // can select an entry here without changing the note. It is also emitted when the entry
    // already shown is chosen again, which applyStyle has to allow for.
    connect(styleCombo, &QComboBox::activated, this, &FormatBar::applyStyle);

    fontCombo = new QComboBox(this);
    fontCombo->addItems({tr("Sans Serif"), tr("Serif"), tr("Slab Serif"), tr("Monospace"), tr("Script"),
                         tr("Handwritten")});
    fontCombo->setToolTip(tr("Font"));
    fontCombo->setAccessibleName(tr("Font"));
    addWidget(fontCombo);
    connect(fontCombo, &QComboBox::activated, this, &FormatBar::applyFontFamily);

    sizeCombo = new QComboBox(this);
    // This has to come before lineEdit() is used below, since a combo box that isn't editable has
    // no line edit to connect to.
    sizeCombo->setEditable(true);
    for (const int size : fontSizeSteps)
        sizeCombo->addItem(QString::number(size));
    sizeCombo->setToolTip(tr("Font size (points)"));
    sizeCombo->setAccessibleName(tr("Font size"));
    sizeCombo->setFixedWidth(64);
    // Typed sizes don't join the list; the box only reports a list entry as activated, so a typed
    // size that is none is taken from the field itself.
    sizeCombo->setInsertPolicy(QComboBox::NoInsert);
    addWidget(sizeCombo);
    connect(sizeCombo, &QComboBox::textActivated, this, &FormatBar::applyFontSize);
    connect(sizeCombo->lineEdit(), &QLineEdit::returnPressed, this, [this] {
        const QString text = sizeCombo->lineEdit()->text();
        // A size found in the list is left to textActivated, so Return doesn't apply it twice. The
        // comparison is exact: a listed number typed with a space in front counts as not found and
        // comes through here, where applyFontSize trims it.
        if (sizeCombo->findText(text) < 0)
            applyFontSize(text);
    });

    addSeparator();
    addMarkButton(QStringLiteral("B"), QStringLiteral("bold"), tr("Bold (Ctrl+B)"));
    addMarkButton(QStringLiteral("I"), QStringLiteral("italic"), tr("Italic (Ctrl+I)"));
    addMarkButton(QStringLiteral("U"), QStringLiteral("underline"), tr("Underline (Ctrl+U)"));
    addMarkButton(QStringLiteral("S"), QStringLiteral("strike"), tr("Strikethrough (Ctrl+Shift+X)"));

    textColor = new QToolButton(this);
    textColor->setToolTip(tr("Text color"));
    textColor->setAccessibleName(tr("Text color"));
    textColor->setPopupMode(QToolButton::InstantPopup);
    textColor->setAutoRaise(true);
    addWidget(textColor);
    highlight = new QToolButton(this);
    highlight->setToolTip(tr("Highlight"));
    highlight->setAccessibleName(tr("Highlight"));
    highlight->setPopupMode(QToolButton::InstantPopup);
    highlight->setAutoRaise(true);
    addWidget(highlight);
    rebuildColorMenus();

    addSeparator();
    alignment = new QToolButton(this);
    alignment->setToolTip(tr("Alignment"));
    alignment->setAccessibleName(tr("Alignment"));
    alignment->setPopupMode(QToolButton::InstantPopup);
    alignment->setAutoRaise(true);
    auto *alignMenu = new QMenu(alignment);
    // The empty value stands for left, the default alignment, which is why the glyph needs a
    // column of its own. The texts are only marked for translation here and looked up by tr() in
    // the loop, so the context given must be this class's full name.
    const struct {
        const char *value;
        const char *glyph;
        const char *text;
    } alignments[] = {{"", "left", QT_TRANSLATE_NOOP("velm::editor::FormatBar", "Align Left (Ctrl+L)")},
                      {"center", "center", QT_TRANSLATE_NOOP("velm::editor::FormatBar", "Center (Ctrl+E)")},
                      {"right", "right", QT_TRANSLATE_NOOP("velm::editor::FormatBar", "Align Right (Ctrl+R)")},
                      {"justify", "justify", QT_TRANSLATE_NOOP("velm::editor::FormatBar", "Justify (Ctrl+J)")}};
    for (const auto &entry : alignments) {
        // The handler runs long after this table is gone, so it captures its own QString instead
        // of a reference to the entry.
        const QString value = QString::fromLatin1(entry.value);
        QAction *action = alignMenu->addAction(glyphIcon(QString::fromLatin1(entry.glyph), QColor()), tr(entry.text));
        // Remembered so that changeEvent can draw the icon again in a new palette; an action with
        // a drawn glyph that isn't added here would keep its old colour.
        glyphActions.append({action, QString::fromLatin1(entry.glyph)});
        connect(action, &QAction::triggered, this, [this, value] {
            if (editor)
                editor->setAlignment(value);
            focusEditor();
        });
    }
    alignment->setMenu(alignMenu);
    alignment->setIcon(glyphIcon(QStringLiteral("left"), QColor()));
    addWidget(alignment);

    const struct {
        const char *glyph;
        const char *text;
        velm::blocks::LevelKind kind;
    } lists[] = {
        {"bullets", QT_TRANSLATE_NOOP("velm::editor::FormatBar", "Bulleted List (Ctrl+Shift+8)"),
         velm::blocks::LevelKind::bullet},
        {"numbers", QT_TRANSLATE_NOOP("velm::editor::FormatBar", "Numbered List (Ctrl+Shift+7)"),
         velm::blocks::LevelKind::ordered},
        {"checklist", QT_TRANSLATE_NOOP("velm::editor::FormatBar", "Checklist (Ctrl+Shift+L)"),
         velm::blocks::LevelKind::task},
    };
    // Unlike the alignments, these are actions placed straight on the bar, so each is one click
    // away and goes to the same toggleContainer call with its own kind.
    for (const auto &entry : lists) {
        QAction *action = addAction(glyphIcon(QString::fromLatin1(entry.glyph), QColor()), tr(entry.text));
        glyphActions.append({action, QString::fromLatin1(entry.glyph)});
        const velm::blocks::LevelKind kind = entry.kind;
        connect(action, &QAction::triggered, this, [this, kind] {
            if (editor)
                editor->toggleContainer(kind);
            focusEditor();
        });
    }

    addSeparator();
    insert = new QToolButton(this);
    insert->setText(tr("Insert"));
    insert->setPopupMode(QToolButton::InstantPopup);
    insert->setAutoRaise(true);
    insertEntries = new QMenu(insert);
    // Adds one entry that hands the live editor to its operation. The editor is looked up when the
    // entry is triggered, not when it is made, so an entry chosen after the editor is gone does
    // nothing.
    const auto entry = [this](QMenu *menu, const QString &text, std::function<void(NoteEditor &)> run) {
        QAction *action = menu->addAction(text);
        connect(action, &QAction::triggered, this, [this, run = std::move(run)] {
            if (editor)
                run(*editor);
        });
        return action;
    };
    connect(insertEntries->addAction(tr("Link…")), &QAction::triggered, this, &FormatBar::editLink);
    connect(insertEntries->addAction(tr("Attach File…")), &QAction::triggered, this, &FormatBar::attachFiles);
    // Signatures come from the signature service: without one attached to the editor the entry
    // isn't shown at all, and a read-only note shows it off.
    signatureEntry = entry(insertEntries, tr("Signature…"), [](NoteEditor &e) { e.signatureEditing().insertSignature(); });
    signatureEntry->setVisible(false);
    // Decided anew each time the menu opens, so a provider attached or removed after the bar was
    // built is still noticed. The test of provided comes first in setEnabled because it also
    // covers a null editor.
    connect(insertEntries, &QMenu::aboutToShow, this, [this] {
        const bool provided = editor && editor->signatureEditing().hasProvider();
        signatureEntry->setVisible(provided);
        signatureEntry->setEnabled(provided && editor->signatureEditing().canInsertSignature());
    });
    entry(insertEntries, tr("Table"), [](NoteEditor &e) { e.insertTable(3, 3); });
    entry(insertEntries, tr("Divider"), [](NoteEditor &e) { e.insertDivider(); });
    entry(insertEntries, tr("Quote"), [](NoteEditor &e) { e.toggleContainer(velm::blocks::LevelKind::quote); });
    QMenu *callouts = insertEntries->addMenu(tr("Callout"));
    const struct {
        const char *text;
        const char *tone;
    } tones[] = {{QT_TRANSLATE_NOOP("velm::editor::FormatBar", "Info"), "info"},
                 {QT_TRANSLATE_NOOP("velm::editor::FormatBar", "Note"), "note"},
                 {QT_TRANSLATE_NOOP("velm::editor::FormatBar", "Success"), "success"},
                 {QT_TRANSLATE_NOOP("velm::editor::FormatBar", "Warning"), "warning"},
                 {QT_TRANSLATE_NOOP("velm::editor::FormatBar", "Danger"), "danger"}};
    for (const auto &tone : tones) {
        const QString value = QString::fromLatin1(tone.tone);
        entry(callouts, tr(tone.text), [value](NoteEditor &e) { e.setCallout(value); });
    }
    entry(insertEntries, tr("Code Block"), [](NoteEditor &e) { e.toggleCodeBlock(); });
    entry(insertEntries, tr("Toggle"), [](NoteEditor &e) { e.toggleContainer(velm::blocks::LevelKind::toggle); });
    entry(insertEntries, tr("Table of Contents"), [](NoteEditor &e) { e.insertTableOfContents(); });
    entry(insertEntries, tr("Link to Note…"), [](NoteEditor &e) { e.linkToNote(); });
    insert->setMenu(insertEntries);
    addWidget(insert);

    // Without an editor the bar is still complete, but nothing drives it: updateState returns at
    // once and the handlers do nothing to a note.
    if (editor) {
        connect(editor.data(), &QTextEdit::cursorPositionChanged, this, &FormatBar::updateState);
        connect(editor.data(), &QTextEdit::selectionChanged, this, &FormatBar::updateState);
        connect(editor.data(), &NoteEditor::edited, this, &FormatBar::updateState);
    }
    updateState();
}

FormatBar::~FormatBar() = default;

// Draws the icons again when the palette changes. The alignment button is null until the
// constructor reaches it, so a palette change that arrives earlier is passed to the base class and
// otherwise ignored.
void FormatBar::changeEvent(QEvent *event)
{
    QToolBar::changeEvent(event);
    // The glyphs are drawn in the palette's button text colour; a new look draws them again.
    if (event->type() != QEvent::PaletteChange || !alignment)
        return;
    for (const auto &[action, glyph] : std::as_const(glyphActions))
        action->setIcon(glyphIcon(glyph, QColor()));
    // The colour buttons and the alignment button show the state at the cursor, so they are not in
    // glyphActions; updateState draws them with the right colour or direction.
    if (editor)
        updateState();
    else
        alignment->setIcon(glyphIcon(QStringLiteral("left"), QColor()));
}

// Makes a checkable button whose letter is shown in the style it applies: B is bold, S is struck
// out. markType is both the name passed to the editor and the key that picks the font here.
QToolButton *FormatBar::addMarkButton(const QString &label, const QString &markType, const QString &toolTip)
{
    auto *button = new QToolButton(this);
    button->setText(label);
    button->setToolTip(toolTip);
    // Cuts the shortcut off the spoken name: "Bold (Ctrl+B)" becomes "Bold". A tool tip without "
    // (" is used whole.
    button->setAccessibleName(toolTip.section(QStringLiteral(" ("), 0, 0));
    button->setCheckable(true);
    button->setAutoRaise(true);
    button->setFixedWidth(28);
    QFont font = button->font();
    font.setWeight(markType == QLatin1String("bold") ? QFont::Bold : QFont::Normal);
    font.setItalic(markType == QLatin1String("italic"));
    font.setUnderline(markType == QLatin1String("underline"));
    font.setStrikeOut(markType == QLatin1String("strike"));
    button->setFont(font);
    // Connected to clicked and not to toggled, because toggled is also emitted by the setChecked
    // calls in updateState and would change the note whenever the cursor moved.
    connect(button, &QToolButton::clicked, this, [this, markType] {
        if (editor)
            editor->toggleMark(markType);
        focusEditor();
    });
    addWidget(button);
    // Both lists grow together, so markTypes[i] names the mark of markButtons[i]; updateState
    // depends on it.
    markButtons.append(button);
    markTypes.append(markType);
    return button;
}

// Gives the keyboard back to the note after a control was used, so that typing goes on where the
// cursor stands.
void FormatBar::focusEditor()
{
    if (editor)
        editor->setFocus(Qt::OtherFocusReason);
}

// The index is the entry's place in the style box: 0 is body text, 1 to 4 are the heading levels
// themselves, and 5 is the code block. Any other index changes nothing.
void FormatBar::applyStyle(int index)
{
    if (editor) {
        if (index == 0)
            editor->setBodyText();
        else if (index >= 1 && index <= 4)
            editor->setHeading(index);
        else if (index == 5 && currentBlock(editor).kind != velm::blocks::BlockKind::codeBlock)
            editor->toggleCodeBlock();
    }
    focusEditor();
}

// Sans Serif is the absence of the mark, so index 0, like an index out of range, clears it instead
// of storing an empty family.
void FormatBar::applyFontFamily(int index)
{
    if (editor) {
        if (index > 0 && index < fontFamilyValues().size())
            editor->setMark({QStringLiteral("fontFamily"), QJsonObject{{QStringLiteral("family"), fontFamilyValues()[index]}}});
        else
            editor->clearMark(QStringLiteral("fontFamily"));
    }
    focusEditor();
}

// Takes the size as text because it comes both from the list and from the typed field. Text that
// isn't a whole number, such as "14.5" or an empty field, is dropped without touching the note or
// moving the focus.
void FormatBar::applyFontSize(const QString &text)
{
    if (updating)
        return;
    bool ok = false;
    const int read = text.trimmed().toInt(&ok, 10);
    if (!ok)
        return;
    // Sizes are held between 8 and 72: 3 becomes 8 and 100 becomes 72.
    const int size = std::clamp(read, 8, 72);
    if (editor) {
        // The default size is stored as no mark at all, which updateState reads back as
        // defaultFontSize.
        if (size == defaultFontSize)
            editor->clearMark(QStringLiteral("fontSize"));
        else
            editor->setMark({QStringLiteral("fontSize"), QJsonObject{{QStringLiteral("size"), size}}});
    }
    focusEditor();
}

void FormatBar::editLink()
{
    if (!editor)
        return;
    bool accepted = false;
    // The dialog opens with the address of the current link, if the editor reports one, and runs
    // its own event loop until it is closed. The editor can be destroyed meanwhile, so it is
    // tested again afterwards.
    const QString answer = QInputDialog::getText(this, tr("Add Link"), tr("Address:"), QLineEdit::Normal,
                                                 editor->linkHref(), &accepted)
                               .trimmed();
    if (!accepted || answer.isEmpty() || !editor)
        return;
    const QString target = answer.startsWith(QLatin1String("www."), Qt::CaseInsensitive)
        ? QStringLiteral("https://") + answer
        : answer;
    editor->setLink(target);
}

void FormatBar::attachFiles()
{
    if (!editor)
        return;
    const QStringList paths = QFileDialog::getOpenFileNames(this, tr("Attach Files"));
    // A cancelled dialog returns an empty list. The editor is tested a second time because it may
    // have gone while the dialog was open.
    if (!paths.isEmpty() && editor)
        editor->attachFiles(paths);
}

// Gives both colour buttons fresh menus. It can be called again at any time after construction,
// since each call replaces the menus of the one before.
void FormatBar::rebuildColorMenus()
{
    // The menus get a way to ask for the editor rather than a plain pointer, so once it is
    // destroyed they receive null.
    const QPointer<NoteEditor> weak = editor;
    const auto editorOf = [weak]() -> NoteEditor * { return weak.data(); };
    for (const auto &[button, kind] : {std::pair{textColor, QStringLiteral("textColor")},
                                       std::pair{highlight, QStringLiteral("highlight")}}) {
        auto *menu = new QMenu(button);
        colorMenu(menu, kind, editorOf, nullptr);
        // setMenu doesn't take ownership, so the old menu would stay alive as the button's child
        // and pile up with each rebuild. It is deleted only after the new one is in place; on the
        // first call it is null, which delete accepts.
        QMenu *old = button->menu();
        button->setMenu(menu);
        delete old;
    }
}

// Copies the state at the cursor into the controls and enables those that apply to the block. It
// changes only the bar, never the note.
void FormatBar::updateState()
{
    if (!editor)
        return;
    // While this is set applyFontSize returns at once, so writing the size field below can't be
    // taken for a user's choice. It must be cleared on each way out, which a new early return
    // between here and the end would break.
    updating = true;
    const velm::blocks::Block block = currentBlock(editor);
    const velm::blocks::BlockKind kind = block.kind;
    const bool marksAllowed = kind != velm::blocks::BlockKind::codeBlock && kind != velm::blocks::BlockKind::node;

    int styleIndex = 0;
    // Headings deeper than the box offers are shown as Heading 4: level 6 is clamped to 4. Kinds
    // without an entry of their own, such as a plain paragraph, keep index 0, Body Text.
    if (kind == velm::blocks::BlockKind::heading)
        styleIndex = std::clamp(int(block.level), 1, 4);
    else if (kind == velm::blocks::BlockKind::codeBlock)
        styleIndex = 5;
    styleCombo->setCurrentIndex(styleIndex);

    QString family;
    int size = defaultFontSize;
    QColor textColour;
    QColor highlightColour;
    // Starts from the defaults above, so a mark that is missing leaves its control at Sans Serif,
    // the default size or no colour.
    for (const velm::doc::Mark &mark : editor->currentMarks()) {
        if (mark.type == QLatin1String("fontFamily")) {
            family = mark.attrs.value(QStringLiteral("family")).toVariant().toString();
        } else if (mark.type == QLatin1String("fontSize")) {
            const QJsonValue value = mark.attrs.value(QStringLiteral("size"));
            // A fraction is cut off for display, so 12.5 shows as 12; a size that isn't a number
            // shows the default.
            size = value.isDouble() ? int(value.toDouble()) : defaultFontSize;
        } else if (mark.type == QLatin1String("textColor")) {
            textColour = parsedColor(mark.attrs.value(QStringLiteral("color")));
        } else if (mark.type == QLatin1String("highlight")) {
            highlightColour = parsedColor(mark.attrs.value(QStringLiteral("color")));
        }
    }
    // With no family mark the empty string is found at index 0. A family the box doesn't know
    // gives -1 and is shown as Sans Serif too, while the mark in the note stays as it is.
    const qsizetype familyIndex = fontFamilyValues().indexOf(family);
    fontCombo->setCurrentIndex(familyIndex < 0 ? 0 : int(familyIndex));
    // Written as text and not as an index, since the size may be one that was typed and isn't in
    // the list.
    sizeCombo->setEditText(QString::number(size));
    for (qsizetype i = 0; i < markButtons.size(); ++i)
        markButtons[i]->setChecked(editor->hasMark(markTypes[i]));

    textColor->setIcon(glyphIcon(QStringLiteral("textColor"), textColour));
    highlight->setIcon(glyphIcon(QStringLiteral("highlight"), highlightColour));
    const QString align = block.textAlign;
    alignment->setIcon(glyphIcon(align.isEmpty() ? QStringLiteral("left") : align, QColor()));

    // The colour is otherwise visible only in the icon, so it is put into words for a screen
    // reader; the same goes for the highlight and the alignment below.
    textColor->setAccessibleDescription(textColour.isValid()
                                            ? colorLabel(textColour.name(), QStringLiteral("textColor"))
                                            : tr("Automatic"));
    highlight->setAccessibleDescription(highlightColour.isValid()
                                            ? colorLabel(highlightColour.name(), QStringLiteral("highlight"))
                                            : tr("None"));
    if (align == QLatin1String("center"))
        alignment->setAccessibleDescription(tr("Align Center"));
    else if (align == QLatin1String("right"))
        alignment->setAccessibleDescription(tr("Align Right"));
    else if (align == QLatin1String("justify"))
        alignment->setAccessibleDescription(tr("Justify"));
    else
        alignment->setAccessibleDescription(tr("Align Left"));

    const bool writable = !editor->isReadOnly();
    fontCombo->setEnabled(writable && marksAllowed);
    sizeCombo->setEnabled(writable && marksAllowed);
    for (QToolButton *button : std::as_const(markButtons))
        button->setEnabled(writable && marksAllowed);
    textColor->setEnabled(writable && marksAllowed);
    highlight->setEnabled(writable && marksAllowed);
    // Stays enabled in a code block, unlike the mark controls, because it is the way back to body
    // text or a heading.
    styleCombo->setEnabled(writable && kind != velm::blocks::BlockKind::node);
    alignment->setEnabled(writable
                          && (kind == velm::blocks::BlockKind::paragraph || kind == velm::blocks::BlockKind::heading));
    updating = false;
}

// Draws a glyph by name in the palette's button text colour. The color argument matters only to
// "textColor" and "highlight", where it fills the bar under the letters; a name not handled here
// gives a transparent icon.
QIcon FormatBar::glyphIcon(const QString &name, const QColor &color) const
{
    QIcon icon;
    const QColor pen = palette().color(QPalette::ButtonText);
    for (const qreal ratio : {1.0, 2.0}) {
        const int pixels = qRound(18 * ratio);
        QPixmap pixmap(pixels, pixels);
        // With the ratio set, the painter works in the same 18 x 18 units for both sizes: the
        // second pixmap has 36 pixels a side, yet each coordinate below holds for it unchanged.
        pixmap.setDevicePixelRatio(ratio);
        // A new pixmap's contents are undefined, so it is cleared before anything is drawn.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(pen, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin));
        const qreal rows[] = {4, 7.5, 11, 14.5};
        if (name == QLatin1String("left") || name == QLatin1String("center") || name == QLatin1String("right")
            || name == QLatin1String("justify")) {
            const bool full = name == QLatin1String("justify");
            for (int i = 0; i < 4; ++i) {
                // Rows 0 and 2 are 14 long, rows 1 and 3 are 9, unless justified. A short row runs
                // from 2 to 11 at the left, 7 to 16 at the right and 4.5 to 13.5 in the centre.
                const qreal length = full || i % 2 == 0 ? 14 : 9;
                qreal x = 2;
                if (name == QLatin1String("right"))
                    x = 16 - length;
                else if (name == QLatin1String("center"))
                    x = 9 - length / 2;
                painter.drawLine(QPointF(x, rows[i]), QPointF(x + length, rows[i]));
            }
        } else if (name == QLatin1String("bullets") || name == QLatin1String("numbers")
                   || name == QLatin1String("checklist")) {
            QFont font = this->font();
            font.setPixelSize(6);
            painter.setFont(font);
            const qreal ys[] = {4.5, 9, 13.5};
            for (int i = 0; i < 3; ++i) {
                const qreal y = ys[i];
                painter.drawLine(QPointF(8, y), QPointF(16, y));
                if (name == QLatin1String("bullets")) {
                    // The dot is filled and has no outline. Without the save and restore the
                    // missing pen would carry over, and the lines of the second and third rows
                    // would not be drawn.
                    painter.save();
                    painter.setBrush(pen);
                    painter.setPen(Qt::NoPen);
                    painter.drawEllipse(QPointF(3.5, y), 1.3, 1.3);
                    painter.restore();
                } else if (name == QLatin1String("numbers")) {
                    // The box is 8 high and starts 4 above the row, so the number is centred on
                    // its line; the checklist's square does the same with 3.6 and 1.8.
                    painter.drawText(QRectF(0, y - 4, 6, 8), Qt::AlignCenter, QString::number(i + 1));
                } else {
                    painter.drawRect(QRectF(1.5, y - 1.8, 3.6, 3.6));
                }
            }
        } else if (name == QLatin1String("textColor") || name == QLatin1String("highlight")) {
            const bool text = name == QLatin1String("textColor");
            QFont font = this->font();
            font.setPixelSize(12);
            font.setWeight(QFont::Bold);
            painter.setFont(font);
            painter.drawText(QRectF(0, -1, 18, 14), Qt::AlignCenter, text ? QStringLiteral("A") : QStringLiteral("ab"));
            // With no colour at the cursor the bar shows a stock red for text or yellow for
            // highlight, so the button still looks like a colour control.
            const QColor fill = color.isValid() ? color : QColor(text ? "#DC2626" : "#FEF08A");
            painter.fillRect(QRectF(2, 14, 14, 3), fill);
        }
        // Painting is finished before the icon takes its copy of the pixmap.
        painter.end();
        icon.addPixmap(pixmap, QIcon::Normal, QIcon::Off);
    }
    return icon;
}

} // namespace velm::editor
