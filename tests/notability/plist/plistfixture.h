#pragma once

#include "notability/plist/element.h"
#include "notability/plist/plist.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QHash>
#include <QString>
#include <QUuid>
#include <ctime>
#include <functional>
#include <vector>

// Property lists for the tests: put together byte by byte, or written by Python's plistlib through
// tests/notability/make_note.py, and the tagged JSON form in which plistlib's reading and ours
// are compared (null, booleans, arrays, {"dict"}, {"int"}, {"real"}, {"date"}, {"str"}, {"data"},
// {"uid"}).
namespace velm::testing::plist {

// A binary list of the given objects' bytes, in order, with an offset table of offsetWidth-byte
// entries and the trailer; refWidth only goes into the trailer.
QByteArray bplist(const std::vector<QByteArray> &objects, quint64 top = 0, int refWidth = 1, int offsetWidth = 1);

// Replaces the trailer's field at (offset within the trailer, width) by value.
QByteArray withTrailerField(QByteArray list, int offset, int width, quint64 value);

QByteArray bigEndian(quint64 value, int width);

// Caps that let every test input through.
velm::plist::Limits roomyLimits();

// The object at index in tagged JSON, nested containers written out.
QJsonValue tagged(const velm::plist::Document &document, qint32 index);

// An element tree in tagged JSON, as plistlib would read it back (a later equal key wins).
QJsonValue tagged(const velm::plist::Element &element);

// What plistutil says when it converts the bytes to XML: empty when it converted them without a
// word on standard error. The test is skipped when plistutil is not installed.
QString plistutilComplaint(const QByteArray &bytes);

// make_note.py's check of a keyed archive the export wrote: {"errors": [..], "top": ..}.
QJsonObject checkArchive(const QByteArray &bytes);

QString makeNoteScript();
// Runs the script with the arguments; its standard output, or fails the test with its error.
QByteArray runMakeNote(const QStringList &arguments, const QByteArray &input = {});
// Runs the script's command on a file holding the bytes; its standard output.
QByteArray runMakeNoteOn(const QString &command, const QByteArray &bytes);

// plistlib.dumps of the tagged value.
QByteArray plistlibBytes(const QJsonValue &value);
// plistlib.loads of the bytes, tagged.
QJsonValue plistlibReading(const QByteArray &bytes);

// A UUID generator counting up from 1: the n-th call gives the UUID whose last byte is n.
inline std::function<QUuid()> countingUuids(int &calls)
{
    return [&calls] {
        QByteArray bytes(16, '\0');
        bytes[15] = char(++calls);
        return QUuid::fromRfc4122(bytes);
    };
}

// The value of the member key of an object that archive-check resolved ({"class", "members"});
// undefined when it has none.
inline QJsonValue resolvedMember(const QJsonValue &object, const QString &key)
{
    for (const QJsonValue &m : object.toObject().value(QStringLiteral("members")).toArray())
        if (m.toArray().at(0).toString() == key)
            return m.toArray().at(1);
    return QJsonValue::Undefined;
}

// The local time zone for one test; the one before comes back at the end.
class ZoneForTest {
public:
    explicit ZoneForTest(const QByteArray &zone) : m_before(qgetenv("TZ")), m_had(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~ZoneForTest()
    {
        if (m_had)
            qputenv("TZ", m_before);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray m_before;
    bool m_had;
};

// Tagged JSON builders.
inline QJsonValue str(const QString &text)
{
    return QJsonObject{{QStringLiteral("str"), text}};
}
inline QJsonValue integer(qint64 value)
{
    return QJsonObject{{QStringLiteral("int"), QString::number(value)}};
}
inline QJsonValue uid(qint64 value)
{
    return QJsonObject{{QStringLiteral("uid"), value}};
}
QJsonValue real(double value);
inline QJsonValue data(const QByteArray &bytes)
{
    return QJsonObject{{QStringLiteral("data"), QString::fromLatin1(bytes.toBase64())}};
}
inline QJsonValue dict(const QJsonObject &members)
{
    return QJsonObject{{QStringLiteral("dict"), members}};
}
// A zip of the [name, base64] entries in order, written by Python's zipfile; stored or deflated.
void writeZip(const QString &path, const QJsonArray &entries, bool stored = false);
// [name, base64 of bytes].
QJsonArray zipEntry(const QString &name, const QByteArray &bytes = QByteArray("x"));
// A .note package of the plan (see make_note.py); what the import should make of it.
QJsonObject writeNote(const QString &path, const QJsonObject &plan);
// Session.plist bytes of each named plan.
QHash<QString, QByteArray> sessionPlists(const QJsonObject &plans);

// zipfile's reading of the zip (make_note.py zip-check).
QJsonObject zipReading(const QByteArray &zip);
// make_note.py package-check of a package the export wrote.
QJsonObject packageReading(const QByteArray &zip);
// What Info-ZIP's unzip -t says against the zip: empty when it tested every entry without error.
QString unzipComplaint(const QByteArray &zip);

// A keyed archive of the objects with the "$top" entries.
QByteArray keyedArchive(const QJsonArray &objects, const QJsonObject &top);

} // namespace velm::testing::plist
