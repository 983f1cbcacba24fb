#!/usr/bin/env python3
"""Writes the seeds of fuzz_htmlimport: one file per sample, named by the SHA-1 of its bytes
as libFuzzer names what it keeps. The first byte picks the image resolver's answer."""
import hashlib
import os

SEEDS = [
    # Tables: spans, headers, alignment, formulas, rich cells, stray text, caption.
    b'\x00<table><caption>C</caption>x<tr><th colspan="2 ">H</th><th rowspan="+3">R</th></tr>'
    b'<tr><td align="right">1</td><td data-formula="=A2*2">2</td></tr>'
    b'<tr><td data-sheets-formula="=R[-1]C+1">3</td><td colspan="x"><ul><li>a<li>b</ul></td></tr></table>',
    b'\x01<table><td>no row<td colspan="5000">wide<tr><td colspan="60">a<td colspan="50">b'
    b'<td><pre class="language-js">code\n</pre><h1>h</h1><blockquote>q</blockquote><img src="i.png"></table>',
    # Nested and unclosed tables.
    b'\x02<table><tr><td>a<table><tr><td>b<table><td>c</table></td></tr></table>d<tr><td>e',
    b'\x00<table><table><tr><td>x</td></tr></table><tr><td><table></td></tr><hr></table>after',
    # Process diagrams.
    b'\x00<ol data-type="process-diagram" data-direction="down">intro<li data-id="a" data-shape="decision" '
    b'data-color="blue" data-filled="true" data-links=\'[{"to":"b","label":"yes\\u0001"},{"to":"a"},1]\'>'
    b'A<br>B<span data-type="process-flow">flow</span></li><li data-id="b" data-shape="end" '
    b'data-links="[]" data-note="velmora://note/018f0000-0000-7000-8000-000000000001">End</li>'
    b'<li data-color="red"></li><li data-links="x">'
    b'<ol data-type="process-diagram"><li>inner</li></ol></li></ol>',
    b'\x03<table><tr><td><ol data-type="process-diagram"><li>in a table</li></ol></td></tr></table>'
    b'<ol data-type="process-diagram"><li data-id="a" data-links="' + b'[' * 200 + b']' * 200 + b'">',
    # ENEX content.
    b'\x00<en-note><div>a<en-media hash="i1" type="image/png"/>b<en-media hash="p1"/>'
    b'<en-media hash="zz"/></div><ul><li><en-todo checked="TRUE"/>done</li><li>x<en-todo/>y</li></ul>'
    b'<div><en-todo/>a <en-todo checked="true"/>b</div><en-crypt hint="h">U2FsdGVk</en-crypt>'
    b'<en-crypt hint="">x</en-crypt><div style="--en-codeblock:true"><div>int a;</div><div>b&nbsp;<br/>c'
    b'</div></div><div style="-en-codeblock: true"><p>q</p></div>'
    b'<div style="--en-task-group:true;--en-id:g1"></div></en-note>',
    b'\x01<en-note><table><tr><td><en-todo/>t<en-media hash="i2"/><en-crypt>c</en-crypt>'
    b'<div style="--en-task-group:true;--en-id:g2"/></td></tr></table><en-todo/></en-note>',
]

here = os.path.dirname(os.path.abspath(__file__))
for seed in SEEDS:
    with open(os.path.join(here, hashlib.sha1(seed).hexdigest()), 'wb') as out:
        out.write(seed)
