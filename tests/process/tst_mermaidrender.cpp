#include "diagrams.h"

#include "process/mermaid.h"
#include "process/model.h"
#include "process/starters.h"
#include "tests/testmain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#ifndef VELMORA_MERMAID_RENDER
#define VELMORA_MERMAID_RENDER ""
#endif

namespace tst_mermaidrender {

using velm::process::Diagram;

namespace {

struct Drawn {
    int nodes = 0;
    int edges = 0;
};

// Mermaid draws a flowchart node as <g class="node ..."> and an edge as a path of class
// "flowchart-link".
std::optional<Drawn> countDrawn(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    Drawn drawn;
    QXmlStreamReader svg(&file);
    while (!svg.atEnd()) {
        if (svg.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QStringList classes = svg.attributes().value("class").toString().split(' ', Qt::SkipEmptyParts);
        if (svg.name() == QLatin1String("g") && classes.contains("node"))
            ++drawn.nodes;
        else if (svg.name() == QLatin1String("path") && classes.contains("flowchart-link"))
            ++drawn.edges;
    }
    if (svg.hasError())
        return std::nullopt;
    return drawn;
}

} // namespace

// Renders the Mermaid text of the templates and of seeded random diagrams with mermaid-cli on
// Debian's chromium: every one must render, with one node per step and one edge per connection,
// and read back through the program's own reader as the diagram it was written from.
class TestMermaidRender : public QObject {
    Q_OBJECT

private slots:
    void rendersEveryDiagram();
};

void TestMermaidRender::rendersEveryDiagram()
{
    const QString script = QStringLiteral(VELMORA_MERMAID_RENDER);
    QString chromium = QStandardPaths::findExecutable("chromium");
    if (chromium.isEmpty())
        chromium = QStandardPaths::findExecutable("chromium-browser");
    const QString node = QStandardPaths::findExecutable("node");
    const bool installed = QFileInfo::exists(QFileInfo(script).dir().filePath(
        "node_modules/@mermaid-js/mermaid-cli/package.json"));
    if (!installed || node.isEmpty() || chromium.isEmpty()) {
        QString missing = QStringLiteral("mermaid-cli (%1), node or chromium is missing").arg(script);
        QFile npmFailure(QFileInfo(script).dir().filePath("npm-failure.txt"));
        if (npmFailure.open(QIODevice::ReadOnly))
            missing += QStringLiteral("; the build's install said: ") + QString::fromUtf8(npmFailure.read(4000));
        if (qEnvironmentVariableIsSet("CI"))
            QFAIL(qPrintable(missing + ": scripts/install-deps and the build install them"));
        QSKIP(qPrintable(missing));
    }

    QList<Diagram> diagrams;
    for (int index : velm::process::templateIndexes())
        diagrams.append(velm::process::starterDiagram(index));
    diagrams.append(velm::process::defaultDiagram());
    QRandomGenerator random(69);
    for (int i = 0; i < 250; ++i)
        diagrams.append(velm::testing::randomDiagram(random, i % 25 == 0 ? 40 : 12));

    // Grave accents in every place Mermaid treats apart: at the start only, the end only, both
    // and inside, in step texts and in way labels.
    QSet<QString> accents;
    const auto noteAccents = [&](const QString &where, const QString &label) {
        if (!label.contains(u'`'))
            return;
        const bool start = label.startsWith(u'`');
        const bool end = label.size() > 1 && label.endsWith(u'`');
        accents.insert(where + (start && end ? "both" : start ? "start" : end ? "end" : "inside"));
    };
    for (const Diagram &diagram : std::as_const(diagrams)) {
        for (const velm::process::Step &step : diagram.steps)
            noteAccents(QStringLiteral("step text, "), step.text);
        for (const velm::process::Connection &connection : diagram.connections())
            if (connection.label)
                noteAccents(QStringLiteral("way label, "), *connection.label);
    }
    QCOMPARE(accents.size(), 8);

    // Kept after a failure, with the input and whatever was drawn, for a look at the cause.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    dir.setAutoRemove(false);
    // The texts travel fenced, as "Copy as Mermaid" hands them out, and are unwrapped here the
    // way a Markdown reader would.
    QJsonArray texts;
    for (const Diagram &diagram : diagrams) {
        const QString block = velm::process::mermaidBlock(diagram);
        QVERIFY(block.startsWith("```mermaid\n") && block.endsWith("\n```\n"));
        texts.append(block.mid(11, block.size() - 11 - 5));
    }
    // Hand-written flowcharts that the Mermaid reader accepts: mermaid draws the nodes and edges
    // the reader found.
    const QStringList handWritten{
        "graph TD\nA --> B\nB --> C",
        "flowchart LR\nA([Begin]) --> B{Ok?}\nB -->|yes| C([Done])\nB -->|no| A",
        "flowchart TD\nA[a/b] -- yes --> B[/x/]\nB --> C[(db)]; C --> D[[sub]]",
        "flowchart LR\nA((x)) --> B>flag]\nB --> C{{hex}}\nC --> D(\"quoted (x)\")",
        "flowchart LR\nA --> B\nA --> C\nstyle A fill:#E8F2FB,stroke:#3B82C4",
        "flowchart RL\n%% a comment\nA[\"#quot;hi#quot;<br>there\"] --> B[\\x/]",
    };
    QList<Diagram> read;
    for (const QString &text : handWritten) {
        const std::optional<Diagram> diagram = velm::process::fromMermaid(text);
        QVERIFY2(diagram, qPrintable(text));
        read.append(*diagram);
        texts.append(text);
    }
    QFile input(dir.filePath("diagrams.json"));
    QVERIFY(input.open(QIODevice::WriteOnly));
    input.write(QJsonDocument(texts).toJson());
    input.close();
    QFile config(dir.filePath("puppeteer.json"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    // A loaded machine starts the browser and lays out the larger diagrams slowly.
    config.write(QJsonDocument(QJsonObject{{"executablePath", chromium},
                                           {"args", QJsonArray{"--no-sandbox", "--disable-gpu"}},
                                           {"timeout", 180000},
                                           {"protocolTimeout", 180000}})
                     .toJson());
    config.close();

    QProcess run;
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(node, {script, config.fileName(), input.fileName(), dir.path()});
    QVERIFY2(run.waitForStarted(), qPrintable(run.errorString()));
    if (!run.waitForFinished(600000)) {
        run.kill();
        run.waitForFinished();
        QFAIL("mermaid-cli did not finish");
    }
    QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0,
             qPrintable(dir.path() + ": " + QString::fromUtf8(run.readAll())));

    for (int i = 0; i < diagrams.size(); ++i) {
        const QString svg = dir.filePath(QStringLiteral("%1.svg").arg(i + 1));
        const std::optional<Drawn> drawn = countDrawn(svg);
        const QString which = QStringLiteral("diagram %1:\n%2").arg(i + 1).arg(velm::process::mermaid(diagrams[i]));
        QVERIFY2(drawn, qPrintable("no readable drawing of " + which));
        QVERIFY2(drawn->nodes == diagrams[i].steps.size(),
                 qPrintable(QStringLiteral("%1 nodes drawn for ").arg(drawn->nodes) + which));
        QVERIFY2(drawn->edges == diagrams[i].connections().size(),
                 qPrintable(QStringLiteral("%1 edges drawn for ").arg(drawn->edges) + which));
        // What mermaid drew, the program's own reader reads back as the same diagram.
        const std::optional<Diagram> back = velm::process::fromMermaid(texts[i].toString());
        QVERIFY2(back, qPrintable("no read-back of " + which));
        QVERIFY2(*back == velm::testing::mermaidReadBack(velm::process::normalized(diagrams[i])),
                 qPrintable("another diagram read back from " + which));
    }
    for (int k = 0; k < read.size(); ++k) {
        const std::optional<Drawn> drawn =
            countDrawn(dir.filePath(QStringLiteral("%1.svg").arg(diagrams.size() + k + 1)));
        QVERIFY2(drawn, qPrintable(handWritten[k]));
        QVERIFY2(drawn->nodes == read[k].steps.size(), qPrintable(handWritten[k]));
        QVERIFY2(drawn->edges == read[k].connections().size(), qPrintable(handWritten[k]));
    }
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("%1.svg").arg(diagrams.size() + read.size() + 1))));
    dir.setAutoRemove(true);
}

VELM_TEST_GUILESS_MAIN(TestMermaidRender)

#include "tst_mermaidrender.moc"

} // namespace tst_mermaidrender
