/*
 * Turns steps and edges into boxes, connector routes and label rectangles, and tests whether a
 * label rectangle is free of boxes and routes. The engine works on two abstract axes, along the
 * flow and across it, and maps them to x and y on output, so one set of passes serves both
 * directions. The passes run in a fixed order and pass results on through members, mostly lists
 * indexed by node, edge or layer. Node indexes below the step count are the steps themselves;
 * higher ones are the invisible points of long edges. Cross positions must exist before lanes are
 * made, and lanes must be packed into tracks before the gaps between layers can be sized.
 */
#include "process/layoutengines.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

// A layered layout: loops found by a depth-first search, layers by longest path, long
// connections through invisible points, barycentre ordering, an order-keeping least-squares
// placement across the flow, orthogonal connectors bending in lanes packed into tracks, and
// connections back against the flow taken round the far side in stacked corridors.
namespace velm::process::layout::engines {

namespace {

// What a bend serves: segments fanning out of one node, segments gathering into one node, one
// segment alone, or a return route's way out to the far side.
enum class LaneKind { sourceBus, targetBus, single, ret };

// Either step is set, for a real step, or edge is set, for an invisible point; the other stays -1.
// Invisible points keep zero size, so they take up no thickness in their layer.
struct Node {
    int layer = 0;
    int step = -1;
    int edge = -1;
    double along = 0;
    double cross = 0;
};

// Joins two nodes in adjacent layers; from and to index the node list, not the steps. A lane of -1
// means the segment is drawn without a bend.
struct Segment {
    int from = 0;
    int to = 0;
    int edge = 0;
    int lane = -1;
};

// The stretch of a connector that runs parallel to the layers, covering lo to hi on the cross
// axis. Gap g lies between layers g and g + 1, so -1 is the room before the first layer and
// layerCount - 1 the room after the last.
struct Lane {
    LaneKind kind = LaneKind::single;
    int count = 1;
    int gap = 0;
    double lo = 0;
    double hi = 0;
    int track = 0;
};

// a and b are the along positions where the route goes out to its corridor and comes back from it.
// A lane of -1 means that end connects directly to the far side of the step.
struct ReturnRoute {
    int edge = 0;
    double a = 0;
    double b = 0;
    int corridor = 0;
    int sourceLane = -1;
    int targetLane = -1;
};

// Pairs between adjacent layers that cross, counted with a Fenwick tree over the lower layer.
// The buffers are the caller's, so the many counts of one layout reuse them.
int crossings(const QList<QList<int>> &layers, const QList<int> &position, const QList<QList<int>> &lower,
              std::vector<std::pair<int, int>> &pairs, std::vector<int> &tree)
{
    int total = 0;
    for (int l = 1; l < layers.size(); ++l) {
        pairs.clear();
        for (int u : layers[l - 1]) {
            for (int v : lower[u])
                pairs.push_back({position[u], position[v]});
        }
        std::sort(pairs.begin(), pairs.end());
        const int size = int(layers[l].size());
        // The tree counts from 1, so position p is kept at index p + 1. An index of 0 would make
        // the update loop below spin forever, because i & -i is then 0.
        tree.assign(size_t(size + 1), 0);
        int inserted = 0;
        for (const auto &pair : pairs) {
            int notLarger = 0;
            for (int i = pair.second + 1; i > 0; i -= i & -i)
                notLarger += tree[size_t(i)];
            // Earlier pairs start at the same upper node or before it, so those ending further on
            // cross this one. Pairs (0,2), (1,0), (1,1) add 0, 1 and 1, giving 2. Equal ends count
            // as not larger, so connections sharing a node do not cross there.
            total += inserted - notLarger;
            for (int i = pair.second + 1; i <= size; i += i & -i)
                ++tree[size_t(i)];
            ++inserted;
        }
    }
    return total;
}

// Sorts one layer by the mean position of each node's neighbours in the adjacent layer. A node
// without neighbours competes with its own current position.
void orderLayer(QList<int> &layer, QList<int> &position, const QList<QList<int>> &neighbours,
                std::vector<std::pair<double, int>> &keys)
{
    keys.clear();
    // Read through a const view: the sort compares positions thousands of times and a mutable
    // QList checks for sharing on every access.
    const QList<int> &at = position;
    for (int node : layer) {
        double barycentre = at[node];
        if (!neighbours[node].isEmpty()) {
            double sum = 0;
            for (int v : neighbours[node])
                sum += at[v];
            barycentre = sum / double(neighbours[node].size());
        }
        keys.push_back({barycentre, node});
    }
    std::sort(keys.begin(), keys.end(), [&](const auto &a, const auto &b) {
        if (a.first != b.first)
            return a.first < b.first;
        // Equal barycentres keep their current order. Positions within a layer are distinct, so
        // the result does not depend on how the sort treats ties.
        return at[a.second] < at[b.second];
    });
    // Positions are rewritten after the sort has finished, because the comparison reads the old
    // ones.
    for (int i = 0; i < int(keys.size()); ++i) {
        layer[i] = keys[size_t(i)].second;
        position[layer[i]] = i;
    }
}

// Good for one run: the passes append to the member lists and expect them empty at the start. It
// holds references to the caller's sizes, shapes, edges and options, which must outlive it.
class Engine {
public:
    Engine(const QList<Size> &sizes, const QStringList &shapes, const QList<Edge> &edges, const Options &options,
           bool across)
        : sizes(sizes), shapes(shapes), edges(edges), options(options), across(across),
          n(int(sizes.size()))
    {
        // Routing asks for a step's insets at both ends of every route; the shape's name is compared once.
        stepInsets.reserve(shapes.size());
        for (const QString &shape : shapes)
            stepInsets.append(shapeInsets(shape, options.unit));
    }

    Layout run();

private:
    // Half sizes are floored, so a step 45 wide has its centre 22 from its start. For an invisible
    // point the centre is the position itself.
    double crossCentre(int node) const { return crossPos[node] + std::floor(nodes[node].cross / 2); }
    double alongCentre(int node) const { return alongPos[node] + std::floor(nodes[node].along / 2); }
    const Insets &insets(int step) const { return stepInsets[step]; }
    // The insets are how far inside the bounding box a connector ends on each side. Near is the
    // side with the smaller coordinate on that axis, far the one with the larger.
    double nearAlong(int step) const { return across ? insets(step).left : insets(step).top; }
    double farAlong(int step) const { return across ? insets(step).right : insets(step).bottom; }
    double nearCross(int step) const { return across ? insets(step).top : insets(step).left; }
    double farCross(int step) const { return across ? insets(step).bottom : insets(step).right; }
    double labelAlong(const QSizeF &label) const { return across ? label.width() : label.height(); }
    double labelCross(const QSizeF &label) const { return across ? label.height() : label.width(); }
    // Adds the margin to the cross axis, so it gives final coordinates only after placeAlong has
    // settled the margin.
    QPointF picture(double along, double cross) const
    {
        return across ? QPointF(along, cross + margin) : QPointF(cross + margin, along);
    }
    // The last node has no neighbour between it and the far side, where the corridors run, so a
    // return route can reach it without a lane.
    bool lastInLayer(int node) const { return position[node] == layers[nodes[node].layer].size() - 1; }

    void buildNodes();
    void reduceCrossings();
    void giveLabelsRoom();
    void placeAcross();
    void placeLayer(const QList<int> &layer, const QList<QList<int>> &neighbours);
    // Expects a directly before b in the same layer. Room of 12 after a and none before b still
    // gives the minimum of 20; room of 30 gives 30.
    double gapBetween(int a, int b) const
    {
        return std::max(20.0, std::max(roomAfter[a], 0.0) + std::max(roomBefore[b], 0.0));
    }
    void makeLanes();
    void packTracks();
    void placeAlong();
    double laneAlong(int lane) const;
    Route forwardRoute(int edge) const;
    Route sideLoop(int edge) const;
    void returnRoutes(QList<Route> &routes);
    double corridorLabelCentre(const ReturnRoute &route, double size) const;
    void placeForwardLabels(QList<Route> &routes) const;

    const QList<Size> &sizes;
    const QStringList &shapes;
    const QList<Edge> &edges;
    const Options &options;
    const bool across;
    const int n;
    QList<Insets> stepInsets;

    // rank gives the layer of each step, and back marks the edges that run against the flow and
    // are routed through corridors or side loops.
    Layering flow;
    int layerCount = 0;
    QList<Node> nodes;
    QList<Segment> segments;
    QList<QList<int>> edgeSegments;
    // Node indexes in order across the flow. position is the inverse, so
    // layers[nodes[i].layer][position[i]] is i; code that reorders a layer must update both.
    QList<QList<int>> layers;
    QList<int> position;
    // Neighbours one layer before and one layer after, built from the segments. Parallel edges
    // between adjacent layers enter a neighbour twice, so it weighs double in barycentres and in
    // the crossing count.
    QList<QList<int>> upper;
    QList<QList<int>> lower;
    // Extra space across the flow that edge labels need before and after a node; gapBetween turns
    // it into distance.
    QList<double> roomBefore;
    QList<double> roomAfter;
    QList<double> crossPos;
    QList<double> alongPos;
    double crossExtent = 0;
    QList<Lane> lanes;
    std::map<int, int> tracks; // gap -> number of tracks
    QList<double> thickness;
    QList<double> gapSize;
    QList<double> layerStart;
    // Space for lanes before the first layer and after the last, zero when no return route needs
    // it.
    double headRoom = 0;
    double tailRoom = 0;
    double totalAlong = 0;
    double margin = 2;
    QList<int> sideLoops;
    QList<ReturnRoute> returns;
    // Cross size of each corridor, the innermost first. returnRoutes fills it, and run adds the
    // sum to the picture's size.
    QList<double> corridorDepth;
};

// Cuts every forward edge into segments between adjacent layers, so the later passes need not
// handle longer connections. An edge from layer 0 to layer 3 gets two invisible points and three
// segments.
void Engine::buildNodes()
{
    // The lists are sized before they are filled: a large diagram has thousands of nodes and
    // segments, and growing every list by appending cost more than the rest of this pass.
    qsizetype segmentCount = 0;
    for (int e = 0; e < edges.size(); ++e) {
        if (!flow.back[e])
            segmentCount += std::max(0, flow.rank[edges[e].to] - flow.rank[edges[e].from]);
    }
    nodes.reserve(n + segmentCount);
    segments.reserve(segmentCount);
    // Steps go in first, in their own order, so that a step's number is also its node index. Edges
    // and routes rely on this when they use from and to directly.
    for (int i = 0; i < n; ++i) {
        Node node;
        node.layer = flow.rank[i];
        node.step = i;
        node.along = across ? sizes[i].width : sizes[i].height;
        node.cross = across ? sizes[i].height : sizes[i].width;
        nodes.append(node);
    }
    edgeSegments.resize(edges.size());
    for (int e = 0; e < edges.size(); ++e) {
        if (flow.back[e])
            continue;
        int previous = edges[e].from;
        const int last = flow.rank[edges[e].to];
        edgeSegments[e].reserve(std::max(0, last - flow.rank[edges[e].from]));
        // When the target is not in a later layer the loop does not run and the edge keeps no
        // segments, which is why the label passes test for an empty list.
        for (int layer = flow.rank[edges[e].from] + 1; layer <= last; ++layer) {
            int next = edges[e].to;
            if (layer < last) {
                Node dummy;
                dummy.layer = layer;
                dummy.edge = e;
                nodes.append(dummy);
                next = int(nodes.size()) - 1;
            }
            edgeSegments[e].append(int(segments.size()));
            segments.append(Segment{previous, next, e, -1});
            previous = next;
        }
    }

    layers.resize(layerCount);
    {
        QList<qsizetype> perLayer(layerCount, 0);
        for (const Node &node : std::as_const(nodes))
            ++perLayer[node.layer];
        for (int l = 0; l < layerCount; ++l)
            layers[l].reserve(perLayer[l]);
    }
    for (int i = 0; i < nodes.size(); ++i)
        layers[nodes[i].layer].append(i);
    // Starting order: an invisible point sorts with the step its edge leaves. Step 3 has the key
    // (3, -1), a point of edge 7 from step 3 has (3, 7), and both come before step 4.
    auto key = [&](int node) {
        const Node &d = nodes[node];
        return std::make_pair(d.step >= 0 ? d.step : edges[d.edge].from, d.edge);
    };
    position.resize(nodes.size());
    for (QList<int> &layer : layers) {
        std::stable_sort(layer.begin(), layer.end(), [&](int a, int b) { return key(a) < key(b); });
        for (int i = 0; i < layer.size(); ++i)
            position[layer[i]] = i;
    }

    upper.resize(nodes.size());
    lower.resize(nodes.size());
    {
        QList<qsizetype> in(nodes.size(), 0);
        QList<qsizetype> out(nodes.size(), 0);
        for (const Segment &segment : std::as_const(segments)) {
            ++in[segment.to];
            ++out[segment.from];
        }
        for (qsizetype i = 0; i < nodes.size(); ++i) {
            upper[i].reserve(in[i]);
            lower[i].reserve(out[i]);
        }
    }
    for (const Segment &segment : segments) {
        upper[segment.to].append(segment.from);
        lower[segment.from].append(segment.to);
    }
}

// Sweeps down and up through the layers for at most four rounds and stops before a round once
// nothing crosses. A sweep can make the count worse, so the best order seen is kept apart from the
// working one.
void Engine::reduceCrossings()
{
    std::vector<std::pair<int, int>> pairs;
    std::vector<int> tree;
    std::vector<std::pair<double, int>> keys;
    // The best order is kept as positions, which give the layers back: a copy of every layer
    // per improvement cost more than the counting.
    QList<int> best = position;
    int bestCount = crossings(layers, position, lower, pairs, tree);
    for (int round = 0; round < 4 && bestCount > 0; ++round) {
        // The downward sweep orders each layer by the one just reordered above it. Layer 0 has
        // nothing above and is left to the upward sweep.
        for (int l = 1; l < layerCount; ++l)
            orderLayer(layers[l], position, upper, keys);
        if (const int count = crossings(layers, position, lower, pairs, tree); count < bestCount) {
            best = position;
            bestCount = count;
        }
        for (int l = layerCount - 2; l >= 0; --l)
            orderLayer(layers[l], position, lower, keys);
        if (const int count = crossings(layers, position, lower, pairs, tree); count < bestCount) {
            best = position;
            bestCount = count;
        }
    }
    // The layers still hold the order of the last sweep, which need not be the best, so they are
    // rebuilt from the saved positions.
    position = best;
    for (QList<int> &layer : layers) {
        // The copy is needed because the loop overwrites the layer's slots while it is still
        // reading the members.
        const QList<int> members = layer;
        for (int node : members)
            layer[position[node]] = node;
    }
}

// Reserves space across the flow for forward labels, on the side placeForwardLabels tries first:
// above the line when the flow runs across, to its right when it runs down. Must run before
// placeAcross, which reads the room through gapBetween.
void Engine::giveLabelsRoom()
{
    roomBefore.fill(0, nodes.size());
    roomAfter.fill(0, nodes.size());
    for (int e = 0; e < edges.size(); ++e) {
        if (flow.back[e] || !edges[e].labelSize || edgeSegments[e].isEmpty())
            continue;
        const Segment &last = segments[edgeSegments[e].last()];
        QList<int> targets{last.to};
        // Where several segments enter the target, the label may sit on the edge's own branch
        // instead, so the node that branch comes from needs room too.
        if (upper[last.to].size() >= 2)
            targets.append(last.from);
        const QSizeF label = *edges[e].labelSize;
        for (int x : targets) {
            // Part of the label is covered by the node's own half. Across, a 40 high node and a 16
            // high label need 16 + 8 - 20 = 4 before it; downwards, a 40 wide node and a 60 wide
            // label need 20 + 60 + 10 - 40 = 50 after it.
            const double c = nodes[x].cross;
            if (across)
                roomBefore[x] = std::max(roomBefore[x], label.height() + 8 - std::floor(c / 2));
            else
                roomAfter[x] = std::max(roomAfter[x], std::floor(c / 2) + label.width() + 10 - c);
        }
    }
}

// Brings nodes as near as possible to the mean centre of their neighbours while keeping order and
// gaps. Subtracting each node's packed offset reduces this to fitting a sequence that must not
// decrease; where it would, nodes are merged into a block that moves as one.
void Engine::placeLayer(const QList<int> &layer, const QList<QList<int>> &neighbours)
{
    struct Block {
        double sum;
        int count;
        double average() const { return sum / count; }
    };
    std::vector<Block> blocks;
    std::vector<double> offsets;
    const QList<double> &placed = crossPos;
    const QList<Node> &all = nodes;
    double offset = 0;
    for (int j = 0; j < layer.size(); ++j) {
        const int node = layer[j];
        if (j > 0)
            offset += all[layer[j - 1]].cross + gapBetween(layer[j - 1], node);
        // A node without neighbours in this direction asks to stay where it is.
        double wanted = placed[node];
        if (!neighbours[node].isEmpty()) {
            double sum = 0;
            for (int v : neighbours[node])
                sum += placed[v] + all[v].cross / 2;
            wanted = sum / double(neighbours[node].size()) - nodes[node].cross / 2;
        }
        offsets.push_back(offset);
        blocks.push_back({wanted - offset, 1});
        // With offsets 0 and 60, wishes of 100 and 110 become 100 and 50; the second is smaller,
        // so they merge at 75 and land on 75 and 135, exactly 60 apart. The loop goes on because a
        // merged block may now fall below the one before it.
        while (blocks.size() >= 2 && blocks.back().average() < blocks[blocks.size() - 2].average()) {
            blocks[blocks.size() - 2].sum += blocks.back().sum;
            blocks[blocks.size() - 2].count += blocks.back().count;
            blocks.pop_back();
        }
    }
    size_t j = 0;
    for (const Block &block : blocks) {
        for (int k = 0; k < block.count; ++k, ++j)
            crossPos[layer[qsizetype(j)]] = block.average() + offsets[j];
    }
}

// Sets crossPos for every node and the total crossExtent. It starts from centred layers and then
// pulls them towards their neighbours.
void Engine::placeAcross()
{
    crossPos.fill(0, nodes.size());
    QList<double> extents;
    double widest = 0;
    for (const QList<int> &layer : layers) {
        double extent = 0;
        for (int j = 0; j < layer.size(); ++j)
            extent += nodes[layer[j]].cross + (j > 0 ? gapBetween(layer[j - 1], layer[j]) : 0);
        extents.append(extent);
        widest = std::max(widest, extent);
    }
    for (int l = 0; l < layers.size(); ++l) {
        // Layers start centred on the widest one: with a widest of 300, a layer of 100 begins at
        // 100. placeLayer reads these positions, so they must be set before the sweeps.
        double at = (widest - extents[l]) / 2;
        for (int j = 0; j < layers[l].size(); ++j) {
            if (j > 0)
                at += gapBetween(layers[l][j - 1], layers[l][j]);
            crossPos[layers[l][j]] = at;
            at += nodes[layers[l][j]].cross;
        }
    }
    // Down, up and down again, so every layer but the first takes its final place from the layer
    // above it.
    for (int l = 1; l < layerCount; ++l)
        placeLayer(layers[l], upper);
    for (int l = layerCount - 2; l >= 0; --l)
        placeLayer(layers[l], lower);
    for (int l = 1; l < layerCount; ++l)
        placeLayer(layers[l], upper);

    // Shifts everything so that the smallest position is zero; the space before it then comes from
    // the margin alone.
    double least = std::numeric_limits<double>::infinity();
    for (double p : crossPos)
        least = std::min(least, p);
    crossExtent = 0;
    for (int i = 0; i < nodes.size(); ++i) {
        crossPos[i] = std::isfinite(least) ? rounded(crossPos[i] - least) : rounded(crossPos[i]);
        // Includes label room after a node, so the corridors, which start at this extent, stay
        // clear of that room.
        crossExtent = std::max(crossExtent, nodes[i].cross + crossPos[i] + std::max(roomAfter[i], 0.0));
    }
}

// Decides which segments need a bend and which share one, then requests lanes for return routes.
// It reads centres across the flow, so placeAcross must have run.
void Engine::makeLanes()
{
    std::map<std::pair<int, int>, int> byKey;
    for (int s = 0; s < segments.size(); ++s) {
        Segment &segment = segments[s];
        const double ca = crossCentre(segment.from);
        const double cb = crossCentre(segment.to);
        // Ends at most 2 apart get no lane; forwardRoute then carries on in a straight line
        // instead of drawing a tiny step.
        if (std::abs(ca - cb) <= 2)
            continue;
        // The first number keeps source nodes, target nodes and segment numbers apart, since the
        // same index can occur in all three.
        std::pair<int, int> key;
        LaneKind kind;
        // Sharing at the source wins when both ends have several segments, so one segment belongs
        // to at most one lane.
        if (lower[segment.from].size() >= 2) {
            key = {0, segment.from};
            kind = LaneKind::sourceBus;
        } else if (upper[segment.to].size() >= 2) {
            key = {1, segment.to};
            kind = LaneKind::targetBus;
        } else {
            key = {2, s};
            kind = LaneKind::single;
        }
        const auto found = byKey.find(key);
        if (found == byKey.end()) {
            Lane lane;
            lane.kind = kind;
            lane.gap = nodes[segment.from].layer;
            lane.lo = std::min(ca, cb);
            lane.hi = std::max(ca, cb);
            byKey.emplace(key, int(lanes.size()));
            segment.lane = int(lanes.size());
            lanes.append(lane);
        } else {
            // The lane grows to span all its segments, because packTracks must keep the whole
            // shared stretch clear of other lanes.
            Lane &lane = lanes[found->second];
            lane.lo = std::min({lane.lo, ca, cb});
            lane.hi = std::max({lane.hi, ca, cb});
            ++lane.count;
            segment.lane = found->second;
        }
    }

    for (int e = 0; e < edges.size(); ++e) {
        if (!flow.back[e])
            continue;
        const int from = edges[e].from;
        const int to = edges[e].to;
        // A loop on the first of several steps is drawn on the near side, where nothing stands in
        // its way. A step alone in its layer is also the last one, so its loop takes the far side
        // like other return routes.
        if (from == to && position[from] == 0 && layers[nodes[from].layer].size() > 1) {
            sideLoops.append(e);
            continue;
        }
        ReturnRoute route;
        route.edge = e;
        // Other nodes stand between this step and the far side, so the route first leaves into the
        // gap after its layer and travels out there. The target end does the same in the gap
        // before its layer, which is -1 for the first layer.
        if (!lastInLayer(from)) {
            route.sourceLane = int(lanes.size());
            // The end of 1e9 stands for running out past all nodes, so no lane starting further
            // out can share this track.
            lanes.append(Lane{LaneKind::ret, 1, flow.rank[from], crossCentre(from), 1e9, 0});
        }
        if (!lastInLayer(to)) {
            route.targetLane = int(lanes.size());
            lanes.append(Lane{LaneKind::ret, 1, flow.rank[to] - 1, crossCentre(to), 1e9, 0});
        }
        returns.append(route);
    }
}

// Gives each lane the first track in its gap that is free, and records how many tracks each gap
// needs. placeAlong sizes the gaps from those numbers.
void Engine::packTracks()
{
    std::map<int, std::vector<int>> byGap;
    for (int i = 0; i < lanes.size(); ++i)
        byGap[lanes[i].gap].push_back(i);
    for (auto &[gap, members] : byGap) {
        std::stable_sort(members.begin(), members.end(), [&](int a, int b) {
            if (lanes[a].lo != lanes[b].lo)
                return lanes[a].lo < lanes[b].lo;
            return lanes[a].hi < lanes[b].hi;
        });
        std::vector<double> trackEnds;
        for (int i : members) {
            size_t t = 0;
            // Lanes come sorted by their start, so comparing with the last end on a track is
            // enough. Lanes 0 to 50, 30 to 80 and 60 to 90 get tracks 0, 1 and 0, since 50 + 10
            // just reaches 60.
            while (t < trackEnds.size() && !(trackEnds[t] + 10 <= lanes[i].lo))
                ++t;
            if (t == trackEnds.size())
                trackEnds.push_back(lanes[i].hi);
            else
                trackEnds[t] = lanes[i].hi;
            lanes[i].track = int(t);
        }
        tracks[gap] = int(trackEnds.size());
    }
}

// Sizes the layers and the gaps between them, places the nodes along the flow and finally fixes
// the margin. Lane and route coordinates may be asked for only after this.
void Engine::placeAlong()
{
    auto tracksIn = [&](int gap) {
        const auto found = tracks.find(gap);
        return found == tracks.end() ? 0 : found->second;
    };
    thickness.fill(0, layerCount);
    for (const Node &node : nodes)
        thickness[node.layer] = std::max(thickness[node.layer], node.along);
    gapSize.fill(0, std::max(layerCount - 1, 0));
    // A gap holding t tracks is split into t + 1 spaces of at least 10: four tracks need 50, while
    // a gap without tracks keeps the minimum of 34 or 30.
    for (int l = 0; l + 1 < layerCount; ++l)
        gapSize[l] = std::max((tracksIn(l) + 1) * 10.0, across ? 34.0 : 30.0);
    for (int e = 0; e < edges.size(); ++e) {
        if (flow.back[e] || !edges[e].labelSize || edgeSegments[e].isEmpty())
            continue;
        const Segment &last = segments[edgeSegments[e].last()];
        const int l = nodes[last.from].layer;
        const int k = tracksIn(l) + 1;
        // The label has just one of the k spaces between tracks, so the whole gap is scaled until
        // one space is wide enough. With two tracks and a label of 50, k is 3 and the gap needs 3
        // * 58 = 174, or 192 with the extra 6 per space.
        double need = k * (labelAlong(*edges[e].labelSize) + 8);
        // placeForwardLabels uses the same test to choose the label's place; the two must agree or
        // the reserved space will not match.
        const bool join = last.lane >= 0 && lanes[last.lane].kind == LaneKind::targetBus && lanes[last.lane].count >= 2;
        if (!join)
            need += k * 6;
        if (l < gapSize.size())
            gapSize[l] = std::max(gapSize[l], need);
    }
    headRoom = tracksIn(-1) > 0 ? (tracksIn(-1) + 1) * 10.0 : 0;
    tailRoom = tracksIn(layerCount - 1) > 0 ? (tracksIn(layerCount - 1) + 1) * 10.0 : 0;
    layerStart.fill(0, layerCount);
    // Two units are kept free before the head room and, in totalAlong, two more after the tail
    // room.
    layerStart[0] = headRoom + 2;
    for (int l = 0; l + 1 < layerCount; ++l)
        layerStart[l + 1] = layerStart[l] + thickness[l] + gapSize[l];
    totalAlong = layerStart[layerCount - 1] + thickness[layerCount - 1] + tailRoom + 2;

    alongPos.fill(0, nodes.size());
    for (int i = 0; i < nodes.size(); ++i) {
        // Steps are centred in the thickness of their layer; invisible points sit at its start.
        const int l = nodes[i].layer;
        alongPos[i] = nodes[i].step < 0 ? layerStart[l] : layerStart[l] + rounded((thickness[l] - nodes[i].along) / 2);
    }

    double outward = 0;
    for (int e : sideLoops) {
        const double label = edges[e].labelSize ? labelCross(*edges[e].labelSize) + 6 : 0;
        // How far a side loop and its label reach beyond the near edge. A step at 0 with a label
        // of 30 needs 36 + 12 = 48, which makes the margin 50; a step further in uses its own
        // position first.
        outward = std::max(outward, label + 12 - crossPos[edges[e].from]);
    }
    margin = 2 + std::max(0.0, outward);
}

// Spreads the tracks of a gap evenly: three tracks in a gap of 40 lie 10, 20 and 30 from its
// start. The lookup throws for a gap without lanes, so the lane must have been through packTracks.
double Engine::laneAlong(int index) const
{
    const Lane &lane = lanes[index];
    const int k = tracks.at(lane.gap);
    if (lane.gap < 0)
        return rounded((lane.track + 1) * headRoom / (k + 1)) + 2;
    const double room = lane.gap < layerCount - 1 ? gapSize[lane.gap] : tailRoom;
    return rounded((lane.track + 1) * room / (k + 1)) + layerStart[lane.gap] + thickness[lane.gap];
}

// Follows an edge from the far face of its source to the near face of its target, keeping the
// current cross position and changing it only where a segment has a lane.
Route Engine::forwardRoute(int e) const
{
    const int from = edges[e].from;
    const int to = edges[e].to;
    double z = crossCentre(from);
    QList<QPointF> points;
    points.reserve(2 + 2 * edgeSegments[e].size());
    points.append(picture(alongPos[from] + nodes[from].along - farAlong(from), z));
    for (int s : edgeSegments[e]) {
        const Segment &segment = segments[s];
        if (segment.lane < 0)
            continue;
        const double along = laneAlong(segment.lane);
        // Two points make the bend: arrive at the lane on the old line, then move along the lane
        // to the next node's centre.
        points.append(picture(along, z));
        z = crossCentre(segment.to);
        points.append(picture(along, z));
    }
    points.append(picture(alongPos[to] + nearAlong(to), z));
    return Route{from, to, simplify(points), std::nullopt, false};
}

// Leaves the step just past its centre and returns just before it, 12 out from its near edge. That
// can be a negative cross position, which the margin has already been widened to absorb.
Route Engine::sideLoop(int e) const
{
    const int step = edges[e].from;
    // Half the loop's width is a quarter of the step, capped at 16: a step 40 long gives 10, one
    // 100 long gives 16.
    const double k = std::min(16.0, rounded(nodes[step].along / 4));
    const double c = alongCentre(step);
    const double p = crossPos[step];
    const double i = nearCross(step);
    Route route{step, step,
                {picture(c + k, p + i), picture(c + k, p - 12), picture(c - k, p - 12), picture(c - k, p + i)},
                std::nullopt, true};
    if (edges[e].labelSize) {
        const QSizeF label = *edges[e].labelSize;
        // The label lies outside the loop with 2 between them. These points do not go through
        // picture(), so the margin is added by hand.
        const QPointF at = across ? QPointF(rounded(c - label.width() / 2), p - 12 + margin - 2 - label.height())
                                  : QPointF(p - 12 + margin - 2 - label.width(), rounded(c - label.height() / 2));
        route.label = QRectF(at, label);
    }
    return route;
}

// Finds a centre for the label on the corridor leg where no other return route runs through it,
// and falls back to the middle of the leg when no such place exists.
double Engine::corridorLabelCentre(const ReturnRoute &route, double size) const
{
    const double c = (route.a + route.b) / 2;
    const double e = size / 2 + 4;
    QList<double> risers;
    for (const ReturnRoute &other : returns) {
        // Routes in corridors nearer the steps turn back before reaching this label, so only those
        // in the same or a deeper corridor can run through it.
        if (other.edge == route.edge || other.corridor < route.corridor)
            continue;
        risers.append(other.a);
        risers.append(other.b);
    }
    auto clear = [&](double at) {
        return std::none_of(risers.begin(), risers.end(), [&](double q) { return std::abs(q - at) < e; });
    };
    if (clear(c))
        return c;
    const double lo = std::min(route.a, route.b);
    const double hi = std::max(route.a, route.b);
    std::optional<double> best;
    // Prefers a place where the label stays within the leg, then the one nearest the middle, then
    // the smaller coordinate, so the outcome does not depend on the order of the risers.
    auto better = [&](double candidate) {
        if (!best)
            return true;
        const bool inside = candidate - size / 2 >= lo && candidate + size / 2 <= hi;
        const bool bestInside = *best - size / 2 >= lo && *best + size / 2 <= hi;
        if (inside != bestInside)
            return inside;
        const double distance = std::abs(candidate - c);
        const double bestDistance = std::abs(*best - c);
        if (distance != bestDistance)
            return distance < bestDistance;
        return candidate < *best;
    };
    // The places tried are those just touching the clearance of a riser. For a leg from 0 to 100,
    // a label of 20 and a riser at 55, the middle is blocked; 41 and 69 are both clear, and 41 is
    // nearer to 50.
    for (double q : risers) {
        for (double candidate : {q - e, q + e}) {
            if (clear(candidate) && better(candidate))
                best = candidate;
        }
    }
    return best.value_or(c);
}

// Assigns corridors to all return routes first and builds the points afterwards. It needs the
// finished lanes and positions, and fills corridorDepth for run.
void Engine::returnRoutes(QList<Route> &routes)
{
    for (ReturnRoute &route : returns) {
        const int from = edges[route.edge].from;
        const int to = edges[route.edge].to;
        // A loop leaves and returns on the same step, so its two ends are moved apart by k to
        // either side of the centre; other routes use the centre itself.
        const double k = from == to ? std::min(16.0, rounded(nodes[from].along / 4)) : 0;
        route.a = route.sourceLane >= 0 ? laneAlong(route.sourceLane) : alongCentre(from) + k;
        route.b = route.targetLane >= 0 ? laneAlong(route.targetLane) : alongCentre(to) - k;
    }
    QList<int> order;
    for (int i = 0; i < returns.size(); ++i)
        order.append(i);
    // Short routes go first and so take the inner corridors, with longer ones outside them. The
    // step and edge numbers settle equal lengths.
    std::stable_sort(order.begin(), order.end(), [&](int x, int y) {
        const ReturnRoute &a = returns[x];
        const ReturnRoute &b = returns[y];
        const auto key = [&](const ReturnRoute &r) {
            return std::make_tuple(std::abs(r.a - r.b), edges[r.edge].from, edges[r.edge].to, r.edge);
        };
        return key(a) < key(b);
    });

    QList<QList<std::pair<double, double>>> corridors;
    for (int i : order) {
        ReturnRoute &route = returns[i];
        const double lo = std::min(route.a, route.b);
        const double hi = std::max(route.a, route.b);
        int chosen = -1;
        for (int c = 0; c < corridors.size() && chosen < 0; ++c) {
            // Routes share a corridor only when more than 10 lies between them: 0 to 40 and 45 to
            // 90 end up in two corridors.
            const bool fits = std::all_of(corridors[c].begin(), corridors[c].end(), [&](const auto &other) {
                return lo > other.second + 10 || hi < other.first - 10;
            });
            if (fits)
                chosen = c;
        }
        if (chosen < 0) {
            chosen = int(corridors.size());
            corridors.append(QList<std::pair<double, double>>());
            corridorDepth.append(12);
        }
        corridors[chosen].append({lo, hi});
        route.corridor = chosen;
        // A corridor grows to hold its widest label across the flow, plus 6; without labels it
        // keeps 12.
        if (const auto &label = edges[route.edge].labelSize)
            corridorDepth[chosen] = std::max(corridorDepth[chosen], labelCross(*label) + 6);
    }

    // A separate pass, because a later route can still deepen a corridor, and placing a label
    // reads the ends and corridors of all return routes.
    for (const ReturnRoute &route : returns) {
        const int from = edges[route.edge].from;
        const int to = edges[route.edge].to;
        double line = crossExtent;
        for (int c = 0; c <= route.corridor; ++c)
            line += corridorDepth[c];
        QList<QPointF> points;
        if (route.sourceLane >= 0) {
            points.append(picture(alongPos[from] + nodes[from].along - farAlong(from), crossCentre(from)));
            points.append(picture(route.a, crossCentre(from)));
        } else {
            points.append(picture(route.a, crossPos[from] + nodes[from].cross - farCross(from)));
        }
        points.append(picture(route.a, line));
        points.append(picture(route.b, line));
        if (route.targetLane >= 0) {
            points.append(picture(route.b, crossCentre(to)));
            points.append(picture(alongPos[to] + nearAlong(to), crossCentre(to)));
        } else {
            points.append(picture(route.b, crossPos[to] + nodes[to].cross - farCross(to)));
        }
        Route &out = routes[route.edge];
        out = Route{from, to, simplify(points), std::nullopt, true};
        if (const auto &label = edges[route.edge].labelSize) {
            const double centre = corridorLabelCentre(route, labelAlong(*label));
            const QPointF at =
                across ? QPointF(rounded(centre - label->width() / 2), line + margin - 2 - label->height())
                       : QPointF(line + margin - 2 - label->width(), rounded(centre - label->height() / 2));
            out.label = QRectF(at, *label);
        }
    }
}

// Puts each forward label on one side of its line or the other. All routes, return routes
// included, must exist by now, because the label space indexes them once at the start.
void Engine::placeForwardLabels(QList<Route> &routes) const
{
    QList<QRectF> boxes;
    for (int i = 0; i < n; ++i)
        boxes.append(QRectF(picture(alongPos[i], crossPos[i]), QSizeF(sizes[i].width, sizes[i].height)));
    // Placing a label moves no route, so one index of the segments serves every label.
    const LabelSpace space(boxes, routes);
    for (int e = 0; e < edges.size(); ++e) {
        if (flow.back[e] || !edges[e].labelSize || edgeSegments[e].isEmpty())
            continue;
        const QSizeF label = *edges[e].labelSize;
        const QList<QPointF> &points = routes[e].points;
        const Segment &last = segments[edgeSegments[e].last()];
        const bool join = last.lane >= 0 && lanes[last.lane].kind == LaneKind::targetBus && lanes[last.lane].count >= 2;
        QPointF first;
        QPointF second;
        // The third point from the end is where the edge's own branch meets the shared lane. The
        // label goes on that branch, near the start of the gap, as the stretch beyond the lane
        // belongs to several edges.
        if (join && points.size() >= 3) {
            const QPointF p = points[points.size() - 3];
            const int l = nodes[last.from].layer;
            const double edge = layerStart[l] + thickness[l] + 4;
            if (across) {
                first = QPointF(edge, p.y() - 2 - label.height());
                second = QPointF(edge, p.y() + 2);
            } else {
                first = QPointF(p.x() + 4, edge);
                second = QPointF(p.x() - 4 - label.width(), edge);
            }
        } else {
            // Otherwise the label sits beside the last leg and stops 10 short of the connector's
            // end.
            const QPointF end = points.last();
            if (across) {
                first = QPointF(end.x() - 10 - label.width(), end.y() - 2 - label.height());
                second = QPointF(end.x() - 10 - label.width(), end.y() + 2);
            } else {
                first = QPointF(end.x() + 4, end.y() - 10 - label.height());
                second = QPointF(end.x() - 4 - label.width(), end.y() - 10 - label.height());
            }
        }
        const QRectF a(first, label);
        const QRectF b(second, label);
        // The second place is taken only when the first is blocked and the second is free; when
        // both are blocked the label stays in the first.
        routes[e].label = space.fits(a, e) || !space.fits(b, e) ? a : b;
    }
}

// Runs the passes in order and gathers their results. Each pass reads what earlier ones stored, so
// the calls cannot be reordered freely.
Layout Engine::run()
{
    Layout layout;
    layout.direction = across ? Direction::right : Direction::down;
    layout.layered = true;
    // The passes below index the first and last layer, so an empty diagram returns early, with
    // just the border of 2 on each side.
    if (n == 0) {
        layout.width = 4;
        layout.height = 4;
        return withMargins(layout);
    }
    flow = layering(n, edges);
    for (int rank : flow.rank)
        layerCount = std::max(layerCount, rank + 1);

    buildNodes();
    reduceCrossings();
    giveLabelsRoom();
    placeAcross();
    makeLanes();
    packTracks();
    placeAlong();

    for (int i = 0; i < n; ++i)
        layout.boxes.append(QRectF(picture(alongPos[i], crossPos[i]), QSizeF(sizes[i].width, sizes[i].height)));
    QList<Route> routes(edges.size());
    for (int e = 0; e < edges.size(); ++e) {
        if (!flow.back[e])
            routes[e] = forwardRoute(e);
    }
    for (int e : sideLoops)
        routes[e] = sideLoop(e);
    returnRoutes(routes);
    placeForwardLabels(routes);
    layout.routes = routes;

    double depths = 0;
    for (double depth : corridorDepth)
        depths += depth;
    // Read after returnRoutes, which sets the corridor depths; taken earlier, the sum would leave
    // out the corridors.
    const double crossLength = std::ceil(margin + crossExtent + depths + 2);
    layout.width = across ? std::ceil(totalAlong) : crossLength;
    layout.height = across ? crossLength : std::ceil(totalAlong);
    return withMargins(layout);
}

// The first interval may be given in either order, the second must be ascending. Touching does not
// count, so 0 to 10 and 10 to 20 do not overlap, while a single point strictly inside does.
bool overlapsOpen(double a0, double a1, double b0, double b1)
{
    return std::min(a0, a1) < b1 && std::max(a0, a1) > b0;
}

bool boxHit(const QRectF &box, const QRectF &rect)
{
    return overlapsOpen(box.left(), box.right(), rect.left(), rect.right()) &&
           overlapsOpen(box.top(), box.bottom(), rect.top(), rect.bottom());
}

// A segment whose ends differ in y counts as vertical at the x of its first end.
bool segmentHit(const QPointF &a, const QPointF &b, const QRectF &rect)
{
    if (a.y() != b.y())
        return a.x() > rect.left() && a.x() < rect.right() && overlapsOpen(a.y(), b.y(), rect.top(), rect.bottom());
    return a.y() > rect.top() && a.y() < rect.bottom() && overlapsOpen(a.x(), b.x(), rect.left(), rect.right());
}

} // namespace

// The least width a left-to-right layout takes before margins, found from the layers alone without
// placing anything. Tracks and labels can only widen the gaps beyond the 34 assumed here.
double acrossWidthFloor(const QList<Size> &sizes, const QList<Edge> &edges)
{
    if (sizes.isEmpty())
        return 4;
    const Layering flow = layering(int(sizes.size()), edges);
    QHash<int, double> thickness;
    for (int i = 0; i < sizes.size(); ++i)
        thickness[flow.rank[i]] = std::max(thickness.value(flow.rank[i]), sizes[i].width);
    // Widest steps of 100 and 80 in two layers give 4 + 34 + 180 = 218.
    double floor = 4 + 34.0 * double(thickness.size() - 1);
    for (double t : std::as_const(thickness))
        floor += t;
    return std::ceil(floor);
}

// Checks one rectangle by going through all boxes and segments. The segments of the given route
// are skipped, since a label may touch its own line. LabelSpace::fits applies the same rules and
// pays off when many labels are checked against the same routes.
bool labelFits(const QRectF &rect, int route, const QList<QRectF> &boxes, const QList<Route> &routes)
{
    for (const QRectF &box : boxes) {
        if (boxHit(box, rect))
            return false;
    }
    for (int r = 0; r < routes.size(); ++r) {
        if (r == route)
            continue;
        const QList<QPointF> &points = routes[r].points;
        for (int p = 1; p < points.size(); ++p) {
            if (segmentHit(points[p - 1], points[p], rect))
                return false;
        }
    }
    return true;
}

// One pair of buffers per thread, lent to a LabelSpace and handed back by its destructor, so that
// repeated layouts reuse the memory.
std::pair<std::vector<LabelSpace::Segment>, std::vector<LabelSpace::Segment>> &LabelSpace::spare()
{
    thread_local std::pair<std::vector<Segment>, std::vector<Segment>> buffers;
    return buffers;
}

LabelSpace::LabelSpace(const QList<QRectF> &boxes, const QList<Route> &routes) : boxes(boxes)
{
    // A segment whose ends differ in y is treated as vertical at the x of its first end; every
    // other one as horizontal. Each kind is sorted by the coordinate a rectangle must hold
    // strictly inside, so a query looks only at the segments in its band. (A grid of cells was
    // tried first: the long corridor legs of a large diagram filled hundreds of cells each.)
    horizontals.swap(spare().first);
    verticals.swap(spare().second);
    horizontals.clear();
    verticals.clear();
    size_t vertical = 0;
    size_t horizontal = 0;
    for (const Route &route : routes) {
        const QList<QPointF> &points = route.points;
        for (int p = 1; p < points.size(); ++p)
            ++(points[p - 1].y() != points[p].y() ? vertical : horizontal);
    }
    horizontals.reserve(horizontal);
    verticals.reserve(vertical);
    for (int r = 0; r < routes.size(); ++r) {
        const QList<QPointF> &points = routes[r].points;
        for (int p = 1; p < points.size(); ++p) {
            const QPointF &a = points[p - 1];
            const QPointF &b = points[p];
            // The first value is the coordinate that stays fixed, the next two are the ends on the
            // other axis. The ends may be in either order, which overlapsOpen accepts.
            if (a.y() != b.y())
                verticals.push_back({a.x(), a.y(), b.y(), r});
            else
                horizontals.push_back({a.y(), a.x(), b.x(), r});
        }
    }
    // The order among segments at one coordinate does not matter: any one of them refuses.
    const auto byAt = [](const Segment &x, const Segment &y) { return x.at < y.at; };
    std::sort(horizontals.begin(), horizontals.end(), byAt);
    std::sort(verticals.begin(), verticals.end(), byAt);
}

LabelSpace::~LabelSpace()
{
    auto &[h, v] = spare();
    // Hands a buffer back only if it is larger than the spare one, so a small diagram does not
    // push out the memory of a large one.
    if (horizontals.capacity() > h.capacity())
        h.swap(horizontals);
    if (verticals.capacity() > v.capacity())
        v.swap(verticals);
}

// Expects the band sorted by its fixed coordinate and tells whether a segment of another route
// passes through the rectangle's interior.
bool LabelSpace::crosses(const std::vector<Segment> &band, double low, double high, double from, double to,
                         int route)
{
    // Starts at the first segment strictly beyond low and stops at high, so segments on the
    // rectangle's border do not count. With segments at 10, 20 and 30 and a range of 10 to 30,
    // only the one at 20 is looked at.
    auto it = std::upper_bound(band.begin(), band.end(), low,
                               [](double value, const Segment &segment) { return value < segment.at; });
    for (; it != band.end() && it->at < high; ++it) {
        if (it->route != route && overlapsOpen(it->from, it->to, from, to))
            return true;
    }
    return false;
}

// Vertical segments are searched by x and checked against the y range; for horizontal ones the
// axes change places.
bool LabelSpace::fits(const QRectF &rect, int route) const
{
    for (const QRectF &box : boxes) {
        if (boxHit(box, rect))
            return false;
    }
    return !crosses(verticals, rect.left(), rect.right(), rect.top(), rect.bottom(), route) &&
           !crosses(horizontals, rect.top(), rect.bottom(), rect.left(), rect.right(), route);
}

// The engine is a temporary that ends with this statement, so its references to the arguments stay
// valid throughout the run.
Layout layered(const QList<Size> &sizes, const QStringList &shapes, const QList<Edge> &edges,
               const Options &options, bool across)
{
    return Engine(sizes, shapes, edges, options, across).run();
}

} // namespace velm::process::layout::engines
