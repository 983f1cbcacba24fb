/*
 * Holds the rows of a step editor while they are edited and turns them back into a diagram. The
 * constructor and applyTemplate fill the rows, giving each a key that stays with it when rows
 * move, next to the id that ways point to. Edits find their row by key, and perform runs some of
 * them for the selected row. Ids made up here are remembered in generatedIds_, so that result,
 * which drops blank rows and normalises the rest, can take out those that no link needs.
 */
#include "process/steplist.h"

#include "document/ids.h"
#include "process/starters.h"

#include <algorithm>

namespace velm::process {

namespace {

constexpr int kMostRows = 100;
constexpr int kMostWays = 8;

bool isEnd(const Step &step)
{
    return step.shape == QLatin1String("end");
}

} // namespace

StepList::StepList(const Diagram &diagram, std::optional<int> initialStep)
    : direction(diagram.direction), original_(diagram), initialStep_(initialStep)
{
    const Diagram withIds = diagram.withStepIds();
    for (int i = 0; i < withIds.steps.size(); ++i) {
        const std::optional<QString> &id = withIds.steps[i].id;
        // withStepIds leaves the step count alone, so both lists can be read by the same index. An
        // id that differs was missing, invalid or a duplicate in the given diagram and counts as
        // made up.
        if (id && id != diagram.steps[i].id)
            generatedIds_.insert(*id);
        rows_.append(Row{nextKey_++, withIds.steps[i]});
    }
    // Clamped to the rows there are: with three rows, -1 selects the first and 99 the last.
    if (initialStep && !rows_.isEmpty())
        selected = rows_[std::clamp(*initialStep, 0, int(rows_.size()) - 1)].key;
}

// The pointer goes into rows_, so it must not be kept across an insertion, removal or move of
// rows.
StepList::Row *StepList::row(Key key)
{
    const std::optional<int> index = rowIndex(key);
    return index ? &rows_[*index] : nullptr;
}

const StepList::Row *StepList::row(Key key) const
{
    return const_cast<StepList *>(this)->row(key);
}

// Null for an unknown key and also for a step without explicit links, which is why the methods
// that change a single way do nothing to the implied way on to the next step. A present but empty
// list gives a valid pointer.
QList<Link> *StepList::links(Key key)
{
    Row *r = row(key);
    return r && r->step.links ? &*r->step.links : nullptr;
}

QSet<QString> StepList::ids() const
{
    QSet<QString> taken;
    for (const Row &r : rows_) {
        if (r.step.id)
            taken.insert(*r.step.id);
    }
    return taken;
}

Diagram StepList::diagram() const
{
    Diagram d;
    d.direction = direction;
    for (const Row &r : rows_)
        d.steps.append(r.step);
    return d;
}

// Includes the implied way to the next step, unlike explicitWays. Each call puts the whole diagram
// together first, so its cost grows with the number of rows.
QList<Link> StepList::waysOf(int index) const
{
    return diagram().ways(index);
}

// The dialog asks for rows by key and by id a thousand times per keystroke (every way's target
// text), so both are remembered. A remembered answer is only believed after checking the row it
// names, and a wrong or missing one rebuilds the index: no edit needs to keep it up to date.
std::optional<int> StepList::rowIndex(Key key) const
{
    if (const auto found = keyIndex_.constFind(key); found != keyIndex_.cend()) {
        if (*found < rows_.size() && rows_[*found].key == key)
            return *found;
    }
    keyIndex_.clear();
    for (int i = int(rows_.size()) - 1; i >= 0; --i)
        keyIndex_.insert(rows_[i].key, i);
    if (const auto found = keyIndex_.constFind(key); found != keyIndex_.cend())
        return *found;
    return std::nullopt;
}

std::optional<int> StepList::indexOfId(const QString &id) const
{
    if (const auto found = idIndex_.constFind(id); found != idIndex_.cend()) {
        // Ids are unique among the rows (made so on opening, and every new row gets a fresh one).
        if (*found < rows_.size() && rows_[*found].step.id == id)
            return *found;
    }
    idIndex_.clear();
    // From the last row back, so that the first row holding an id is the one remembered.
    for (int i = int(rows_.size()) - 1; i >= 0; --i) {
        if (rows_[i].step.id)
            idIndex_.insert(*rows_[i].step.id, i);
    }
    if (const auto found = idIndex_.constFind(id); found != idIndex_.cend())
        return *found;
    return std::nullopt;
}

std::optional<StepList::Key> StepList::insertStepAfter(std::optional<Key> reference)
{
    if (rows_.size() >= kMostRows)
        return std::nullopt;
    // A missing or unknown reference means after the last row. With no rows at all, the new one
    // goes in at 0 and has no colour to take over.
    std::optional<int> at = reference ? rowIndex(*reference) : std::nullopt;
    if (!at && !rows_.isEmpty())
        at = int(rows_.size()) - 1;
    Step step;
    if (at)
        step.color = rows_[*at].step.color;
    // The fresh id is noted as made up, so result() drops it again unless a link leads to the
    // step.
    step.id = newStepId(ids());
    generatedIds_.insert(*step.id);
    const Key key = nextKey_++;
    rows_.insert(at ? *at + 1 : 0, Row{key, step});
    selected = key;
    return key;
}

bool StepList::removeStep(Key key)
{
    // The last remaining row cannot be removed, which also guarantees a row to select below.
    const std::optional<int> index = rowIndex(key);
    if (!index || rows_.size() < 2)
        return false;
    const std::optional<QString> id = rows_.takeAt(*index).step.id;
    if (id) {
        for (Row &r : rows_) {
            // Links to the removed step go with it. A list emptied this way stays present, so that
            // step then has no way on instead of flowing on to the next.
            if (r.step.links)
                r.step.links->removeIf([&](const Link &link) { return link.to == *id; });
        }
    }
    // The row before the removed one is selected, or the new first row when the first was removed.
    if (selected == key)
        selected = rows_[std::max(*index - 1, 0)].key;
    if (shapeMenuStep == key)
        shapeMenuStep.reset();
    if (wayPickerStep == key)
        wayPickerStep.reset();
    return true;
}

// Explicit links name ids and so still lead to the same steps after a move, while implied ways
// follow the new order.
bool StepList::moveStep(Key key, int delta)
{
    const std::optional<int> index = rowIndex(key);
    if (!index)
        return false;
    // Widened to 64 bits so that a large delta cannot overflow before the range check.
    const qint64 target = qint64(*index) + delta;
    if (target < 0 || target >= rows_.size())
        return false;
    rows_.move(*index, int(target));
    return true;
}

void StepList::applyTemplate(int index)
{
    // An index that names no template gives the default steps, which come without ids; they get
    // made-up ones so that ways can lead to them like to any other row.
    const Diagram starter = starterDiagram(index).withStepIds();
    rows_.clear();
    for (const Step &step : starter.steps) {
        // A template's own ids count as made up too. For the approval loop, "draft" and "publish"
        // are the targets of links and stay in the result, while "request", "review" and
        // "approved" are taken out if nothing has been linked to them.
        if (step.id)
            generatedIds_.insert(*step.id);
        // Keys go on from the counter instead of starting again, so a key from before the template
        // finds no row.
        rows_.append(Row{nextKey_++, step});
    }
    direction = starter.direction;
    selected = rows_.isEmpty() ? std::nullopt : std::optional<Key>(rows_.front().key);
}

// Colour and fill do not count, so the default's three blue steps are blank. A list without rows
// is blank as well.
bool StepList::isBlank() const
{
    return std::all_of(rows_.begin(), rows_.end(), [](const Row &r) {
        return r.step.text.trimmed().isEmpty() && r.step.shape == QLatin1String("process") && !r.step.links &&
               !r.step.note;
    });
}

// The text is stored as typed; result() trims it.
void StepList::setText(Key key, const QString &text)
{
    if (Row *r = row(key))
        r->step.text = text;
}

void StepList::setShape(const QString &shape, Key key)
{
    Row *r = row(key);
    if (!r || !isValidShapeToken(shape))
        return;
    r->step.shape = shape;
    // An end step has no ways out. Its links are gone for good: given another shape later, the
    // step flows on to the next one until new ways are added.
    if (isEnd(r->step))
        r->step.links.reset();
    if (shapeMenuStep == key)
        shapeMenuStep.reset();
}

void StepList::setColor(Key key, const QString &color)
{
    // A name that is not one of the palette's colours clears the colour instead of keeping the old
    // one.
    if (Row *r = row(key))
        r->step.color = colorNames().contains(color) ? color : QString();
}

void StepList::setFilled(Key key, bool filled)
{
    if (Row *r = row(key))
        r->step.filled = filled;
}

void StepList::setNote(const std::optional<QString> &link, const std::optional<QString> &title, Key key)
{
    Row *r = row(key);
    if (!r)
        return;
    // No link, or one that does not parse, removes the note the step had.
    if (link && velm::ids::parseNoteLink(*link))
        r->step.note = *link;
    else
        r->step.note.reset();
    // Titles are kept by link, not by step, so two steps with the same note share one title.
    if (link && title)
        noteTitles.insert(*link, *title);
}

// Absent both when the step has no note and when the title of its note is not known.
std::optional<QString> StepList::linkedNoteTitle(Key key) const
{
    const Row *r = row(key);
    if (!r || !r->step.note)
        return std::nullopt;
    const auto it = noteTitles.constFind(*r->step.note);
    return it == noteTitles.constEnd() ? std::nullopt : std::optional<QString>(*it);
}

bool StepList::isSubprocess(Key key) const
{
    const Row *r = row(key);
    return r && r->step.shape == QLatin1String("subprocess");
}

// The implied way counts towards the limit, since addWayTo turns it into an explicit link.
bool StepList::canAddWay(Key key) const
{
    const std::optional<int> index = rowIndex(key);
    if (!index || isEnd(rows_[*index].step))
        return false;
    return waysOf(*index).size() < kMostWays;
}

void StepList::addWayTo(Key key, const QString &targetId)
{
    if (!canAddWay(key) || !indexOfId(targetId))
        return;
    const int index = *rowIndex(key);
    Step &step = rows_[index].step;
    const bool hadLinks = step.links.has_value();
    // Starts from the ways as shown, implied one included. Adding to the explicit links alone
    // would lose the way to the next step as soon as the first link is stored.
    QList<Link> ways = waysOf(index);
    // A step already reached is not linked twice. This covers the implied way: choosing the next
    // step leaves links absent.
    if (std::any_of(ways.begin(), ways.end(), [&](const Link &w) { return w.to == targetId; }))
        return;
    ways.append(Link{targetId, std::nullopt});
    if (step.shape == QLatin1String("decision")) {
        static const QString answers[] = {QStringLiteral("Yes"), QStringLiteral("No")};
        for (int j = 0; j < 2 && j < ways.size(); ++j) {
            // If links were absent, both the former implied way and the new one may get an answer:
            // "Yes" for the way on, "No" for the new one. If there were links, just the one added
            // now may, and then only in first or second place, so a label the user cleared stays
            // cleared.
            if ((hadLinks && j != ways.size() - 1) || ways[j].label)
                continue;
            const QString &answer = answers[j];
            // An answer another way already has is not given again: if the first way is labelled
            // "No", a second one stays without a label.
            if (std::any_of(ways.begin(), ways.end(), [&](const Link &w) { return w.label == answer; }))
                continue;
            ways[j].label = answer;
        }
    }
    step.links = ways;
    if (wayPickerStep == key)
        wayPickerStep.reset();
}

void StepList::setWayTarget(Key key, int way, const QString &targetId)
{
    QList<Link> *ways = links(key);
    if (!ways || !indexOfId(targetId) || way < 0 || way >= ways->size())
        return;
    // Refuses a target that another way of this step already has, which keeps the targets
    // distinct. The way's label is kept when its target changes.
    for (int i = 0; i < ways->size(); ++i) {
        if (i != way && (*ways)[i].to == targetId)
            return;
    }
    (*ways)[way].to = targetId;
}

void StepList::setWayLabel(const QString &label, Key key, int way)
{
    QList<Link> *ways = links(key);
    if (ways && way >= 0 && way < ways->size())
        (*ways)[way].label = cleanWayLabel(label);
}

void StepList::moveWay(Key key, int from, int to)
{
    QList<Link> *ways = links(key);
    if (!ways || from < 0 || from >= ways->size())
        return;
    const Link moving = ways->takeAt(from);
    // The position counts in the list after the way was taken out. Of three ways, moving 0 to 2
    // puts it behind the remaining two, and any larger number does the same.
    ways->insert(std::clamp(to, 0, int(ways->size())), moving);
}

// Removing the only way leaves an empty list, so the step stops there; followNextStep brings the
// implied way back.
void StepList::removeWay(Key key, int way)
{
    QList<Link> *ways = links(key);
    if (ways && way >= 0 && way < ways->size())
        ways->removeAt(way);
}

// The empty list is what marks a stop, as absent links would let the step flow on.
void StepList::stopHere(Key key)
{
    Row *r = row(key);
    if (r && !isEnd(r->step))
        r->step.links = QList<Link>{};
}

void StepList::followNextStep(Key key)
{
    if (Row *r = row(key))
        r->step.links.reset();
}

// Empty for a step that stops and also for one that flows on, so the result does not tell the two
// apart.
QList<Link> StepList::explicitWays(Key key) const
{
    const Row *r = row(key);
    return r && r->step.links ? *r->step.links : QList<Link>{};
}

StepList::WayTargets StepList::wayTargets(Key key) const
{
    WayTargets targets;
    const std::optional<int> index = rowIndex(key);
    if (!index)
        return targets;
    QSet<QString> current;
    for (const Link &way : waysOf(*index))
        current.insert(way.to);
    for (int j = 0; j < rows_.size(); ++j) {
        const Step &step = rows_[j].step;
        if (!step.id)
            continue;
        WayTarget target{*step.id, j, stepLabel(j), step.shape, step.color, step.filled, current.contains(*step.id)};
        (j <= *index ? targets.back : targets.onward).append(target);
    }
    return targets;
}

bool StepList::canPerform(StepAction action) const
{
    // Finishing concerns the whole list, so it is decided before a selection is asked for.
    if (action == StepAction::finish)
        return hasResult();
    const std::optional<int> index = selected ? rowIndex(*selected) : std::nullopt;
    if (!index)
        return false;
    switch (action) {
    case StepAction::moveUp:
        return *index > 0;
    case StepAction::moveDown:
        return *index + 1 < rows_.size();
    case StepAction::removeBlankStep:
        // Only the text has to be blank; a shape, links or a note do not prevent the removal.
        return rows_.size() >= 2 && rows_[*index].step.text.trimmed().isEmpty();
    case StepAction::openShapeMenu:
        return true;
    case StepAction::addWay:
        return canAddWay(*selected);
    default:
        return false;
    }
}

bool StepList::perform(StepAction action)
{
    if (!canPerform(action))
        return false;
    switch (action) {
    case StepAction::moveUp:
        return moveStep(*selected, -1);
    case StepAction::moveDown:
        return moveStep(*selected, 1);
    case StepAction::removeBlankStep:
        return removeStep(*selected);
    case StepAction::openShapeMenu:
        shapeMenuStep = selected;
        return true;
    case StepAction::addWay:
        // Opens the choice of a target and changes no links yet; addWayTo adds the way and closes
        // the choice.
        wayPickerStep = selected;
        return true;
    case StepAction::finish:
        return true;
    }
    return false;
}

// Implied ways are not counted, so a blank row that is merely next in the flow can still be
// dropped.
QSet<QString> StepList::targetedIds() const
{
    QSet<QString> targeted;
    for (const Row &r : rows_) {
        if (r.step.links) {
            for (const Link &link : *r.step.links)
                targeted.insert(link.to);
        }
    }
    return targeted;
}

namespace {

bool saysNothing(const Step &step)
{
    return step.text.trimmed().isEmpty() && step.shape == QLatin1String("process") && !step.links && !step.note;
}

} // namespace

// A blank row that a link leads to is not untouched: dropping it would take the link's target
// away.
bool StepList::untouched(const Step &step, const QSet<QString> &targeted)
{
    return saysNothing(step) && (!step.id || !targeted.contains(*step.id));
}

bool StepList::hasResult() const
{
    // Done is enabled after every keystroke: a row that says anything settles it without
    // building the result.
    if (!std::all_of(rows_.begin(), rows_.end(), [](const Row &r) { return saysNothing(r.step); }))
        return true;
    const QSet<QString> targeted = targetedIds();
    return std::any_of(rows_.begin(), rows_.end(), [&](const Row &r) { return !untouched(r.step, targeted); });
}

std::optional<Diagram> StepList::result() const
{
    // Collected before any row is dropped, so the test does not depend on the order of the rows.
    // With "A", a blank row and "C", all without links, the blank row goes and "A" flows on to
    // "C".
    const QSet<QString> targeted = targetedIds();
    Diagram kept;
    kept.direction = direction;
    for (const Row &r : rows_) {
        if (untouched(r.step, targeted))
            continue;
        Step step = r.step;
        step.text = step.text.trimmed();
        kept.steps.append(step);
    }
    if (kept.steps.isEmpty())
        return std::nullopt;
    // Normalising comes before the needed ids are gathered, because it can remove links, and an id
    // that just those links used is then no longer needed.
    Diagram out = normalized(kept);
    QSet<QString> needed;
    for (const Step &step : out.steps) {
        for (const Link &link : step.links.value_or(QList<Link>{}))
            needed.insert(link.to);
    }
    for (Step &step : out.steps) {
        // Ids that came with the given diagram are kept even when nothing links to them.
        if (step.id && generatedIds_.contains(*step.id) && !needed.contains(*step.id))
            step.id.reset();
    }
    return out;
}

} // namespace velm::process
