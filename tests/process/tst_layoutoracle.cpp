/*
 * Lays out 300 seeded random diagrams and has a Python script judge the results, so the layout
 * code is checked against networkx and plain geometry instead of against stored pictures. The test
 * builds a diagram, turns its connections into edges, calls compute() and layering() on the same
 * edges, and appends the outcome to one JSON array. That array goes to the script on stdin; the
 * script answers with the number of diagrams read and a list of failures. Steps, edges and routes
 * are matched by index throughout, so their lists have to keep their order from the diagram to the
 * JSON.
 */
#include "../pythonoracle.h"

#include "process/layout.h"
#include "process/model.h"
#include "tests/testmain.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>

#include <cmath>

namespace tst_layoutoracle {

namespace lay = velm::process::layout;
using velm::process::Diagram;
using velm::process::Direction;
using velm::process::Link;
using velm::process::Step;

namespace {

// Checks the layouts with networkx: the edges marked back leave a DAG and each closes a cycle,
// each step's layer is its longest-path rank; and the geometry: orthogonal routes, forward
// routes with the flow, ends on their boxes, no overlapping boxes, everything 2 pixels inside,
// and forward labels placed by the fit rule.
const char *oracleScript = R"PY(
import json, sys
import networkx as nx

EPS = 1e-6
failures = []

def fail(i, what):
    if len(failures) < 20:
        failures.append('diagram %d: %s' % (i, what))

def overlaps_open(a, b):
    return a[0] < b[0] + b[2] and b[0] < a[0] + a[2] and a[1] < b[1] + b[3] and b[1] < a[1] + a[3]

def open_range(a0, a1, b0, b1):
    return min(a0, a1) < b1 and max(a0, a1) > b0

def fits(rect, boxes, routes, own):
    x, y, w, h = rect
    for b in boxes:
        if overlaps_open(b, rect):
            return False
    for r, route in enumerate(routes):
        if r == own:
            continue
        pts = route['points']
        for (ax, ay), (bx, by) in zip(pts, pts[1:]):
            if ay != by:
                if x < ax < x + w and open_range(ay, by, y, y + h):
                    return False
            elif y < ay < y + h and open_range(ax, bx, x, x + w):
                return False
    return True

def on_side(p, b):
    x, y = p
    inside = b[0] - EPS <= x <= b[0] + b[2] + EPS and b[1] - EPS <= y <= b[1] + b[3] + EPS
    near = min(x - b[0], b[0] + b[2] - x, y - b[1], b[1] + b[3] - y) <= 5 + EPS
    return inside and near

def same(a, b):
    return all(abs(p - q) < EPS for p, q in zip(a, b))

diagrams = json.load(sys.stdin)
for i, d in enumerate(diagrams):
    n = d['n']
    boxes = d['boxes']
    routes = d['routes']
    across = d['direction'] == 'right'
    g = nx.MultiDiGraph()
    g.add_nodes_from(range(n))
    for r in routes:
        if not r['layeringBack']:
            g.add_edge(r['from'], r['to'])
    if not nx.is_directed_acyclic_graph(g):
        fail(i, 'the edges not marked back leave a cycle')
        continue
    for r in routes:
        if r['layeringBack'] and r['from'] != r['to'] and not nx.has_path(g, r['to'], r['from']):
            fail(i, 'back edge %d->%d closes no cycle' % (r['from'], r['to']))
    rank = {}
    for v in nx.topological_sort(g):
        rank[v] = max([rank[u] + 1 for u in g.predecessors(v)], default=0)
    if [rank[v] for v in range(n)] != d['rank']:
        fail(i, 'ranks %s, longest paths %s' % (d['rank'], [rank[v] for v in range(n)]))
    if d['layered'] and any(r['back'] != r['layeringBack'] for r in routes):
        fail(i, 'routes drawn back differ from the edges marked back')

    W, H = d['width'], d['height']
    def inside(x, y):
        return 2 - EPS <= x <= W - 2 + EPS and 2 - EPS <= y <= H - 2 + EPS
    for k, b in enumerate(boxes):
        if not (inside(b[0], b[1]) and inside(b[0] + b[2], b[1] + b[3])):
            fail(i, 'box %d outside the picture' % k)
        for m in range(k):
            if overlaps_open(b, boxes[m]):
                fail(i, 'boxes %d and %d overlap' % (m, k))
    for e, r in enumerate(routes):
        pts = r['points']
        if len(pts) < 2:
            fail(i, 'route %d has %d points' % (e, len(pts)))
            continue
        for (ax, ay), (bx, by) in zip(pts, pts[1:]):
            if abs(ax - bx) > EPS and abs(ay - by) > EPS:
                fail(i, 'route %d has a slanted segment' % e)
        for x, y in pts:
            if not inside(x, y):
                fail(i, 'route %d point (%g, %g) outside %gx%g' % (e, x, y, W, H))
        if r['label'] is not None:
            x, y, w, h = r['label']
            if not (inside(x, y) and inside(x + w, y + h)):
                fail(i, 'label %d outside the picture' % e)
        if not on_side(pts[0], boxes[r['from']]) or not on_side(pts[-1], boxes[r['to']]):
            fail(i, 'route %d does not end on its boxes' % e)
        if not r['back']:
            along = [p[0] if across else p[1] for p in pts]
            if d['layered']:
                if any(b < a - EPS for a, b in zip(along, along[1:])):
                    fail(i, 'forward route %d runs against the flow' % e)
            elif any(b[1] < a[1] - EPS for a, b in zip(pts, pts[1:])):
                fail(i, 'row route %d runs upward' % e)
        label = r['label']
        if label is None:
            continue
        if not d['layered'] or (r['back'] and r['from'] != r['to']):
            if any(overlaps_open(b, label) for b in boxes):
                fail(i, 'label %d overlaps a box' % e)
            continue
        if r['back']:
            continue
        x, y, w, h = label
        ex, ey = pts[-1]
        if across:
            arrow = [(ex - 10 - w, ey - 2 - h), (ex - 10 - w, ey + 2)]
        else:
            arrow = [(ex + 4, ey - 10 - h), (ex - 4 - w, ey - 10 - h)]
        if any(same((x, y), c) for c in arrow):
            choices = arrow
        elif len(pts) >= 3:
            px, py = pts[-3]
            choices = [(x, py - 2 - h), (x, py + 2)] if across else [(px + 4, y), (px - 4 - w, y)]
            if not any(same((x, y), c) for c in choices):
                fail(i, 'label %d is at neither place' % e)
                continue
        else:
            fail(i, 'label %d is at neither place' % e)
            continue
        first = (choices[0][0], choices[0][1], w, h)
        second = (choices[1][0], choices[1][1], w, h)
        chosen = first if fits(first, boxes, routes, e) or not fits(second, boxes, routes, e) else second
        if not same(chosen, label):
            fail(i, 'label %d is not where it fits' % e)

print(json.dumps({'checked': len(diagrams), 'failures': failures}))
)PY";

// The result is not normalised: ids may be absent or shared and links may dangle, and
// diagram.connections() later resolves them to step indexes. The shape of the diagram depends on
// the order of the draws, so adding or moving a call to the generator changes every diagram after
// it.
Diagram randomDiagram(QRandomGenerator &random)
{
    Diagram diagram;
    // bounded(100) gives 0 to 99, so a diagram has 1 to 100 steps and is not empty.
    const int n = 1 + int(random.bounded(100));
    diagram.direction = random.bounded(3) == 0 ? Direction::down : Direction::right;
    // One diagram in four is a plain chain: no step gets a link list of its own, and end shapes
    // are replaced below, which leaves the implied flow from step to step.
    const bool chainLike = random.bounded(4) == 0;
    for (int i = 0; i < n; ++i) {
        Step step;
        // Some steps without id, some sharing one, so links to them dangle or lead to the first.
        const int idKind = int(random.bounded(10));
        // One step in ten has no id, and about one in ten takes the id of an earlier position. The
        // i > 0 test keeps the range of bounded(i) from being empty; step 0 falls through to "s0".
        if (idKind == 0)
            step.id.reset();
        else if (idKind == 1 && i > 0)
            step.id = QStringLiteral("s%1").arg(random.bounded(i));
        else
            step.id = QStringLiteral("s%1").arg(i);
        const QStringList &shapes = velm::process::shapeNames();
        // One step in eight gets "hexagon" whatever shapeNames() holds; the second draw happens
        // just for the other seven.
        step.shape = random.bounded(8) == 0 ? QStringLiteral("hexagon") : shapes[int(random.bounded(int(shapes.size())))];
        if (chainLike && step.shape == QLatin1String("end"))
            step.shape = QStringLiteral("process");
        // An absent list and an empty one differ: a step left out here keeps its links unset,
        // while a count of 0 below stores an empty list.
        if (!chainLike && random.bounded(2) == 0) {
            QList<Link> links;
            const int count = int(random.bounded(9));
            // The span bounds how far a link reaches. With n = 100 the draw is 0 to 23, less 6, so
            // step 50 links to somewhere between 44 and 67, mostly forward. Near either end
            // clamp() folds the excess onto the first or last step, which also yields repeated
            // targets. With n = 1 the target is step 0.
            const int span = std::min(n, 12);
            for (int k = 0; k < count; ++k) {
                Link link;
                // One link in twelve names an id that no step carries, and one in twelve names the
                // step's own position. The latter is a loop just when the step kept its own id.
                const int kind = int(random.bounded(12));
                if (kind == 0)
                    link.to = QStringLiteral("missing");
                else if (kind == 1)
                    link.to = QStringLiteral("s%1").arg(i);
                else
                    link.to = QStringLiteral("s%1").arg(std::clamp(i + int(random.bounded(2 * span)) - span / 2, 0, n - 1));
                // Just the presence of a label matters to this test; its text is dropped and a
                // size is drawn for it when the edges are built.
                if (random.bounded(3) == 0)
                    link.label = QStringLiteral("way %1").arg(random.bounded(1000));
                links.append(link);
            }
            step.links = links;
        }
        diagram.steps.append(step);
    }
    return diagram;
}

// The order x, y, width, height is what the script relies on: it takes b[0] + b[2] as the right
// edge and b[1] + b[3] as the bottom.
QJsonArray rect(const QRectF &r)
{
    return {r.x(), r.y(), r.width(), r.height()};
}

} // namespace

class TestLayoutOracle : public QObject {
    Q_OBJECT
private slots:
    void layoutsAgreeWithNetworkx();
};

// Collects all samples before starting Python, so the interpreter and networkx load once for the
// 300 diagrams. A failure names its sample by its index in the dump, which equals the loop counter
// here.
void TestLayoutOracle::layoutsAgreeWithNetworkx()
{
    // The fixed seed makes repeated runs draw the same diagrams, so a reported diagram number can
    // be looked up again.
    QRandomGenerator random(20261214);
    QJsonArray dump;
    int layered = 0;
    int rows = 0;
    int fellBack = 0;
    for (int sample = 0; sample < 300; ++sample) {
        const Diagram diagram = randomDiagram(random);
        const int n = int(diagram.steps.size());
        // Text sizes that wrap: each step has a natural width and a line height of 16.
        QList<double> natural;
        QStringList shapes;
        for (int i = 0; i < n; ++i) {
            natural.append(20 + random.bounded(300));
            shapes.append(diagram.steps[i].shape);
        }
        QList<lay::Edge> edges;
        // The edges follow the order of connections(), and routes[e] and layering.back[e] are read
        // below with that same e.
        for (const velm::process::Connection &c : diagram.connections()) {
            lay::Edge edge{c.from, c.to, std::nullopt};
            if (c.label)
                edge.labelSize = lay::labelBox(QSizeF(20 + random.bounded(110), 13 * (1 + random.bounded(2))));
            edges.append(edge);
        }
        // Stands in for text measuring. A natural width of 100 wrapped at 40 takes ceil(2.5) = 3
        // lines and measures 40 by 48; wrapped at 400 it stays 100 by 16. std::max keeps a wrap of
        // 0 from dividing by zero. The flag is false just for gates at odd indexes, so both ways
        // of sizing a gate occur. No random number is drawn inside, so the number of times
        // compute() asks for a size does not disturb later samples.
        const lay::SizeFunction size = [&](int i, double wrap) {
            const double lines = std::ceil(natural[i] / std::max(wrap, 1.0));
            return lay::stepSize(shapes[i], QSizeF(std::min(natural[i], wrap), 16 * lines), 13,
                                 !velm::process::isGate(shapes[i]) || i % 2 == 0, wrap);
        };
        lay::Options options;
        options.direction = diagram.direction;
        // Widths run from 200 to 1199, while a single step's text may be 319 wide, so narrow
        // pictures have to wrap.
        options.maxWidth = 200 + random.bounded(1000);
        options.unit = 13;
        const lay::Layout layout = lay::compute(shapes, edges, options, std::nullopt, size);
        // The layering is computed apart from the layout because the script needs the ranks and
        // back edges for row layouts too. It compares them with the drawn back routes just when
        // the layout is layered.
        const lay::Layering layering = lay::layering(n, edges);
        layered += layout.layered;
        rows += !layout.layered;
        // Counts diagrams asked to run across that came back running down.
        fellBack += diagram.direction == Direction::right && layout.direction == Direction::down;

        QJsonArray boxes;
        for (const QRectF &box : layout.boxes)
            boxes.append(rect(box));
        QJsonArray routes;
        for (int e = 0; e < layout.routes.size(); ++e) {
            const lay::Route &route = layout.routes[e];
            QJsonArray points;
            for (const QPointF &p : route.points)
                points.append(QJsonArray{p.x(), p.y()});
            // The script reads a null label as None and skips the label checks for that route.
            // Both back flags are sent: "back" is how the route was drawn, "layeringBack" decides
            // which edges must form an acyclic graph.
            routes.append(QJsonObject{{"from", route.from},
                                      {"to", route.to},
                                      {"back", route.back},
                                      {"layeringBack", bool(layering.back[e])},
                                      {"points", points},
                                      {"label", route.label ? QJsonValue(rect(*route.label)) : QJsonValue()}});
        }
        QJsonArray ranks;
        for (int r : layering.rank)
            ranks.append(r);
        // The direction sent is the one the layout ended with, not the one asked for, since the
        // script judges the flow of forward routes along it.
        dump.append(QJsonObject{{"n", n},
                                {"direction", layout.direction == Direction::down ? "down" : "right"},
                                {"layered", layout.layered},
                                {"width", layout.width},
                                {"height", layout.height},
                                {"boxes", boxes},
                                {"routes", routes},
                                {"rank", ranks}});
    }
    // The sample covers both engines and the fallback from across to down.
    QVERIFY(layered > 50);
    // Each sample raises exactly one of layered and rows, so the two add up to 300. These bounds
    // depend on the draws: changing randomDiagram() can break them with the layout code untouched.
    QVERIFY(rows > 20);
    QVERIFY(fellBack > 5);

    const QByteArray json = QJsonDocument(dump).toJson(QJsonDocument::Compact);
    // The dump is the same in every build (no contraction, no fast-math): kept for comparing.
    if (const QString path = qEnvironmentVariable("VELMORA_LAYOUT_DUMP"); !path.isEmpty()) {
        // Written before Python starts, so the dump is there even when the run below fails. The
        // QFile closes as it leaves this block.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(json);
    }
    const velm::testing::PythonRun run = velm::testing::runPython(QString::fromUtf8(oracleScript), {}, json);
    QVERIFY2(run.ok, qPrintable(run.error));
    const QJsonObject result = QJsonDocument::fromJson(run.output).object();
    // Output that is not the expected JSON gives an empty object and so 0 here, which keeps an
    // empty failure list from passing as success. The number has to follow the loop bound above.
    QCOMPARE(result.value("checked").toInt(), 300);
    QStringList failures;
    for (const QJsonValue &failure : result.value("failures").toArray())
        failures.append(failure.toString());
    // The script stops recording at 20 failures, so a full list may stand for more.
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join('\n')));
}

VELM_TEST_APPLESS_MAIN(TestLayoutOracle)

#include "tst_layoutoracle.moc"

} // namespace tst_layoutoracle
