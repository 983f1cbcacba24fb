#pragma once

#include "document/node.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <optional>
#include <set>
#include <stdexcept>

// The manifest "library.json" of a library archive, as plain records. Bytes in, records out and
// back; nothing here touches a library or a file. Archives come from other people, so the
// readers are strict: one broken record refuses the whole manifest.
namespace velm::archive {

struct NotebookRecord {
    QString id;
    QString name;
    std::optional<QString> stack; // the stack's name, never its id
    friend bool operator==(const NotebookRecord &, const NotebookRecord &) = default;
};

struct TagRecord {
    QString id;
    QString name;
    std::optional<QString> parentId;
    std::optional<QString> color; // "#" and six upper-case digits
    friend bool operator==(const TagRecord &, const TagRecord &) = default;
};

struct NoteRecord {
    QString id;
    QString notebookId;
    QString title;
    qint64 createdAt = 0; // epoch milliseconds
    qint64 updatedAt = 0;
    std::optional<qint64> deletedAt;
    bool isPinned = false;
    QList<QString> tagIds;
    QString file;
    friend bool operator==(const NoteRecord &, const NoteRecord &) = default;
};

struct ResourceRecord {
    QString id;
    QString filename;
    QString sha256;
    qint64 byteSize = 0;
    QString file;
    std::optional<QString> role;
    friend bool operator==(const ResourceRecord &, const ResourceRecord &) = default;
};

struct SignatureRecord {
    QString id;
    QString name;
    QString resourceId;
    qint64 width = 0;
    qint64 height = 0;
    qint64 position = 0;
    qint64 createdAt = 0;
    qint64 updatedAt = 0;
    std::optional<qint64> deletedAt;
    friend bool operator==(const SignatureRecord &, const SignatureRecord &) = default;
};

// A calendar day ("date") or an instant ("at"), in a time zone.
struct TaskDateRecord {
    std::optional<QString> date;
    qint64 at = 0;
    QString zone;
    friend bool operator==(const TaskDateRecord &, const TaskDateRecord &) = default;
};

struct TaskRecord {
    QString id;
    QString noteId;
    QString blockId;
    QString title;
    std::optional<doc::Node> details;
    QString status;
    std::optional<TaskDateRecord> due;
    bool flagged = false;
    std::optional<QString> priority;
    std::optional<QString> assignee;
    std::optional<QString> waitingOn;
    std::optional<TaskDateRecord> nextCheck;
    std::optional<QString> followUpOf;
    std::optional<QString> seriesId;
    std::optional<QString> occurrenceKey;
    std::optional<qint64> completedAt;
    std::optional<qint64> deletedAt;
    qint64 createdAt = 0;
    qint64 updatedAt = 0;
    qint64 position = 0;
    friend bool operator==(const TaskRecord &, const TaskRecord &) = default;
};

struct ReminderRecord {
    enum Kind : qint32 { absolute = 0, dueOffset = 1, nextCheck = 2 };
    QString id;
    QString taskId;
    Kind kind = nextCheck;
    qint64 at = 0;
    qint64 minutes = 0;
    qint64 dateOnlyHour = 9;
    qint64 dateOnlyMinute = 0;
    bool enabled = true;
    friend bool operator==(const ReminderRecord &, const ReminderRecord &) = default;
};

struct RuleRecord {
    QString frequency;
    std::set<int> days; // ISO weekdays, 1 Monday to 7 Sunday
    qint64 day = 0;
    qint64 month = 0;
    qint64 interval = 1;
    QString mode;
    std::optional<QString> until;
    std::optional<qint64> count;
    friend bool operator==(const RuleRecord &, const RuleRecord &) = default;
};

struct SeriesRecord {
    QString id;
    RuleRecord rule;
    TaskDateRecord anchor;
    bool active = true;
    friend bool operator==(const SeriesRecord &, const SeriesRecord &) = default;
};

struct LocalEventRecord {
    QString id;
    QString title;
    bool allDay = false;
    QString startDate;
    QString endDate;
    qint64 startAt = 0;
    qint64 endAt = 0;
    std::optional<QString> timeZone;
    std::optional<QString> location;
    std::optional<QString> details;
    qint64 revision = 1;
    qint64 createdAt = 0;
    qint64 updatedAt = 0;
    std::optional<qint64> deletedAt;
    friend bool operator==(const LocalEventRecord &, const LocalEventRecord &) = default;
};

struct EventLinkRecord {
    QString id;
    QString noteId;
    QString eventId;
    qint64 createdAt = 0;
    std::optional<qint64> deletedAt;
    friend bool operator==(const EventLinkRecord &, const EventLinkRecord &) = default;
};

struct Manifest {
    qint64 createdAt = 0; // epoch milliseconds
    QList<NotebookRecord> notebooks;
    QList<TagRecord> tags;
    QList<NoteRecord> notes;
    QList<ResourceRecord> resources;
    QList<TaskRecord> tasks;
    QList<ReminderRecord> reminders;
    QList<SeriesRecord> series;
    QList<LocalEventRecord> localEvents;
    QList<EventLinkRecord> localEventLinks;
    QList<SignatureRecord> signatures;
    friend bool operator==(const Manifest &, const Manifest &) = default;
};

enum class ReadStatus : qint32 { ok = 0, notLibrary = 1, newerFormat = 2, invalid = 3 };

struct ReadResult {
    std::optional<Manifest> manifest;
    ReadStatus status = ReadStatus::notLibrary;
    qint32 newerVersion = 0; // for newerFormat
    QString message;         // for invalid: the key or the short phrase of the first broken rule
};

// A record that breaks a rule. readManifest turns it into the status invalid; the single-record
// readers below let it through to their callers.
class Invalid : public std::runtime_error {
public:
    explicit Invalid(const QString &what) : std::runtime_error("invalid archive record"), m_text(what) {}
    const QString &text() const { return m_text; }

private:
    QString m_text;
};

inline constexpr int manifestNesting = 192;
inline constexpr qint32 formatVersion = 1;
inline constexpr qint32 documentSchemaVersion = 19;

// Never throws for bad content; now (epoch ms) stands in for a missing or unreadable "createdAt".
ReadResult readManifest(const QByteArray &bytes, qint64 now);
// Pretty canonical JSON; "signatures" only when there is one.
QByteArray writeManifest(const Manifest &manifest);
// The object writeManifest writes, for a caller that adds the payload lists itself.
QJsonObject manifestObject(const Manifest &manifest);

// The path when it is safe to open inside an archive folder or zip: not empty, relative, at most
// 512 UTF-8 bytes, no "\" or ":", and no empty, "." or ".." part.
std::optional<QString> safeRelativePath(const QString &path);

// "#" and six upper-case digits from a colour of six or three hex digits, else nothing.
std::optional<QString> normalizeColor(const QString &color);

SignatureRecord readSignature(const QJsonValue &value); // throws Invalid "signature"
QJsonObject writeSignature(const SignatureRecord &record);

TaskRecord readTask(const QJsonValue &value);         // throws Invalid "task"
ReminderRecord readReminder(const QJsonValue &value); // throws Invalid "reminder"
QJsonObject writeTask(const TaskRecord &record);
QJsonObject writeReminder(const ReminderRecord &record);
QJsonObject writeLocalEvent(const LocalEventRecord &record);

std::optional<TaskDateRecord> readTaskDate(const QJsonValue &value);
QJsonObject writeTaskDate(const TaskDateRecord &date);
std::optional<RuleRecord> readRule(const QJsonValue &value);
QJsonObject writeRule(const RuleRecord &rule);

// "yyyy-MM-dd" of a day that exists, years 1 to 9999.
bool isDateText(const QString &text);

// Task titles on one line: breaks and tabs become spaces, other controls go, trimmed, at most
// 1000 grapheme clusters.
QString cleanLine(const QString &text);

} // namespace velm::archive
