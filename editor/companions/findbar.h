#pragma once

#include "editor/companions/findmatching.h"

#include <QPointer>
#include <QWidget>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QToolButton;

namespace velm::editor {

class NoteEditor;

// The find and replace bar above one note editor: finds as the user types, counts and highlights
// the matches, steps through them with wrap-around and replaces one or all as single undo steps.
class FindBar : public QWidget {
public:
    FindBar(NoteEditor *editor, QWidget *parent = nullptr);

    // Opens (or refocuses) the bar seeded from the selection and searches; does not step.
    void openBar(bool withReplace);
    // +1 or -1; opens the bar first when it is hidden.
    void findNext(int step);
    void dismiss();
    void replaceCurrent();
    int replaceAll();
    void setReplaceVisible(bool visible);

    // What the bar shows, for tests and the screen reader.
    const std::vector<FindMatch> &matches() const { return found; }
    int currentIndex() const { return current; }
    QString countText() const;
    bool replaceShown() const { return replaceOn; }
    QLineEdit *searchField() const { return findField; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void search();
    void compute();
    void selectCurrent();
    void refreshInPlace();
    void redraw();
    void seedFromSelection();
    void documentChanged();
    FindOptions options() const;

    QPointer<NoteEditor> editor;
    QLineEdit *findField = nullptr;
    QLineEdit *replaceField = nullptr;
    QLabel *countLabel = nullptr;
    QToolButton *matchCaseButton = nullptr;
    QToolButton *wholeWordsButton = nullptr;
    QToolButton *replaceToggle = nullptr;
    QWidget *replaceRow = nullptr;
    QTimer *refreshTimer = nullptr;
    std::vector<FindMatch> found;
    int current = -1;
    QString status;
    bool replaceOn = false;
};

} // namespace velm::editor
