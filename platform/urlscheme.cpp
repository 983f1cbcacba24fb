#include "platform/urlscheme.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace velm {

namespace {

QString homeFolder(const char *variable, const QString &fallback)
{
    const QString value = qEnvironmentVariable(variable);
    // XDG base folders given as relative paths are ignored, as desktop tools ignore them.
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return value;
    return QDir::homePath() + fallback;
}

QStringList folderList(const char *variable, const QString &fallback)
{
    QStringList out;
    for (const QString &folder : qEnvironmentVariable(variable, fallback).split(u':', Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(folder))
            out.append(folder);
    }
    return out;
}

QString dataHome()
{
    return homeFolder("XDG_DATA_HOME", QStringLiteral("/.local/share"));
}

QString configHome()
{
    return homeFolder("XDG_CONFIG_HOME", QStringLiteral("/.config"));
}

QString mimeType(const QString &scheme)
{
    return QStringLiteral("x-scheme-handler/") + scheme.toLower();
}

bool hasControlCharacter(QStringView text)
{
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

// One argument of an Exec line in the desktop entry format: quoted only when it holds
// a reserved character (desktop tools that read the program's name with a plain split, such as
// xdg-mime, then still find it); within the quotes a backslash goes before '"', '`', '$' and
// '\'. A percent sign is doubled so that it is never taken for a field code.
QString execArgument(const QString &argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool quote = false;
    for (const QChar c : argument)
        quote = quote || reserved.contains(c);
    QString out = quote ? QStringLiteral("\"") : QString();
    for (const QChar c : argument) {
        if (quote && (c == u'"' || c == u'`' || c == u'$' || c == u'\\'))
            out += u'\\';
        out += c;
        if (c == u'%')
            out += u'%';
    }
    if (quote)
        out += u'"';
    return out;
}

// The arguments of an Exec line (already unescaped as a string value), quotes and escapes
// undone and "%%" made "%"; field codes are kept as they stand. Nothing for a malformed line.
std::optional<QStringList> execArguments(QStringView exec)
{
    QStringList out;
    QString current;
    bool inArgument = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (c == u' ') {
            if (inArgument)
                out.append(current);
            current.clear();
            inArgument = false;
        } else if (c == u'"') {
            inArgument = true;
            for (++i;; ++i) {
                if (i >= exec.size())
                    return std::nullopt;
                if (exec[i] == u'"')
                    break;
                if (exec[i] == u'\\' && i + 1 < exec.size())
                    ++i;
                current += exec[i];
                if (exec[i] == u'%' && i + 1 < exec.size() && exec[i + 1] == u'%')
                    ++i;
            }
        } else {
            inArgument = true;
            current += c;
        }
        if (c == u'%' && i + 1 < exec.size() && exec[i + 1] == u'%')
            ++i;
    }
    if (inArgument)
        out.append(current);
    return out;
}

// A string value as a desktop file writes it.
QString escapedValue(const QString &value)
{
    QString out;
    for (const QChar c : value) {
        if (c == u'\\')
            out += QStringLiteral("\\\\");
        else if (c == u'\n')
            out += QStringLiteral("\\n");
        else if (c == u'\t')
            out += QStringLiteral("\\t");
        else if (c == u'\r')
            out += QStringLiteral("\\r");
        else
            out += c;
    }
    return out;
}

QString unescapedValue(QStringView value)
{
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != u'\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const QChar next = value[++i];
        out += next == u's' ? QChar(u' ') : next == u'n' ? QChar(u'\n') : next == u't' ? QChar(u'\t')
             : next == u'r' ? QChar(u'\r') : next;
    }
    return out;
}

// The values of a key in one group of a key file, unescaped; nothing when absent.
std::optional<QString> keyFileValue(const QString &path, const QString &group, const QString &key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > 1024 * 1024)
        return std::nullopt;
    bool inGroup = false;
    const QString groupLine = u'[' + group + u']';
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(u'[')) {
            inGroup = line == groupLine;
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (inGroup && equals > 0 && QStringView(line).left(equals).trimmed() == key)
            return unescapedValue(QStringView(line).mid(equals + 1).trimmed());
    }
    return std::nullopt;
}

// The desktop entry the user's and the system's mimeapps.list files name first for the type, as
// a path; empty when none names an installed one.
QString defaultHandler(const QString &type)
{
    QStringList lists{configHome() + QStringLiteral("/mimeapps.list")};
    for (const QString &folder : folderList("XDG_CONFIG_DIRS", QStringLiteral("/etc/xdg")))
        lists.append(folder + QStringLiteral("/mimeapps.list"));
    QStringList applications{dataHome() + QStringLiteral("/applications")};
    for (const QString &folder : folderList("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share")))
        applications.append(folder + QStringLiteral("/applications"));
    for (const QString &folder : applications)
        lists.append(folder + QStringLiteral("/mimeapps.list"));
    for (const QString &list : lists) {
        const std::optional<QString> ids = keyFileValue(list, QStringLiteral("Default Applications"), type);
        if (!ids)
            continue;
        for (const QString &id : ids->split(u';', Qt::SkipEmptyParts)) {
            for (const QString &folder : applications) {
                const QString path = folder + u'/' + id.trimmed();
                if (QFile::exists(path))
                    return path;
            }
        }
    }
    return QString();
}

bool writeWhole(const QString &path, const QByteArray &bytes)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

// The user's mimeapps.list with the type's default set to the id, every other line kept.
QByteArray withDefault(const QByteArray &old, const QString &type, const QString &id)
{
    const QByteArray entry = (type + u'=' + id + u';').toUtf8();
    QList<QByteArray> lines = old.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    qsizetype group = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line.startsWith('[')) {
            if (group >= 0) {
                lines.insert(i, entry);
                return lines.join('\n') + '\n';
            }
            if (line == "[Default Applications]")
                group = i;
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (group >= 0 && equals > 0 && line.left(equals).trimmed() == type.toUtf8()) {
            lines[i] = entry;
            return lines.join('\n') + '\n';
        }
    }
    if (group < 0)
        lines << QByteArray() << QByteArrayLiteral("[Default Applications]");
    lines << entry;
    return lines.join('\n') + '\n';
}

} // namespace

bool isValidUrlScheme(QStringView scheme)
{
    if (scheme.isEmpty() || scheme.size() > 64)
        return false;
    for (const QChar c : scheme) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'+'
                     || u == u'-' || u == u'.';
        if (!ok)
            return false;
    }
    return true;
}

QString urlSchemeDesktopId(const QString &scheme)
{
    QString name = scheme.toLower();
    // "+" is no letter of a desktop file's name; "_" is none of a scheme's, so names stay apart.
    name.replace(u'+', u'_');
    return QStringLiteral("velmora-") + name + QStringLiteral(".desktop");
}

bool registerUrlScheme(const QString &scheme, const QString &description, const QString &programPath)
{
    if (!isValidUrlScheme(scheme) || programPath.isEmpty() || hasControlCharacter(programPath))
        return false;
    const QString type = mimeType(scheme);
    const QString exec = execArgument(programPath) + QStringLiteral(" %u");
    const QString current = defaultHandler(type);
    if (!current.isEmpty()) {
        const std::optional<QString> line = keyFileValue(current, QStringLiteral("Desktop Entry"), QStringLiteral("Exec"));
        const std::optional<QStringList> arguments = line ? execArguments(*line) : std::nullopt;
        if (arguments && arguments->size() == 2 && arguments->at(0) == programPath
            && (arguments->at(1) == u"%u" || arguments->at(1) == u"%U"))
            return true;
    }

    const QString id = urlSchemeDesktopId(scheme);
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=%1\n"
                                         "Exec=%2\n"
                                         "NoDisplay=true\n"
                                         "Terminal=false\n"
                                         "MimeType=%3;\n")
                              .arg(escapedValue(description), escapedValue(exec), type);
    if (!writeWhole(dataHome() + QStringLiteral("/applications/") + id, entry.toUtf8()))
        return false;
    const QString list = configHome() + QStringLiteral("/mimeapps.list");
    QByteArray old;
    QFile file(list);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly))
            return false;
        old = file.readAll();
        file.close();
    }
    return writeWhole(list, withDefault(old, type, id));
}

} // namespace velm
