#pragma once

#include "process/steplist.h"
#include "process/ui/processdrawing.h"

#include <QDialog>
#include <QIcon>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace velm::editor {

class NoteLinking;
class ProcessWayPicker;

// The diagram drawn as the note draws it, the selected step under a halo.
class ProcessPreview : public QWidget {
public:
    explicit ProcessPreview(QWidget *parent = nullptr);
    ~ProcessPreview() override;

    std::function<void(int)> onStepClicked;
    void setDrawing(std::shared_ptr<const ProcessDrawing> drawing, std::optional<int> selected);
    const std::shared_ptr<const ProcessDrawing> &drawing() const { return drawing_; }
    std::optional<int> selected() const { return selected_; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    std::shared_ptr<const ProcessDrawing> drawing_;
    std::optional<int> selected_;
};

class StepField;

// "Edit Steps": one diagram as a list of step rows under a live preview. Done hands back the
// finished diagram in `result`; Cancel, Escape and a close without a change leave it empty.
class ProcessDiagramEditor : public QDialog {
    Q_OBJECT

public:
    struct RowWidgets {
        velm::process::StepList::Key key = 0;
        QWidget *row = nullptr;
        QToolButton *shapeButton = nullptr;
        QToolButton *colorButton = nullptr;
        StepField *field = nullptr;
        QToolButton *actionsButton = nullptr;
        QLabel *flowLabel = nullptr;
        QList<QLineEdit *> labelFields;
        QList<QAbstractButton *> targetButtons;
        QToolButton *addWayButton = nullptr;
    };

    ProcessDiagramEditor(const velm::process::Diagram &diagram, std::optional<int> step, NoteLinking *noteLinking,
                         double previewWidth, QWidget *parent);
    ~ProcessDiagramEditor() override;

    velm::process::StepList model;
    std::optional<velm::process::Diagram> result;

    void selectStep(int index);
    void rebuildRows();
    void refresh();
    void updatePreview();
    void focusStep(velm::process::StepList::Key key);
    void acceptResult();

    // The menus, filled for a row key; the caller shows them.
    void fillShapeMenu(QMenu *menu, velm::process::StepList::Key key);
    void fillColorMenu(QMenu *menu, velm::process::StepList::Key key);
    void fillStepActions(QMenu *menu, velm::process::StepList::Key key);
    void fillMoreMenu(QMenu *menu);
    void fillWayMenu(QMenu *menu, velm::process::StepList::Key key, int way);
    QMenu *wayTargetMenu(velm::process::StepList::Key key, int way, QWidget *parent);
    void pickNote(velm::process::StepList::Key key, QWidget *anchor);
    // Null when the row cannot take another way.
    ProcessWayPicker *openWayPicker(int rowIndex);

    QIcon shapeIcon(const QString &shape, const QString &color, bool filled) const;
    QIcon colorIcon(const QString &color, bool filled) const;

    const std::vector<RowWidgets> &rowWidgets() const { return rows; }
    ProcessPreview *previewWidget() const { return preview; }
    QScrollArea *previewScrollArea() const { return previewArea; }
    QPushButton *addStep() const { return addStepButton; }
    QPushButton *finishButton() const { return doneButton; }
    QToolButton *moreMenuButton() const { return moreButton; }
    QToolButton *directionButton(velm::process::Direction direction) const;
    ProcessWayPicker *currentWayPicker() const { return wayPicker; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

public:
    void reject() override;

private:
    QWidget *buildRow(int index, RowWidgets &record);
    QWidget *buildWayChip(velm::process::StepList::Key key, int way, const velm::process::Link &link,
                          RowWidgets &record);
    void dispatch(velm::process::StepList::StepAction action);
    void popupMenu(QMenu *menu, QWidget *button);
    const RowWidgets *recordOf(velm::process::StepList::Key key) const;
    int rowOfField(QObject *field) const;

    NoteLinking *noteLinking = nullptr;
    bool closing = false;
    bool rebuilding = false;
    QPointer<ProcessWayPicker> wayPicker;
    ProcessPreview *preview = nullptr;
    QScrollArea *previewArea = nullptr;
    QToolButton *rightButton = nullptr;
    QToolButton *downButton = nullptr;
    QToolButton *moreButton = nullptr;
    QScrollArea *rowsArea = nullptr;
    QWidget *rowsContainer = nullptr;
    QVBoxLayout *rowsLayout = nullptr;
    QPushButton *addStepButton = nullptr;
    QPushButton *doneButton = nullptr;
    std::vector<RowWidgets> rows;
    // Kept from one preview to the next: a keystroke re-measures only the text it changed.
    ProcessDrawing::Measures previewMeasures;

public:
    const ProcessDrawing::Measures &previewMemory() const { return previewMeasures; }
};

// The pop-up that picks the step a new way leads to: a filter over the steps before and after.
class ProcessWayPicker : public QWidget {
    Q_OBJECT

public:
    ProcessWayPicker(const velm::process::StepList::WayTargets &targets, bool dark, QWidget *parent);
    ~ProcessWayPicker() override;

    void refilter();
    void moveCurrent(int direction);
    QLineEdit *filterField() const { return filter; }
    QListWidget *listWidget() const { return list; }
    QLabel *emptyText() const { return emptyLabel; }

signals:
    void chosen(const QString &stepId);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void addSection(const QString &title, const QList<velm::process::StepList::WayTarget> &targets);
    void choose(const QString &stepId);

    QList<velm::process::StepList::WayTarget> back;
    QList<velm::process::StepList::WayTarget> onward;
    bool dark = false;
    QLineEdit *filter = nullptr;
    QListWidget *list = nullptr;
    QLabel *emptyLabel = nullptr;
    bool picked = false;
};

// Moves the widget below the anchor (global coordinates), above it when there is no room below,
// else centred on its parent's window; always inside the screen's available area.
void placeNear(QWidget *widget, const QRect &anchor);
// Shows the picker at the global point, flipped above its anchor near the screen's bottom.
void showPopupAt(QWidget *picker, const QPoint &globalPoint);
// The width a way label field needs for its text (or placeholder), 36 to 180 pixels.
int wayLabelWidth(QLineEdit *field);
// The editor look for the widget's palette is dark.
bool isDarkLook(QWidget *widget);

} // namespace velm::editor
