#include "paper/model/autosave.h"

#include "document/json.h"
#include "paper/model/paperlog.h"

#include <algorithm>
#include <exception>
#include <iterator>

namespace velm::paper {

namespace {

// The journal text of an operation: its JSON in compact form. An update's is written straight,
// its three keys in their canonical order: a nudge of a full page journals thousands of them, and
// building each as an object only to write it out was a large part of that nudge's time.
QString journalText(const ops::Op &op)
{
    using Kind = ops::Op::Kind;
    if (op.kind != Kind::update && op.kind != Kind::updatePage)
        return QString::fromUtf8(velm::json::compact(ops::toJson(op)));
    QByteArray out = "{\"after\":";
    out += velm::json::compact(op.after);
    out += ",\"id\":";
    out += velm::json::compact(op.id);
    out += op.kind == Kind::update ? ",\"op\":\"update\"}" : ",\"op\":\"updatePage\"}";
    return QString::fromUtf8(out);
}

} // namespace

std::vector<JournalEntry> PaperAutosave::pending() const
{
    std::size_t count = 0;
    for (const Waiting &run : m_pending)
        count += run.ops.size();
    std::vector<JournalEntry> entries;
    entries.reserve(count);
    for (const Waiting &run : m_pending) {
        qint64 seq = run.firstSeq;
        for (const ops::Op &op : run.ops)
            entries.push_back({seq++, journalText(op)});
    }
    return entries;
}

PaperAutosave::PaperAutosave(const QString &noteId, PaperDocument &document, PaperPersistence &persistence,
                             int revision, qint64 lastSeq, Timing timing, QObject *parent)
    : QObject(parent), m_noteId(noteId), m_document(document), m_persistence(persistence), m_timing(timing),
      m_revision(revision), m_seq(lastSeq)
{
    for (QTimer *timer : {&m_journalTimer, &m_saveTimer}) {
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
    }
    // A timer's timeout runs in the event loop, where nothing may be thrown: what the
    // persistence throws is kept in lastError below, anything else is logged here.
    connect(&m_journalTimer, &QTimer::timeout, this, [this] {
        try {
            flushJournal();
        } catch (const std::exception &e) {
            qCWarning(paperLog, "paper journal not written: %s", e.what());
        }
    });
    connect(&m_saveTimer, &QTimer::timeout, this, [this] {
        try {
            save();
        } catch (const std::exception &e) {
            qCWarning(paperLog, "paper not saved: %s", e.what());
        }
    });
    m_subscription = m_document.subscribe([this](const PaperDocument::Change &change) { onChange(change); });
}

PaperAutosave::~PaperAutosave()
{
    m_document.unsubscribe(m_subscription);
    m_saveTimer.stop();
    try {
        flushJournal();
        if (!m_pending.empty())
            qCWarning(paperLog, "paper journal not written: %s", qUtf8Printable(m_lastError));
    } catch (const std::exception &e) {
        qCWarning(paperLog, "paper journal not written: %s", e.what());
    } catch (...) {
        qCWarning(paperLog, "paper journal not written");
    }
    m_journalTimer.stop();
}

void PaperAutosave::onChange(const PaperDocument::Change &change)
{
    switch (change.kind) {
    case PaperDocument::Change::Kind::edit:
        m_edited = true;
        if (!change.ops.empty()) {
            m_unsaved.push_back({m_seq + 1, change.ops, 0});
            m_pending.push_back({m_seq + 1, change.ops});
            m_seq += qint64(change.ops.size());
        }
        for (auto it = change.placedAbove.constBegin(); it != change.placedAbove.constEnd(); ++it)
            m_placedAbove.insert(it.key(), it.value());
        if (!m_journalTimer.isActive())
            m_journalTimer.start(m_timing.journalDelay);
        schedule();
        break;
    case PaperDocument::Change::Kind::reloaded:
        break;
    case PaperDocument::Change::Kind::rebased:
        m_edited = true;
        schedule();
        break;
    case PaperDocument::Change::Kind::inkRelocated:
        schedule();
        break;
    }
}

void PaperAutosave::schedule()
{
    if (!m_dirty)
        m_sinceFirstChange.restart();
    m_dirty = true;
    const qint64 elapsed = m_sinceFirstChange.isValid() ? m_sinceFirstChange.elapsed() : 0;
    const qint64 left = std::max<qint64>(0, qint64(m_timing.longestWait) - elapsed);
    m_saveTimer.start(int(std::min<qint64>(m_timing.saveDelay, left)));
}

void PaperAutosave::flushJournal()
{
    m_journalTimer.stop();
    if (m_pending.empty())
        return;
    const std::vector<JournalEntry> entries = pending();
    std::vector<Waiting> runs;
    runs.swap(m_pending);
    try {
        m_persistence.appendJournal(m_noteId, entries);
    } catch (const std::exception &e) {
        // Back in front of whatever was added meanwhile, so the numbers stay in order.
        m_pending.insert(m_pending.begin(), std::make_move_iterator(runs.begin()), std::make_move_iterator(runs.end()));
        m_lastError = QString::fromUtf8(e.what());
    }
}

void PaperAutosave::save()
{
    if (!m_dirty || m_saving)
        return;
    m_saving = true;
    m_saveTimer.stop();
    flushJournal();
    const qint64 savedSeq = m_seq;
    const velm::doc::Node node = m_document.toNode();
    m_dirty = false;
    m_sinceFirstChange.invalidate();
    // Ink moved into chunks alone is no edit of the user's.
    const bool edited = m_edited;
    m_edited = false;
    PaperPersistence::SaveOutcome outcome;
    try {
        const std::optional<qint64> upTo = savedSeq >= 1 ? std::optional<qint64>(savedSeq) : std::nullopt;
        outcome = edited ? m_persistence.saveBase(m_noteId, node, m_revision, upTo)
                         : m_persistence.saveHousekeeping(m_noteId, node, m_revision, upTo);
    } catch (const std::exception &e) {
        m_edited = m_edited || edited;
        m_lastError = QString::fromUtf8(e.what());
        m_saving = false;
        schedule();
        return;
    }
    try {
        afterSave(outcome, savedSeq);
    } catch (...) {
        m_saving = false;
        throw;
    }
    m_saving = false;
    if (onSaved)
        onSaved();
}

void PaperAutosave::afterSave(const PaperPersistence::SaveOutcome &outcome, qint64 savedSeq)
{
    ++m_saveCount;
    m_lastError.clear();
    // The numbers grow along the list, so what the save covered is a front part of it.
    for (Unsaved &run : m_unsaved) {
        const qint64 last = run.firstSeq + qint64(run.ops.size()) - 1;
        run.from = last <= savedSeq ? run.ops.size()
                                    : std::max<std::size_t>(run.from, std::size_t(std::max<qint64>(0, savedSeq + 1 - run.firstSeq)));
    }
    m_unsaved.erase(std::remove_if(m_unsaved.begin(), m_unsaved.end(),
                                   [](const Unsaved &run) { return run.from >= run.ops.size(); }),
                    m_unsaved.end());
    if (m_unsaved.empty())
        m_placedAbove.clear();
    if (outcome.merged) {
        std::vector<ops::Op> local;
        for (const Unsaved &run : m_unsaved)
            local.insert(local.end(), run.ops.begin() + std::ptrdiff_t(run.from), run.ops.end());
        try {
            m_document.rebaseSaved(outcome.merged->document, local, m_placedAbove);
            m_revision = outcome.merged->revision;
        } catch (const std::exception &e) {
            qCWarning(paperLog, "paper merge not shown: %s", e.what());
        }
    } else if (outcome.revision) {
        m_revision = *outcome.revision;
    }
}

bool PaperAutosave::flush()
{
    m_journalTimer.stop();
    flushJournal();
    for (int i = 0; i < 3; ++i) {
        const int before = m_saveCount;
        save();
        if (!m_dirty || m_saveCount == before)
            break;
    }
    return !m_dirty;
}

} // namespace velm::paper
