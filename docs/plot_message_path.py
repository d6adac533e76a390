#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Draws docs/message-path.svg from the columns `varno_ratios --sizes` prints:

    build/bench/bench/varno_ratios --sizes > sizes.txt
    python3 docs/plot_message_path.py sizes.txt > docs/message-path.svg
"""
import sys

rows = [tuple(float(v) for v in line.split()) for line in open(sys.argv[1]) if line.strip() and not line.startswith("#")]
width, height, left, bottom, top, right = 640, 400, 70, 50, 30, 30
max_x = max(r[0] for r in rows)
max_y = max(max(r[1], r[2]) for r in rows) * 1.1


def x(v):
    return left + (width - left - right) * v / max_x


def y(v):
    return height - bottom - (height - bottom - top) * v / max_y


out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" font-family="sans-serif" font-size="12">',
       f'<rect width="{width}" height="{height}" fill="white"/>',
       f'<text x="{left}" y="18" font-size="14">UDP loopback ping-pong: header + ARRAY8, time per message</text>',
       f'<line x1="{left}" y1="{y(0)}" x2="{x(max_x)}" y2="{y(0)}" stroke="black"/>',
       f'<line x1="{left}" y1="{y(0)}" x2="{left}" y2="{y(max_y)}" stroke="black"/>']
step_y = 2000
for t in range(0, int(max_y) + 1, step_y):
    out.append(f'<line x1="{left - 4}" y1="{y(t):.1f}" x2="{x(max_x)}" y2="{y(t):.1f}" stroke="#ddd"/>')
    out.append(f'<text x="{left - 8}" y="{y(t) + 4:.1f}" text-anchor="end">{t / 1000:g} µs</text>')
for v in range(0, int(max_x) + 1, 2048):
    out.append(f'<text x="{x(v):.1f}" y="{y(0) + 18:.1f}" text-anchor="middle">{v}</text>')
out.append(f'<text x="{(left + x(max_x)) / 2:.1f}" y="{height - 12}" text-anchor="middle">message bytes</text>')
for column, colour, name in ((1, "#c0392b", "Varno-6: write, VarnoFlush, VarnoFill, read"),
                             (2, "#2c3e50", "raw sendto + recvfrom")):
    points = " ".join(f"{x(r[0]):.1f},{y(r[column]):.1f}" for r in rows)
    out.append(f'<polyline points="{points}" fill="none" stroke="{colour}" stroke-width="2"/>')
    for r in rows:
        out.append(f'<circle cx="{x(r[0]):.1f}" cy="{y(r[column]):.1f}" r="3" fill="{colour}"/>')
    legend_y = y(max_y * 0.3) + 20 * column
    out.append(f'<line x1="{left + 20}" y1="{legend_y:.1f}" x2="{left + 44}" y2="{legend_y:.1f}" stroke="{colour}" stroke-width="2"/>')
    out.append(f'<text x="{left + 50}" y="{legend_y + 4:.1f}">{name}</text>')
out.append("</svg>")
print("\n".join(out))
