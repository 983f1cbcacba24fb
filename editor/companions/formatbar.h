#pragma once

#include <QColor>
#include <QIcon>
#include <QPointer>
#include <QStringList>
#include <QToolBar>

#include <utility>

class QAction;
class QComboBox;
class QMenu;
class QToolButton;

namespace velm::editor {

class NoteEditor;

// The values of the "fontFamily" mark's family, index-aligned with the font box: the first,
// empty, means no mark (Sans Serif).
const QStringList &fontFamilyValues();

// The tool bar of text formatting above one note editor. Every control forwards to an editor
// operation; after each cursor move, selection change and edit the bar reads the editor back.
class FormatBar : public QToolBar {
    Q_OBJECT

public:
    FormatBar(NoteEditor *editor, QWidget *parent = nullptr);
    ~FormatBar() override;

    void updateState();
    void rebuildColorMenus();

    // Glyphs are drawn, not loaded: 18 x 18 at device pixel ratios 1 and 2.
    QIcon glyphIcon(const QString &name, const QColor &color) const;

    // The controls, for tests and the screen reader.
    QComboBox *styleBox() const { return styleCombo; }
    QComboBox *fontBox() const { return fontCombo; }
    QComboBox *sizeBox() const { return sizeCombo; }
    QToolButton *markButton(int index) const { return markButtons.value(index); }
    QToolButton *textColorButton() const { return textColor; }
    QToolButton *highlightButton() const { return highlight; }
    QToolButton *alignmentButton() const { return alignment; }
    QToolButton *insertButton() const { return insert; }
    QMenu *insertMenu() const { return insertEntries; }

protected:
    void changeEvent(QEvent *event) override;

private:
    QToolButton *addMarkButton(const QString &label, const QString &markType, const QString &toolTip);
    void applyStyle(int index);
    void applyFontFamily(int index);
    void applyFontSize(const QString &text);
    void editLink();
    void attachFiles();
    void focusEditor();

    QPointer<NoteEditor> editor;
    QComboBox *styleCombo = nullptr;
    QComboBox *fontCombo = nullptr;
    QComboBox *sizeCombo = nullptr;
    QList<QToolButton *> markButtons;
    QStringList markTypes;
    QToolButton *textColor = nullptr;
    QToolButton *highlight = nullptr;
    QToolButton *alignment = nullptr;
    QToolButton *insert = nullptr;
    QMenu *insertEntries = nullptr;
    QAction *signatureEntry = nullptr;
    // The actions whose icons are drawn glyphs, with the glyph each shows.
    QList<std::pair<QAction *, QString>> glyphActions;
    bool updating = false;
};

} // namespace velm::editor
