#pragma once

#include "editor/core/atoms/resourceprovider.h"

#include <QFrame>
#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;

namespace velm::editor {

// The pop-up in which the user chooses a note to link to: a filter field over the notes the
// NoteLinking offers. Reports one choice or one cancellation, then deletes itself.
class NoteLinkPicker : public QFrame {
    Q_OBJECT

public:
    NoteLinkPicker(NoteLinking *linking, const QString &filter, QWidget *parent);

    // Shows the picker at a global point, kept on the screen.
    void popup(const QPoint &globalPosition);

signals:
    void chosen(const velm::editor::NoteLinkCandidate &candidate);
    void cancelled();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void refill();
    void choose(int row);

    NoteLinking *linking = nullptr;
    QLineEdit *filterField = nullptr;
    QListWidget *list = nullptr;
    QLabel *emptyLabel = nullptr;
    std::vector<NoteLinkCandidate> candidates;
    bool finished = false;
};

} // namespace velm::editor

Q_DECLARE_METATYPE(velm::editor::NoteLinkCandidate)
