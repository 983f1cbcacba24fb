#include "paper/model/autosave.h"

#include "document/json.h"
#include "paper/model/paperlog.h"

#include <QScopeGuard>

#include <algorithm>
#include <exception>
#include <future>
#include <iterator>
#include <system_error>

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

// A save written on a worker thread, from a snapshot taken on the autosave's thread.
struct PaperAutosave::InFlight {
    quint64 number = 0;
    qint64 savedSeq = 0;
    bool edited = false;
    std::function<void()> finished;
    std::future<PaperPersistence::SaveOutcome> result;
};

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
            saveInBackground();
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
    // The worker posts back to this object, so it ends first. Whatever it stored stays stored;
    // a save it could not make leaves the journal as it was, which covers the same edits.
    if (m_inFlight) {
        m_inFlight->result.wait();
        m_inFlight.reset();
    }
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
    // The worker's save holds the library's write lock while it stores: a journal write now would
    // wait for it on this thread. The entries go out as soon as that save has ended.
    if (m_pending.empty() || m_inFlight)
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
    startSave(false);
}

void PaperAutosave::saveInBackground()
{
    startSave(true);
}

void PaperAutosave::startSave(bool onWorker)
{
    if (!m_dirty || m_saving)
        return;
    m_saving = true;
    m_saveTimer.stop();
    flushJournal();
    const qint64 savedSeq = m_seq;
    // A worker's save takes a snapshot that shares the pages no edit reached since the last one;
    // a save made here copies the document whole.
    std::shared_ptr<const DocumentSnapshot> snapshot;
    if (onWorker)
        snapshot = m_document.snapshot();
    m_dirty = false;
    m_sinceFirstChange.invalidate();
    // Ink moved into chunks alone is no edit of the user's.
    const bool edited = m_edited;
    m_edited = false;
    const std::optional<qint64> upTo = savedSeq >= 1 ? std::optional<qint64>(savedSeq) : std::nullopt;
    if (snapshot && startOnWorker(snapshot, upTo, savedSeq, edited))
        return;
    const velm::doc::Node node = snapshot ? snapshot->toNode() : m_document.toNode();
    PaperPersistence::SaveOutcome outcome;
    try {
        outcome = edited ? m_persistence.saveBase(m_noteId, node, m_revision, upTo)
                         : m_persistence.saveHousekeeping(m_noteId, node, m_revision, upTo);
    } catch (const std::exception &e) {
        saveFailed(edited, QString::fromUtf8(e.what()));
        return;
    }
    saveSucceeded(outcome, savedSeq);
}

bool PaperAutosave::startOnWorker(const std::shared_ptr<const DocumentSnapshot> &snapshot,
                                  std::optional<qint64> upTo, qint64 savedSeq, bool edited)
{
    std::optional<PaperPersistence::WorkerSave> work =
        m_persistence.saveOnWorker(m_noteId, snapshot, m_revision, upTo, !edited);
    if (!work || !work->run)
        return false;
    auto job = std::make_unique<InFlight>();
    job->number = ++m_workerSaves;
    job->savedSeq = savedSeq;
    job->edited = edited;
    job->finished = std::move(work->finished);
    try {
        job->result = std::async(std::launch::async, [this, number = job->number, run = std::move(work->run)] {
            // Posted whatever the run met; the autosave waits for this worker before it goes.
            const auto tell = qScopeGuard([this, number] {
                QMetaObject::invokeMethod(
                    this,
                    [this, number] {
                        try {
                            finishInFlight(number);
                        } catch (const std::exception &e) {
                            qCWarning(paperLog, "paper not saved: %s", e.what());
                        }
                    },
                    Qt::QueuedConnection);
            });
            return run();
        });
    } catch (const std::system_error &) {
        // No thread to be had: the save is made here instead.
        return false;
    }
    m_inFlight = std::move(job);
    return true;
}

void PaperAutosave::finishInFlight(std::optional<quint64> number)
{
    if (!m_inFlight || (number && m_inFlight->number != *number))
        return;
    const std::unique_ptr<InFlight> job = std::move(m_inFlight);
    PaperPersistence::SaveOutcome outcome;
    try {
        outcome = job->result.get();
    } catch (const std::exception &e) {
        saveFailed(job->edited, QString::fromUtf8(e.what()));
        flushJournal();
        return;
    } catch (...) {
        saveFailed(job->edited, QStringLiteral("the paper could not be saved"));
        flushJournal();
        return;
    }
    if (job->finished) {
        try {
            job->finished();
        } catch (const std::exception &e) {
            qCWarning(paperLog, "paper save not told: %s", e.what());
        }
    }
    saveSucceeded(outcome, job->savedSeq);
    // The journal entries made while the worker stored, and the save of the edits behind them,
    // whose timer may have come and gone meanwhile.
    flushJournal();
    if (m_dirty && !m_saveTimer.isActive())
        schedule();
}

void PaperAutosave::saveFailed(bool edited, const QString &error)
{
    m_edited = m_edited || edited;
    m_lastError = error;
    m_saving = false;
    schedule();
}

void PaperAutosave::saveSucceeded(const PaperPersistence::SaveOutcome &outcome, qint64 savedSeq)
{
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

std::optional<PaperPersistence::WorkerSave> PaperAutosave::handOverSave()
{
    m_journalTimer.stop();
    m_saveTimer.stop();
    // A save already on the worker may come back merged with another device's change, which the
    // snapshot below must hold; and its revision is the one the next save stands on.
    finishInFlight();
    flushJournal();
    if (!m_dirty || m_saving || !m_pending.empty()) {
        if (m_dirty && !m_saveTimer.isActive())
            schedule();
        return std::nullopt;
    }
    const qint64 savedSeq = m_seq;
    const bool edited = m_edited;
    const std::optional<qint64> upTo = savedSeq >= 1 ? std::optional<qint64>(savedSeq) : std::nullopt;
    std::optional<PaperPersistence::WorkerSave> work =
        m_persistence.saveOnWorker(m_noteId, m_document.snapshot(), m_revision, upTo, !edited);
    if (!work || !work->run) {
        schedule();
        return std::nullopt;
    }
    m_saveTimer.stop();
    m_dirty = false;
    m_edited = false;
    m_sinceFirstChange.invalidate();
    return work;
}

bool PaperAutosave::flush()
{
    m_journalTimer.stop();
    finishInFlight();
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
