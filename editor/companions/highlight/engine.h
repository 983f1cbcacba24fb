#pragma once

#include "editor/companions/highlight/htmlreader.h"

#include <QJSValue>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

class QJSEngine;

namespace velm::highlight {

// One language the highlight.js bundle knows.
struct LanguageInfo {
    QString id;
    QString name;
    QStringList aliases;
};

// The coloured runs of one piece of code and the language used or detected (empty when none).
struct Result {
    std::vector<Span> spans;
    QString language;
};

// Where the highlight.js bundle is carried in the program's resources.
inline constexpr const char *bundleResource = ":/highlight/highlight.bundle.js";

// highlight.js running in Qt's JavaScript engine. Lives on the highlighting thread only.
class Engine {
public:
    // Null when highlight.js can't be made to work; a warning says why.
    static std::unique_ptr<Engine> create();
    // The same from another bundle file (tests use a missing one).
    static std::unique_ptr<Engine> create(const QString &bundlePath);
    ~Engine();

    // The canonical id of a language id or alias; empty when highlight.js knows none.
    QString resolve(const QString &name);
    // An empty id asks for automatic detection. Empty when the result was unusable.
    std::optional<Result> highlight(const QString &code, const QString &id);
    // Every language of the bundle, by name without regard to case, then by id.
    std::vector<LanguageInfo> languages();
    // Stops the script running now (any thread may ask); scripts fail until it is cleared.
    void setInterrupted(bool interrupted);

private:
    Engine();

    // Declared first so the glue value, which belongs to it, goes before it.
    std::unique_ptr<QJSEngine> js;
    QJSValue glue;
};

// Calls one function of the glue object; undefined when it isn't callable or threw.
QJSValue callGlue(const QJSValue &glue, const char *name, const QJSValueList &args);

// Code longer than this (UTF-16 units) is never highlighted.
inline constexpr int highlightLimit = 200000;
// Detection on longer code looks at a sample of at most this many units.
inline constexpr int detectionSampleLength = 2048;

// The program's scripts run before and after the bundle (enginescripts.cpp).
QString preludeScript();
QString glueScript();

} // namespace velm::highlight

Q_DECLARE_METATYPE(velm::highlight::Result)
