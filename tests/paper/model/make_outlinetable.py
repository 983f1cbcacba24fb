#!/usr/bin/env python3
"""Writes outlinetable.h: a few strokes and the outline polygons of their brushes.

An independent reading of the outline rules in plain Python floats (IEEE doubles, like the
program's), so the table checks the C++ outline number for number. Run it again only when the
outline rules change: python3 make_outlinetable.py > outlinetable.h
"""
import json
import math

BRUSHES = {
    'fountain': (1.0, 1.1, 0.35, 1.5, 0.0, None, 0, 0),
    'ballpoint': (1.0, 0.2, 0.0, 1.5, 0.0, None, 0, 0),
    'pencil': (0.9, 0.3, 0.0, 1.5, 1.2, 0.45, 0, 0),
    'marker': (1.0, 0.0, 0.0, 1.5, 0.0, None, 0, 0),
    'highlighter': (0.35, 0.0, 0.0, 1.5, 0.0, None, 1, 1),
}
S1, S2, S3 = 0.3826834323650898, 0.7071067811865476, 0.9238795325112867
COS = [1, S3, S2, S1, 0, -S1, -S2, -S3, -1, -S3, -S2, -S1, 0, S1, S2, S3]
SIN = [0, S1, S2, S3, 1, S3, S2, S1, 0, -S1, -S2, -S3, -1, -S3, -S2, -S1]


def q(v):
    return math.floor(v * 100 + 0.5) / 100


def dot(cx, cy, r):
    out = []
    for k in range(16):
        out += [q(cx + r * COS[k]), q(cy + r * SIN[k])]
    return out


def run_outline(P, w, r0, r1, flat_start, flat_end):
    if r0 == r1:
        return dot(P[r0][0], P[r0][1], w[r0])
    ux, uy = 1.0, 0.0
    for i in range(r0, r1):
        dx, dy = P[i + 1][0] - P[i][0], P[i + 1][1] - P[i][1]
        ln = math.sqrt(dx * dx + dy * dy)
        if ln > 1e-9:
            ux, uy = dx / ln, dy / ln
            break
    U = {}
    for i in range(r0, r1 + 1):
        a, b = P[min(i + 1, r1)], P[max(i - 1, r0)]
        dx, dy = a[0] - b[0], a[1] - b[1]
        ln = math.sqrt(dx * dx + dy * dy)
        if ln > 1e-9:
            ux, uy = dx / ln, dy / ln
        U[i] = (ux, uy)
    out = []
    for i in range(r0, r1 + 1):
        u = U[i]
        out += [q(P[i][0] + w[i] * -u[1]), q(P[i][1] + w[i] * u[0])]
    if not flat_end:
        u = U[r1]
        for k in range(1, 8):
            out += [q(P[r1][0] + w[r1] * (COS[k] * -u[1] + SIN[k] * u[0])),
                    q(P[r1][1] + w[r1] * (COS[k] * u[0] + SIN[k] * u[1]))]
    for i in range(r1, r0 - 1, -1):
        u = U[i]
        out += [q(P[i][0] - w[i] * -u[1]), q(P[i][1] - w[i] * u[0])]
    if not flat_start:
        u = U[r0]
        for k in range(1, 8):
            out += [q(P[r0][0] - w[r0] * (COS[k] * -u[1] + SIN[k] * u[0])),
                    q(P[r0][1] - w[r0] * (COS[k] * u[0] + SIN[k] * u[1]))]
    return out


def views(layout, channels):
    v = {}
    if len(channels) < 2:
        return v
    v['x'], v['y'] = channels[0], channels[1]
    nxt = 2
    if 't' in layout and len(channels) >= 3:
        v['t'] = channels[2]
        nxt = 3
    if 'p' in layout and nxt < len(channels):
        v['p'] = channels[nxt]
        nxt += 1
    if 'a' in layout and nxt + 1 < len(channels):
        v['a1'], v['a2'] = channels[nxt], channels[nxt + 1]
    return v


def pyramid(p0, p1, p2, p3, t1, t2, t3, tau):
    t0 = 0.0
    a1 = ((t1 - tau) * p0 + (tau - t0) * p1) / (t1 - t0)
    a2 = ((t2 - tau) * p1 + (tau - t1) * p2) / (t2 - t1)
    a3 = ((t3 - tau) * p2 + (tau - t2) * p3) / (t3 - t2)
    b1 = ((t2 - tau) * a1 + (tau - t0) * a2) / (t2 - t0)
    b2 = ((t3 - tau) * a2 + (tau - t1) * a3) / (t3 - t1)
    return ((t2 - tau) * b1 + (tau - t1) * b2) / (t2 - t1)


def outline(layout, channels, brush, width, opacity):
    op, pw, st, ss, tw, po, flat, blend = BRUSHES.get(brush, BRUSHES['ballpoint'])
    v = views(layout, channels)
    n = len(v['x']) if 'x' in v else 0
    base = opacity if opacity is not None else op
    if po is not None and 'p' in v and n > 0:
        res_op = q(base * (sum(v['p']) / n / 255 * (1 - po) + po))
    else:
        res_op = q(base)
    result = {'opacity': res_op, 'blend': blend, 'polygons': []}
    if n == 0:
        return result
    kept = [0]
    for i in range(1, n):
        if v['x'][i] != v['x'][kept[-1]] or v['y'][i] != v['y'][kept[-1]]:
            kept.append(i)
    k = len(kept)
    X = [v['x'][i] / 20 for i in kept]
    Y = [v['y'][i] / 20 for i in kept]
    W = []
    for j in range(k):
        f = 1.0
        if 'p' in v:
            f = (v['p'][kept[j]] / 255 - 0.5) * pw + 1
        if 't' in v and st > 0 and k > 1:
            j0, j1 = max(j - 1, 0), min(j + 1, k - 1)
            dx, dy = X[j1] - X[j0], Y[j1] - Y[j0]
            dist = math.sqrt(dx * dx + dy * dy)
            dt = max(float(v['t'][kept[j1]]) - float(v['t'][kept[j0]]), 1.0)
            speed = dist / dt / ss
            f = f * (1 - min(speed, 1.0) * st)
        if 'a1' in v and tw > 0:
            f = f * ((1 - v['a1'][kept[j]] / 255) * tw + 1)
        W.append(f * width * 0.5)
    H = []
    for j in range(k):
        h = (2 * W[j] + W[j - 1] + W[j + 1]) / 4 if (k > 2 and 0 < j < k - 1) else W[j]
        H.append(max(h, 0.05))
    if k == 1:
        result['polygons'] = [dot(X[0], Y[0], H[0])]
        return result
    P, w = [], []
    for s in range(k - 1):
        x1, y1, x2, y2 = X[s], Y[s], X[s + 1], Y[s + 1]
        x0, y0 = (X[s - 1], Y[s - 1]) if s > 0 else (2 * x1 - x2, 2 * y1 - y2)
        x3, y3 = (X[s + 2], Y[s + 2]) if s + 2 < k else (2 * x2 - x1, 2 * y2 - y1)
        d = math.sqrt((x2 - x1) ** 2 + (y2 - y1) ** 2)
        steps = int(min(8.0, math.floor(d / 3) + 1))
        P.append((x1, y1))
        w.append(H[s])
        if steps <= 1:
            continue
        t1 = math.sqrt(math.sqrt((x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0)))
        t2 = t1 + math.sqrt(d)
        t3 = t2 + math.sqrt(math.sqrt((x3 - x2) * (x3 - x2) + (y3 - y2) * (y3 - y2)))
        spline = 0 < t1 < t2 < t3
        for l in range(1, steps):
            u = l / steps
            hw = H[s] + u * (H[s + 1] - H[s])
            if spline:
                tau = t1 + u * (t2 - t1)
                P.append((pyramid(x0, x1, x2, x3, t1, t2, t3, tau), pyramid(y0, y1, y2, y3, t1, t2, t3, tau)))
            else:
                P.append((x1 + u * (x2 - x1), y1 + u * (y2 - y1)))
            w.append(hw)
    P.append((X[k - 1], Y[k - 1]))
    w.append(H[k - 1])
    N = len(P)
    cuts = [0]
    if N > 2:
        for i in range(1, N - 1):
            d = (P[i][0] - P[i - 1][0]) * (P[i + 1][0] - P[i][0]) + (P[i][1] - P[i - 1][1]) * (P[i + 1][1] - P[i][1])
            if d < 0:
                cuts.append(i)
    cuts.append(N - 1)
    for r in range(len(cuts) - 1):
        first, last = r == 0, r == len(cuts) - 2
        result['polygons'].append(run_outline(P, w, cuts[r], cuts[r + 1], first and flat == 1, last and flat == 1))
    return result


def walk(n, layout, seed):
    """A pen-like path from a small linear congruential generator, the same everywhere."""
    state = seed
    def rnd(m):
        nonlocal state
        state = (state * 1103515245 + 12345) % 2147483648
        return state % m
    x, y, t = 2000, 3000, 0
    chans = [[], []]
    extra = {'t': [], 'p': [], 'a1': [], 'a2': []}
    for _ in range(n):
        x += rnd(121) - 40
        y += rnd(81) - 40
        t += 4 + rnd(20)
        chans[0].append(x)
        chans[1].append(y)
        extra['t'].append(t)
        extra['p'].append(rnd(256))
        extra['a1'].append(rnd(256))
        extra['a2'].append(rnd(360))
    if 't' in layout:
        chans.append(extra['t'])
    if 'p' in layout:
        chans.append(extra['p'])
    if 'a' in layout:
        chans += [extra['a1'], extra['a2']]
    return chans


def main():
    cases = []
    seed = 7
    for brush in ['fountain', 'ballpoint', 'pencil', 'marker', 'highlighter']:
        for layout in ['', 't', 'tp', 'tpa', 'pa']:
            seed += 1
            chans = walk(12, layout, seed)
            cases.append({'brush': brush, 'layout': layout, 'width': 2.5, 'opacity': None, 'channels': chans})
    # A zig-zag that doubles back, a dot and a stroke with its own opacity.
    zig = [[0, 400, 0, 400, 0, 400], [0, 0, 0, 0, 0, 0], [0, 10, 20, 30, 40, 50]]
    zig[1] = [0, 20, 40, 60, 80, 100]
    cases.append({'brush': 'highlighter', 'layout': 't', 'width': 12.0, 'opacity': None, 'channels': zig})
    cases.append({'brush': 'marker', 'layout': 'p', 'width': 3.0, 'opacity': 0.5, 'channels': [[100, 100], [60, 60], [200, 10]]})
    cases.append({'brush': 'unknown', 'layout': 'tp', 'width': 1.7, 'opacity': 0.333, 'channels': walk(5, 'tp', 99)})
    for case in cases:
        case['outline'] = outline(case['layout'], case['channels'], case['brush'], case['width'], case['opacity'])
    text = json.dumps(cases, separators=(',', ':'))
    print('#pragma once')
    print('// Made by make_outlinetable.py; do not edit.')
    print('inline constexpr const char *kOutlineTable =')
    for i in range(0, len(text), 100):
        print('    R"(' + text[i:i + 100] + ')"')
    print('    ;')


main()
