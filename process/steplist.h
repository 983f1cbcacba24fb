#pragma once

#include "process/model.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>

// What the step editor edits: a diagram as a list of rows, one per step, changed one edit at a
// time under the diagram's rules and handed back normalised when the user is done. No widgets:
// the dialog calls in and redraws; the model never calls out.
namespace velm::process {

// "Step 3" for index 2: what a step without text is called.
QString defaultStepText(int index);

class StepList {
public:
    using Key = quint64;

    struct Row {
        // Names the row inside this model only; never reused, never stored.
        Key key = 0;
        Step step;
    };

    // The keyboard actions on the selected row.
    enum class StepAction : qint32 { moveUp = 0, moveDown = 1, removeBlankStep = 2, openShapeMenu = 3, addWay = 4, finish = 5 };

    // A step a way could lead to.
    struct WayTarget {
        QString id;
        int index = 0;
        QString label;
        QString shape;
        QString color;
        bool filled = false;
        // One of the step's ways already leads there.
        bool alreadyWay = false;
    };
    struct WayTargets {
        // Steps up to and including the step itself, then the steps after it.
        QList<WayTarget> back;
        QList<WayTarget> onward;
    };

    // What follows a step: the next step (named in text), the end, a stop, or its own ways.
    enum class ContinuationKind : qint32 { next = 0, ends = 1, stops = 2, ways = 3 };
    struct Continuation {
        ContinuationKind kind = ContinuationKind::ends;
        QString text;
    };

    // Every step gets an id so that any step can be a way's target; the ids made up here are
    // dropped again from the result unless a way comes to need them. The initial index, clamped
    // to the rows, is selected.
    explicit StepList(const Diagram &diagram, std::optional<int> initialStep = std::nullopt);

    // The dialog's own state, which it reads and sets directly.
    Direction direction = Direction::right;
    std::optional<Key> selected;
    // Set by the actions that open the shape menu and the way picker, for the dialog to act on.
    std::optional<Key> shapeMenuStep;
    std::optional<Key> wayPickerStep;
    // Titles of linked notes by link, for the texts only.
    QHash<QString, QString> noteTitles;

    const QList<Row> &rows() const { return rows_; }
    // The diagram as it was opened, for telling whether anything changed.
    const Diagram &original() const { return original_; }
    std::optional<int> initialStep() const { return initialStep_; }
    const QSet<QString> &generatedIds() const { return generatedIds_; }

    // The rows' steps as they stand, with the direction.
    Diagram diagram() const;
    std::optional<int> rowIndex(Key key) const;
    std::optional<int> indexOfId(const QString &id) const;

    // A new step after the row (after the last row without one), in its colour, selected.
    // Nothing at 100 rows.
    std::optional<Key> insertStepAfter(std::optional<Key> reference);
    // The only row stays. Ways that led to the step are dropped, so a step whose only way led
    // there stops.
    bool removeStep(Key key);
    bool moveStep(Key key, int delta);
    void applyTemplate(int index);
    // No row says anything yet: the dialog offers templates only then.
    bool isBlank() const;

    void setText(Key key, const QString &text);
    void setShape(const QString &shape, Key key);
    void setColor(Key key, const QString &color);
    void setFilled(Key key, bool filled);
    void setNote(const std::optional<QString> &link, const std::optional<QString> &title, Key key);
    std::optional<QString> linkedNoteTitle(Key key) const;
    bool isSubprocess(Key key) const;

    bool canAddWay(Key key) const;
    // On a decision the first two ways are named "Yes" and "No" where they have no name yet.
    void addWayTo(Key key, const QString &targetId);
    void setWayTarget(Key key, int way, const QString &targetId);
    void setWayLabel(const QString &label, Key key, int way);
    void moveWay(Key key, int from, int to);
    // The list of ways stays, so removing the last one makes the step stop.
    void removeWay(Key key, int way);
    void stopHere(Key key);
    void followNextStep(Key key);
    QList<Link> explicitWays(Key key) const;
    WayTargets wayTargets(Key key) const;

    bool canPerform(StepAction action) const;
    bool perform(StepAction action);

    // What the editor stores: trimmed texts, untouched blank rows left out, normalised, and made-up
    // ids kept only where a way leads. Nothing when no step is left.
    std::optional<Diagram> result() const;
    // Whether result() would give a diagram, without building it.
    bool hasResult() const;

    // Texts for the rows, buttons and ways, and their accessible names.
    QString stepLabel(int index) const;
    Continuation continuation(Key key) const;
    QString stepDescription(Key key) const;
    QString wayTargetText(const QString &targetId, Key source) const;
    QString wayText(const Link &way, Key source) const;
    QString wayDescription(Key key, int way) const;
    QString wayLabelPlaceholder(Key key, int way) const;
    QString shapeDescription(Key key) const;
    QString colorDescription(Key key) const;
    // The rows as the preview draws them: blank steps called by their number.
    Diagram previewDiagram() const;
    QString previewDescription() const;
    // The same for a previewDiagram() already made.
    static QString previewDescription(const Diagram &preview);

private:
    Row *row(Key key);
    const Row *row(Key key) const;
    QSet<QString> ids() const;
    QList<Link> waysOf(int index) const;
    // The step's explicit links, or nothing when it has none or the key names no row.
    QList<Link> *links(Key key);
    // The ids some way leads to.
    QSet<QString> targetedIds() const;
    // A row the user never touched: left out of the result.
    static bool untouched(const Step &step, const QSet<QString> &targeted);

    QList<Row> rows_;
    Diagram original_;
    std::optional<int> initialStep_;
    QSet<QString> generatedIds_;
    Key nextKey_ = 1;
    // Where a key's or an id's row was last found; checked before it is believed.
    mutable QHash<Key, int> keyIndex_;
    mutable QHash<QString, int> idIndex_;
};

} // namespace velm::process
