#include "platform/timefields.h"

#include <QDateTimeEdit>
#include <QEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>

namespace velm::platform {

namespace {

class PartOnClick : public QObject {
public:
    explicit PartOnClick(QDateTimeEdit *edit) : QObject(edit), edit(edit) {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            auto *line = qobject_cast<QLineEdit *>(watched);
            // After the field has placed its cursor and chosen the part under it; a part the user
            // dragged over stays as it was selected.
            QTimer::singleShot(0, edit, [field = edit, line = QPointer<QLineEdit>(line)] {
                if (field && line && !line->hasSelectedText() &&
                    field->currentSection() != QDateTimeEdit::NoSection)
                    field->setSelectedSection(field->currentSection());
            });
        }
        return false;
    }

private:
    QPointer<QDateTimeEdit> edit;
};

} // namespace

void selectPartOnClick(QDateTimeEdit *edit)
{
    if (auto *line = edit->findChild<QLineEdit *>())
        line->installEventFilter(new PartOnClick(edit));
}

} // namespace velm::platform
