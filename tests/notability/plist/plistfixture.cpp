/*
 * Makes property lists, zips and notes for tests, and asks outside programs what they make of
 * given bytes. Binary lists are either assembled here byte by byte or written by a Python script
 * from tagged JSON, and tagged() turns parsed lists into JSON of that kind so that readings can be
 * compared. Calls to the script go through runMakeNote(), which marks the test as failed and gives
 * empty bytes when the run fails. Files passed to the programs live in a temporary directory of
 * the single call.
 */
#include "plistfixture.h"

#include <QDir>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <bit>

namespace velm::testing::plist {

using Type = velm::plist::Object::Type;

// Fills from the last byte backwards: 0x1234 in width 4 gives 00 00 12 34. High bytes that don't
// fit are dropped, so 300 in width 1 gives 2C.
QByteArray bigEndian(quint64 value, int width)
{
    QByteArray bytes(width, '\0');
    for (int i = width - 1; i >= 0; --i) {
        bytes[i] = char(value & 0xFF);
        value >>= 8;
    }
    return bytes;
}

// The objects come already encoded, with their references in refWidth bytes; that width is only
// recorded here. Offsets count from the start of the list, so the first is 8, after the magic.
// Objects of 1 and 3 bytes get the offsets 8 and 9, and the table starts at 12.
QByteArray bplist(const std::vector<QByteArray> &objects, quint64 top, int refWidth, int offsetWidth)
{
    QByteArray list("bplist00");
    std::vector<quint64> offsets;
    for (const QByteArray &object : objects) {
        offsets.push_back(quint64(list.size()));
        list += object;
    }
    const quint64 table = quint64(list.size());
    for (const quint64 offset : offsets)
        list += bigEndian(offset, offsetWidth);
    // The trailer is 32 bytes: six zeros, two widths of one byte, then the object count at 8, the
    // top index at 16 and the table offset at 24.
    list += QByteArray(6, '\0');
    list += char(offsetWidth);
    list += char(refWidth);
    list += bigEndian(objects.size(), 8) + bigEndian(top, 8) + bigEndian(table, 8);
    return list;
}

// offset counts from the start of the 32-byte trailer: 16 with width 8 replaces the top index. The
// list must hold a whole trailer, and the field must end within it for the size to stay the same.
QByteArray withTrailerField(QByteArray list, int offset, int width, quint64 value)
{
    list.replace(list.size() - 32 + offset, width, bigEndian(value, width));
    return list;
}

velm::plist::Limits roomyLimits()
{
    // The values are matched by position, so their order must follow the fields of Limits.
    return {qint64(1) << 30, 4'000'000, 4'000'000};
}

// The bit pattern in hex makes comparison exact and tells 0.0 from -0.0; 1.0 becomes
// 3ff0000000000000.
QJsonValue real(double value)
{
    return QJsonObject{
        {QStringLiteral("real"), QString::fromLatin1(bigEndian(std::bit_cast<quint64>(value), 8).toHex())}};
}

// Follows references by index, so each must lie within document.objects and none may lead back to
// an object being expanded. An object referenced twice is written out twice.
QJsonValue tagged(const velm::plist::Document &document, qint32 index)
{
    const velm::plist::Object &o = document.objects[std::size_t(index)];
    switch (o.type) {
    case Type::Null:
        return QJsonValue::Null;
    case Type::Bool:
        return o.boolean;
    case Type::Integer:
        return integer(o.integer);
    case Type::Real:
        return real(o.real);
    case Type::Date:
        return QJsonObject{{QStringLiteral("date"), QString::number(o.real, 'f', 6)}};
    case Type::Data:
        return data(o.data);
    case Type::String:
        return str(o.string);
    case Type::Uid:
        return uid(o.integer);
    case Type::Array: {
        QJsonArray members;
        for (const qint32 ref : o.refs)
            members.append(tagged(document, ref));
        return members;
    }
    case Type::Dictionary: {
        QJsonObject members;
        // refs holds the keys and valueRefs the values, paired by position. A repeated key keeps
        // its last value.
        for (std::size_t i = 0; i < o.refs.size(); ++i)
            members.insert(document.objects[std::size_t(o.refs[i])].string, tagged(document, o.valueRefs[i]));
        return dict(members);
    }
    }
    return {};
}

// Gives the same JSON as the overload for a parsed document, but walks the members directly
// instead of looking up indexes.
QJsonValue tagged(const velm::plist::Element &e)
{
    using Kind = velm::plist::Element::Kind;
    switch (e.kind) {
    case Kind::Bool:
        return e.boolean;
    case Kind::Integer:
        return integer(e.integer);
    case Kind::Real:
        return real(e.real);
    case Kind::Date:
        // Six decimals, as in the other overload, so that both give the same text for the same
        // date.
        return QJsonObject{{QStringLiteral("date"), QString::asprintf("%.6f", e.real)}};
    case Kind::Data:
        // The repeat count is expanded, so "ab" with repeat 3 is compared as "ababab".
        return data(e.repeat == 1 ? e.data : e.data.repeated(qsizetype(e.repeat)));
    case Kind::String:
        return str(e.string);
    case Kind::Uid:
        // A negative number is shown as uid 0.
        return uid(std::max<qint64>(e.integer, 0));
    case Kind::Array: {
        QJsonArray members;
        for (const velm::plist::Element &member : e.array)
            members.append(tagged(member));
        return members;
    }
    case Kind::Dictionary: {
        QJsonObject members;
        for (const auto &[key, value] : e.dictionary)
            members.insert(key, tagged(value));
        return dict(members);
    }
    }
    return {};
}

// An empty result means that plistutil took the list without a word; anything on standard error
// counts as a complaint, even with exit code 0.
QString plistutilComplaint(const QByteArray &bytes)
{
    const QString plistutil = QStandardPaths::findExecutable(QStringLiteral("plistutil"));
    if (plistutil.isEmpty()) {
        // qSkip() records the skip but does not leave this function, so a non-empty text is
        // returned as well.
        QTest::qSkip("plistutil is not installed (scripts/install-deps installs libplist-utils)", __FILE__, __LINE__);
        return QStringLiteral("(skipped)");
    }
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("list.plist"));
    QFile file(in);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write ") + in;
    file.write(bytes);
    // Closing flushes the buffered bytes before the other process reads the file.
    file.close();
    QProcess process;
    process.start(plistutil, {QStringLiteral("-i"), in, QStringLiteral("-o"), dir.filePath(QStringLiteral("list.xml")),
                              QStringLiteral("-f"), QStringLiteral("xml")});
    process.waitForFinished(60'000);
    const QByteArray errors = process.readAllStandardError().trimmed();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QStringLiteral("exit %1: %2").arg(process.exitCode()).arg(QString::fromUtf8(errors));
    QFile xml(dir.filePath(QStringLiteral("list.xml")));
    if (!xml.open(QIODevice::ReadOnly) || !xml.readAll().contains("<plist"))
        return QStringLiteral("no XML written");
    return QString::fromUtf8(errors);
}

QString makeNoteScript()
{
    // The macro has to expand to a string literal, since QStringLiteral works at compile time.
    return QStringLiteral(VELMORA_MAKE_NOTE);
}

// Returns what the script printed. After a failure the caller still goes on, with empty bytes,
// because qFail() only records it.
QByteArray runMakeNote(const QStringList &arguments, const QByteArray &input)
{
    QProcess python;
    python.start(QStringLiteral("python3"), QStringList{makeNoteScript()} + arguments);
    if (!python.waitForStarted()) {
        QTest::qFail("python3 did not start", __FILE__, __LINE__);
        return {};
    }
    python.write(input);
    // Without the end of input, a script reading standard input to its end would keep waiting.
    python.closeWriteChannel();
    python.waitForFinished(120'000);
    if (python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
        QTest::qFail(python.readAllStandardError().constData(), __FILE__, __LINE__);
        return {};
    }
    return python.readAllStandardOutput();
}

// The JSON goes in on standard input and the list comes back through a file; if that can't be
// opened, the result is empty.
QByteArray plistlibBytes(const QJsonValue &value)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("list.plist"));
    QJsonArray wrapper{value};
    // Compact output has the brackets as its first and last byte, so cutting one from each end
    // turns [true] into true. Indented output would break this.
    const QByteArray json = QJsonDocument(wrapper).toJson(QJsonDocument::Compact);
    // The wrapper keeps a bare value valid JSON for every Qt version; the script unwraps it.
    runMakeNote({QStringLiteral("plist-write"), QStringLiteral("-"), out}, json.mid(1, json.size() - 2));
    QFile file(out);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// runMakeNote() waits for the script, so the directory is still there while the file is read.
QByteArray runMakeNoteOn(const QString &command, const QByteArray &bytes)
{
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("list.plist"));
    QFile file(in);
    if (!file.open(QIODevice::WriteOnly)) {
        QTest::qFail("cannot write the list for make_note.py", __FILE__, __LINE__);
        return {};
    }
    file.write(bytes);
    file.close();
    return runMakeNote({command, in});
}

QJsonValue plistlibReading(const QByteArray &bytes)
{
    const QByteArray json = runMakeNoteOn(QStringLiteral("plist-json"), bytes);
    // The brackets let a bare value parse as a document. If the script gave nothing, the array is
    // empty and the result is undefined.
    return QJsonDocument::fromJson("[" + json + "]").array().at(0);
}

// The object is empty when the run failed or printed no JSON object.
QJsonObject zipReading(const QByteArray &zip)
{
    return QJsonDocument::fromJson(runMakeNoteOn(QStringLiteral("zip-check"), zip)).object();
}

QJsonObject packageReading(const QByteArray &zip)
{
    return QJsonDocument::fromJson(runMakeNoteOn(QStringLiteral("package-check"), zip)).object();
}

// Empty means that unzip found the archive whole. A missing unzip is reported as a complaint, not
// as a skip.
QString unzipComplaint(const QByteArray &zip)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("package.note"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(zip) != zip.size())
        return QStringLiteral("cannot write ") + path;
    file.close();
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-t"), path});
    if (!unzip.waitForStarted(10'000))
        return QStringLiteral("unzip did not start (scripts/install-deps installs it)");
    unzip.waitForFinished(120'000);
    const QString said = QString::fromUtf8(unzip.readAllStandardOutput() + unzip.readAllStandardError());
    // The exit code alone is not enough; the success message must be there too.
    if (unzip.exitStatus() != QProcess::NormalExit || unzip.exitCode() != 0 || !said.contains("No errors detected"))
        return QStringLiteral("exit %1: %2").arg(unzip.exitCode()).arg(said);
    return QString();
}

QJsonObject checkArchive(const QByteArray &bytes)
{
    return QJsonDocument::fromJson(runMakeNoteOn(QStringLiteral("archive-check"), bytes)).object();
}

namespace {

// The file name is fixed, so a directory holds one plan at a time. The caller keeps dir alive
// until the script has read it.
QString writeJson(const QTemporaryDir &dir, const QJsonObject &object)
{
    const QString path = dir.filePath(QStringLiteral("plan.json"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(QJsonDocument(object).toJson(QJsonDocument::Compact));
    return path;
}

} // namespace

// A name and its bytes, in that order; base64 because a JSON string can't carry arbitrary bytes.
QJsonArray zipEntry(const QString &name, const QByteArray &bytes)
{
    return QJsonArray{name, QString::fromLatin1(bytes.toBase64())};
}

void writeZip(const QString &path, const QJsonArray &entries, bool stored)
{
    QTemporaryDir dir;
    runMakeNote({QStringLiteral("zip"),
                 writeJson(dir, QJsonObject{{QStringLiteral("entries"), entries}, {QStringLiteral("stored"), stored}}),
                 path});
}

QJsonObject writeNote(const QString &path, const QJsonObject &plan)
{
    QTemporaryDir dir;
    return QJsonDocument::fromJson(runMakeNote({QStringLiteral("note"), writeJson(dir, plan), path})).object();
}

// One run of the script writes the lists of all plans, each to a file named after its key, so the
// key "a" is read from a.plist. A list that can't be opened is left out of the result.
QHash<QString, QByteArray> sessionPlists(const QJsonObject &plans)
{
    QTemporaryDir dir;
    runMakeNote({QStringLiteral("sessions"), writeJson(dir, plans), dir.path()});
    QHash<QString, QByteArray> result;
    for (auto it = plans.begin(); it != plans.end(); ++it) {
        QFile file(dir.filePath(it.key() + QStringLiteral(".plist")));
        if (file.open(QIODevice::ReadOnly))
            result.insert(it.key(), file.readAll());
    }
    return result;
}

// The members of objects and top must already be in tagged form. Dictionaries go through dict(),
// while an array stands as it is, just as tagged() returns them.
QByteArray keyedArchive(const QJsonArray &objects, const QJsonObject &top)
{
    return plistlibBytes(dict(QJsonObject{{QStringLiteral("$version"), integer(100000)},
                                          {QStringLiteral("$archiver"), str(QStringLiteral("NSKeyedArchiver"))},
                                          {QStringLiteral("$top"), dict(top)},
                                          {QStringLiteral("$objects"), objects}}));
}

} // namespace velm::testing::plist
