#pragma once

#include <QColor>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QPair>
#include <QRectF>
#include <QString>
#include <QToolBar>
#include <functional>

class QAction;
class QEvent;
class QLabel;
class QMenu;
class QPainter;
class QSlider;
class QToolButton;

namespace velm::paperui {

class PaperEditor;

// The icons of the paper toolbar, drawn at run time at twice their size.
QIcon renderIcon(const std::function<void(QPainter &, const QRectF &)> &draw, int size);
// A glyph of the Windows icon fonts; where neither font has it, the short fallback text instead.
QIcon glyphIcon(char16_t glyph, const QString &fallback, const QColor &color, int size);
// A round colour sample, or the six-slice colour wheel that stands for "any other colour".
QIcon swatch(const QColor &color, bool rainbow);
// A stroke as wide as the brush draws (clamped so a wide one still fits the button).
QIcon widthIcon(double width, const QColor &color);
QIcon shapesIcon(const QColor &color);

// The strip of controls above an open Paper Note. It keeps nothing of its own beyond its widgets:
// the shared tool state, the editor and its undo stack are read again after every change of any
// of them, so two panes over one tool state always agree.
class PaperToolBar : public QToolBar {
    Q_OBJECT
public:
    // The editor is not owned and must outlive the toolbar.
    PaperToolBar(PaperEditor *editor, QWidget *parent = nullptr);
    ~PaperToolBar() override;

    void refresh();
    // The "More" button at the end of a toolbar too narrow for its items, and its menu. Null while
    // nothing of the toolbar is cut off or before it was first laid out.
    QToolButton *overflowButton() const;

protected:
    bool event(QEvent *event) override;

public:

    // Called by the Picture button; the pane lets the user choose pictures for the current page.
    std::function<void()> onPicture;
    PaperEditor *editor = nullptr;
    // Checkable; the pane shows or hides the page sidebar on its toggled.
    QAction *pagesAction = nullptr;
    QAction *undoAction = nullptr;
    QAction *redoAction = nullptr;
    QList<QPair<int, QToolButton *>> toolButtons;
    QList<QToolButton *> widthButtons;
    QList<QToolButton *> colorButtons;
    // The width and colour icons drawn, by what they show.
    QHash<QString, QIcon> iconsMade;
    QIcon madeIcon(const QString &key, const std::function<QIcon()> &draw);
    QToolButton *otherColorButton = nullptr;
    QSlider *opacitySlider = nullptr;
    QAction *recogniseAction = nullptr;
    QToolButton *zoomButton = nullptr;
    QLabel *readOnlyLabel = nullptr;
    QAction *readOnlyAction = nullptr;
    bool updating = false;

private:
    QToolButton *addToolButton(int tool, const QIcon &icon);
    void chooseTool(int tool);
    void chooseWidth(int index);
    void chooseColor(int index);
    void chooseOpacity(int value);
    void chooseOtherColor();
    QMenu *penMenu();
    QMenu *eraserMenu();
    QMenu *stickyMenu();
    QMenu *shapesMenu();
    QMenu *zoomMenu();
    // Qt's overflow menu lists the cut-off actions and leaves out items that are widgets; this
    // fills it again with every cut-off item in toolbar order, widgets standing in as actions.
    void fillOverflowMenu(QMenu *menu);
    void watchOverflow();

    QColor iconColor;
    QWidget *spacer = nullptr;
    QMenu *watchedOverflow = nullptr;
};

} // namespace velm::paperui
