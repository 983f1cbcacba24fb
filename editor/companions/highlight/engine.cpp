/*
 * Runs highlight.js inside a QJSEngine and turns its answers into plain C++ values. Creation
 * evaluates the prelude, the bundle and the glue in that order, and keeps the object the glue
 * function returns; every later query reaches one of that object's functions through callGlue. A
 * script that fails comes back as undefined, which the callers turn into an empty string, an empty
 * list or nullopt. The HTML for a piece of code is read back into spans against that same code.
 * Apart from setInterrupted, the methods must run on the engine's own thread, because QJSEngine
 * and its values are not thread-safe.
 */
#include "editor/companions/highlight/engine.h"

#include "editor/companions/highlight/languages.h"

#include <QFile>
#include <QJSEngine>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QtGlobal>
#include <algorithm>

namespace velm::highlight {

namespace {

bool debugging()
{
    // Being set is enough, even to an empty value. Without it, script exceptions and unreadable
    // HTML show only as undefined or empty answers.
    return qEnvironmentVariableIsSet("VELMORA_DEBUG_HIGHLIGHT");
}

QByteArray local(const QString &text)
{
    // The returned array is a temporary that lives to the end of the full expression, so callers
    // may pass its constData() to qWarning directly but must not store that pointer.
    return text.toLocal8Bit();
}

} // namespace

Engine::Engine() = default;
Engine::~Engine()
{
    // Drops the handle into the JavaScript heap while js still exists; the members themselves are
    // destroyed only after this body.
    glue = QJSValue();
}

std::unique_ptr<Engine> Engine::create()
{
    return create(QString::fromLatin1(bundleResource));
}

std::unique_ptr<Engine> Engine::create(const QString &bundlePath)
{
    QFile file(bundlePath);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("highlight.js unavailable: the bundle is missing");
        return nullptr;
    }
    QString bundle = QString::fromUtf8(file.readAll());
    // Qt's engine takes "__proto__: null" in an object literal for an ordinary property holding
    // null, which the bundle's deep freeze then trips over; the tables work the same without it.
    // Spaces around the colon are allowed: the npm package's modules are not minified.
    static const QRegularExpression protoNull(QStringLiteral("\\{(\\s*)__proto__\\s*:\\s*null\\s*,"));
    // The captured whitespace is put back, so "{ __proto__: null, a: 1 }" becomes "{  a: 1 }". The
    // pattern needs the trailing comma, so a literal holding nothing but the null prototype is
    // left as it is.
    bundle.replace(protoNull, QStringLiteral("{\\1"));
    // Qt 6.4 files the bundle's many "used before its declaration" notes under the compiler's
    // category; later releases under a category of their own.
    QLoggingCategory::setFilterRules(
        QStringLiteral("qt.qml.usedbeforedeclared=false\nqt.qml.compiler.warning=false"));

    // The constructor is private, which std::make_unique could not reach. Until the last check
    // below has passed, any early return destroys the half-built engine.
    std::unique_ptr<Engine> engine(new Engine);
    engine->js = std::make_unique<QJSEngine>();
    QJSEngine &js = *engine->js;

    // Must come before the bundle: highlight.js has to find the patched Object functions, sort and
    // RegExp already in place when it loads and compiles its grammars.
    const QJSValue prelude = js.evaluate(preludeScript(), QStringLiteral("velmhighlight:///prelude.js"), 1);
    if (prelude.isError()) {
        qWarning("highlight.js unavailable: the prelude threw %s", local(prelude.toString()).constData());
        return nullptr;
    }
    // Runs as a global script, since the glue looks for the library under the global name hljs.
    const QJSValue loaded = js.evaluate(bundle, QStringLiteral("velmhighlight:///highlight.bundle.js"), 1);
    if (loaded.isError()) {
        qWarning("highlight.js unavailable: the bundle threw %s at line %d",
                 local(loaded.toString()).constData(), loaded.property(QStringLiteral("lineNumber")).toInt());
        return nullptr;
    }
    // Evaluating the glue only yields a function and runs none of its body. An error value isn't
    // callable either, so the one test covers a script that failed to evaluate as well.
    QJSValue glueFunction = js.evaluate(glueScript(), QStringLiteral("velmhighlight:///glue.js"), 1);
    if (!glueFunction.isCallable()) {
        qWarning("highlight.js unavailable: the glue is %s", local(glueFunction.toString()).constData());
        return nullptr;
    }
    const QStringList &candidates = autoDetectCandidates();
    // The glue filters this list with Array methods, so it needs a real JavaScript array; its
    // order matters, because equal relevance goes to the earlier candidate.
    QJSValue candidateArray = js.newArray(uint(candidates.size()));
    for (qsizetype i = 0; i < candidates.size(); ++i)
        candidateArray.setProperty(quint32(i), candidates.at(i));
    // The glue returns null when the bundle left no usable hljs, which the isObject test refuses.
    // A thrown exception arrives as an error value that is itself an object, so isError has to be
    // asked too.
    const QJSValue made = glueFunction.call({candidateArray, QJSValue(detectionSampleLength)});
    if (made.isError() || !made.isObject()) {
        qWarning("highlight.js unavailable: the glue gave %s (line %d)", local(made.toString()).constData(),
                 made.property(QStringLiteral("lineNumber")).toInt());
        return nullptr;
    }
    // Stored only once every step has succeeded, so an engine handed to a caller has a glue object
    // to call.
    engine->glue = made;
    return engine;
}

QJSValue callGlue(const QJSValue &glue, const char *name, const QJSValueList &args)
{
    const QJSValue function = glue.property(QString::fromLatin1(name));
    if (!function.isCallable())
        return QJSValue(QJSValue::UndefinedValue);
    // A JavaScript exception doesn't propagate into C++; it is returned as an error value.
    // Flattening it to undefined below leaves callers a single failure case to test.
    const QJSValue answer = function.callWithInstance(glue, args);
    if (answer.isError()) {
        if (debugging())
            qWarning("highlight.js %s threw %s at %d", name, local(answer.toString()).constData(),
                     answer.property(QStringLiteral("lineNumber")).toInt());
        return QJSValue(QJSValue::UndefinedValue);
    }
    return answer;
}

QString Engine::resolve(const QString &name)
{
    const QJSValue answer = callGlue(glue, "resolve", {QJSValue(name)});
    // The glue answers null for an unknown name, and toString() on that would give the text
    // "null", hence the type test first.
    return answer.isString() ? answer.toString() : QString();
}

std::optional<Result> Engine::highlight(const QString &code, const QString &id)
{
    // 200000 units still go through and 200001 do not. The answer is then a valid result without
    // spans or language, even if an id was given, and not nullopt, which stands for failure.
    if (code.size() > highlightLimit)
        return Result{};
    // An empty id is passed as JavaScript null, because the glue detects the language whenever the
    // id isn't a string; an empty string would be taken for a language. The answer is a pair: the
    // HTML at 0, the language at 1.
    const QJSValue answer = callGlue(
        glue, "highlight", {QJSValue(code), id.isEmpty() ? QJSValue(QJSValue::NullValue) : QJSValue(id)});
    // A script that threw or was interrupted ends here, as callGlue has made it undefined.
    if (!answer.isArray())
        return std::nullopt;
    const QJSValue languageValue = answer.property(1);
    Result result;
    result.language = languageValue.isString() ? languageValue.toString() : QString();
    const QJSValue html = answer.property(0);
    // Null HTML means detection found no language or the grammar can't be compiled. The block
    // stays plain, but a language that is known is still reported.
    if (html.isNull())
        return result;
    if (!html.isString())
        return std::nullopt;
    const QString text = html.toString();
    // The code is passed along because spans are offsets into it: if the HTML doesn't give back
    // exactly that text, the colours would land on the wrong characters, so the whole result is
    // dropped.
    std::optional<std::vector<Span>> spans = readHighlightHtml(text, code);
    if (!spans) {
        if (debugging())
            qWarning("highlight.js output didn't reproduce the code: %s", local(text.left(600)).constData());
        return std::nullopt;
    }
    result.spans = std::move(*spans);
    return result;
}

void Engine::setInterrupted(bool interrupted)
{
    // A stopped script surfaces as an error value, so a highlight() under way returns nullopt. The
    // flag stays set after that script has ended; whoever raised it must see that it is cleared
    // before the next call.
    js->setInterrupted(interrupted);
}

std::vector<LanguageInfo> Engine::languages()
{
    const QJSValue list = callGlue(glue, "languages", {});
    // A failed call counts as length zero and gives an empty list.
    const int length = list.isUndefined() ? 0 : list.property(QStringLiteral("length")).toInt();
    std::vector<LanguageInfo> languages;
    languages.reserve(size_t(std::max(0, length)));
    for (int i = 0; i < length; ++i) {
        // Each entry is a triple built by the glue: id, display name, array of aliases.
        const QJSValue entry = list.property(quint32(i));
        LanguageInfo info;
        info.id = entry.property(0).toString();
        info.name = entry.property(1).toString();
        const QJSValue aliases = entry.property(2);
        const int count = aliases.property(QStringLiteral("length")).toInt();
        for (int a = 0; a < count; ++a)
            if (aliases.property(quint32(a)).isString())
                info.aliases.append(aliases.property(quint32(a)).toString());
        languages.push_back(std::move(info));
    }
    // Names that differ only in case compare equal, and std::sort doesn't keep the order of
    // equals, so the id decides and the list comes out the same each time.
    std::sort(languages.begin(), languages.end(), [](const LanguageInfo &a, const LanguageInfo &b) {
        const int byName = QString::compare(a.name, b.name, Qt::CaseInsensitive);
        return byName != 0 ? byName < 0 : a.id < b.id;
    });
    return languages;
}

} // namespace velm::highlight
