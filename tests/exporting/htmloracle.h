#pragma once

#include <QJsonArray>
#include <QString>

// Outside readers of the HTML the writers make: html5lib in strict mode (through the system
// Python, which has the Debian module) and HTML Tidy.
namespace htmloracle {

struct Html5libResult {
    bool ran = false;
    // Empty when the text parsed without a single error.
    QString error;
    // The body in document order: {"tag", "attrs"} for each element, {"text"} for each text.
    QJsonArray body;
};

// A whole page, or body content when fragment is set.
Html5libResult html5lib(const QString &html, bool fragment);

struct TidyResult {
    bool ran = false;
    // 0 clean, 1 warnings, 2 errors.
    int exitCode = -1;
    QString messages;
};

TidyResult tidy(const QString &page);

// The text between the page's "<body>" line (and title lines) and its closing line.
QString bodyContent(const QString &page);

} // namespace htmloracle
