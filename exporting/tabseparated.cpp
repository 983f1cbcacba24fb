/*
 * Quotes single fields and joins them into rows.
 */
#include "exporting/tabseparated.h"

namespace velm::tsv {

QString field(const QString &text)
{
    QString out = text;
    // Done before the test below, so a line feed alone never causes quoting.
    out.replace(u'\n', u' ');
    if (!out.contains(u'\t') && !out.contains(u'"'))
        return out;
    // The text a"b comes out as "a""b".
    out.replace(QLatin1String("\""), QLatin1String("\"\""));
    return u'"' + out + u'"';
}

QString fromRows(const std::vector<QStringList> &rows)
{
    QString out;
    for (const QStringList &row : rows) {
        for (qsizetype i = 0; i < row.size(); ++i) {
            if (i > 0)
                out += u'\t';
            out += field(row[i]);
        }
        out += u'\n';
    }
    return out;
}

} // namespace velm::tsv
