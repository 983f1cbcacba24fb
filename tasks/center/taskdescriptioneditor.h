#pragma once

#include <QJsonObject>
#include <QWidget>

#include <optional>

namespace velm::editor {
class NoteEditor;
}

namespace velm::app {

// A task's description as short rich text: the note editor under a row of formatting buttons.
// The description is a whole note document; an empty one reads back as none.
class TaskDescriptionEditor : public QWidget {
    Q_OBJECT

public:
    explicit TaskDescriptionEditor(QWidget *parent = nullptr);

    std::optional<QJsonObject> details() const;
    // Details that are not a readable document load as the empty description, without a word.
    void setDetails(const std::optional<QJsonObject> &details);

    editor::NoteEditor *textArea() const { return inner; }

signals:
    void edited();
    void editingFinished();

protected:
    bool eventFilter(QObject *object, QEvent *event) override;

private:
    editor::NoteEditor *inner = nullptr;
};

} // namespace velm::app
