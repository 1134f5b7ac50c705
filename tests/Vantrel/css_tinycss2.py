"""Compares the engine's CSS tokenizer and parser with python3-tinycss2.

Input: a JSON-lines file, one line per CSS file: {"path": ..., "ours": {"cv":
[...], "rules": [...]}} in the form of tests/Vantrel/CssDump.cpp. The script
parses each file with tinycss2 (parse_component_value_list,
parse_stylesheet, parse_declaration_list), maps tinycss2's nodes into the
same form and compares. The engine's departures are mapped by rule:
- brackets, comma, colon and semicolon are delimiters: an unmatched ')', ']'
  or '}' (tinycss2: a parse error of that kind) is a delimiter;
- the end of input inside a string or URL is no error: tinycss2's
  eof-in-string and eof-in-url errors are dropped;
- numbers are single precision, capped at 1e30 and zero below 1e-60, from at
  most 18 significant digits: tinycss2's values go through the same caps and
  are compared with a relative tolerance of 1e-6;
- a percentage never carries the integer flag;
- there is no unicode-range token: a list in which tinycss2 made one is
  skipped (counted as masked);
- the match operators '~=' '|=' '^=' '$=' '*=' and the column '||' are two
  delimiters each (tinycss2 makes one literal of each);
- a value that still ends in '!' important after tinycss2 took one pair off
  (tinycss2 1.2.1 then drops the flag and keeps both): the syntax's rule is
  applied once more, so the last pair sets the flag;
- declaration values are trimmed of white space at both ends;
- style blocks that hold nested rules beginning with '&' (which tinycss2
  1.2.1 does not know) are not compared declaration by declaration; the
  Chromium test covers nesting.
Prints one line per mismatch and "#end compared=N masked=M" at the end.
"""
import json
import math
import struct
import sys

import tinycss2


class Masked(Exception):
    pass


def f32(v):
    v = float(v)
    if math.isnan(v):
        return 0.0
    if abs(v) > 1e30:
        v = math.copysign(1e30, v)
    if abs(v) < 1e-60:
        return 0.0
    return struct.unpack('f', struct.pack('f', v))[0]


BLOCKS = {'() block': '()', '[] block': '[]', '{} block': '{}'}


def conv_list(nodes):
    out = []
    for n in nodes:
        c = conv(n)
        if c is None:
            continue
        if isinstance(c[0], list):
            out.extend(c)
        else:
            out.append(c)
    return out


def conv(n):
    t = n.type
    if t == 'whitespace':
        return ['ws']
    if t == 'comment':
        return None
    if t == 'literal':
        if n.value == '<!--':
            return ['cdo']
        if n.value == '-->':
            return ['cdc']
        # tinycss2 makes one literal of the two-character match operators.
        return [['delim', ch] for ch in n.value] if len(n.value) == 2 else ['delim', n.value]
    if t == 'ident':
        return ['ident', n.value]
    if t == 'at-keyword':
        return ['at', n.value]
    if t == 'hash':
        return ['hash', n.value, n.is_identifier]
    if t == 'string':
        return ['str', n.value]
    if t == 'url':
        return ['url', n.value]
    if t == 'number':
        return ['num', f32(n.value), not n.is_integer]
    if t == 'percentage':
        return ['pct', f32(n.value)]
    if t == 'dimension':
        return ['dim', f32(n.value), not n.is_integer, n.unit]
    if t in BLOCKS:
        return [BLOCKS[t], conv_list(n.content)]
    if t == 'function':
        return ['func', n.name, conv_list(n.arguments)]
    if t == 'unicode-range':
        raise Masked('unicode-range token')
    if t == 'error':
        if n.kind == 'bad-string':
            return ['badstr']
        if n.kind == 'bad-url':
            return ['badurl']
        if n.kind in (')', ']', '}'):
            return ['delim', n.kind]
        if n.kind in ('eof-in-string', 'eof-in-url'):
            return None
    raise AssertionError('unmapped tinycss2 node %r' % (n,))


def same(a, b):
    if isinstance(a, float) or isinstance(b, float):
        if isinstance(a, bool) or isinstance(b, bool):
            return a == b
        return math.isclose(float(a), float(b), rel_tol=1e-6, abs_tol=0.0)
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return a == b


def first_difference(a, b, where=''):
    if isinstance(a, list) and isinstance(b, list):
        for i, (x, y) in enumerate(zip(a, b)):
            if not same(x, y):
                return first_difference(x, y, '%s/%d' % (where, i))
        if len(a) != len(b):
            return '%s: length %d / %d' % (where, len(a), len(b))
    return '%s: %s / %s' % (where, json.dumps(a)[:120], json.dumps(b)[:120])


def trim_ws(lst):
    while lst and lst[0] == ['ws']:
        lst = lst[1:]
    while lst and lst[-1] == ['ws']:
        lst = lst[:-1]
    return lst


def fix_important(value, important):
    if important or len(value) < 2 or value[-1][0] != 'ident' or value[-1][1].lower() != 'important':
        return [value, important]
    j = len(value) - 2
    while j >= 0 and value[j] == ['ws']:
        j -= 1
    if j >= 0 and value[j] == ['delim', '!']:
        return [trim_ws(value[:j]), True]
    return [value, important]


def theirs_rules(css):
    rules = []
    for r in tinycss2.parse_stylesheet(css, skip_comments=True, skip_whitespace=True):
        if r.type == 'error':
            continue
        item = {
            'at': r.at_keyword if r.type == 'at-rule' else None,
            'prelude': conv_list(r.prelude),
            'block': conv_list(r.content) if r.content is not None else None,
        }
        if r.type == 'qualified-rule':
            decls, nested = [], []
            for d in tinycss2.parse_declaration_list(r.content, skip_comments=True, skip_whitespace=True):
                if d.type == 'declaration':
                    name = d.name if d.name.startswith('--') else d.lower_name
                    decls.append([name] + fix_important(trim_ws(conv_list(d.value)), d.important))
                elif d.type == 'at-rule':
                    nested.append(d.at_keyword)
            item['decls'] = decls
            item['nested'] = nested
        rules.append(item)
    return rules


def main():
    compared = masked = 0
    failures = []
    with open(sys.argv[1], encoding='utf-8') as f:
        lines = [json.loads(line) for line in f if line.strip()]
    for entry in lines:
        path, ours = entry['path'], entry['ours']
        with open(path, 'rb') as g:
            css = g.read().decode('utf-8', errors='replace')
        try:
            cv = conv_list(tinycss2.parse_component_value_list(css, skip_comments=True))
            if not same(ours['cv'], cv):
                failures.append('%s: component values differ at %s' % (path, first_difference(ours['cv'], cv)))
            compared += 1
        except Masked:
            masked += 1
        try:
            theirs = theirs_rules(css)
        except Masked:
            masked += 1
            continue
        if len(theirs) != len(ours['rules']):
            failures.append('%s: %d rules here, %d in tinycss2' % (path, len(ours['rules']), len(theirs)))
            continue
        for i, (o, t) in enumerate(zip(ours['rules'], theirs)):
            where = '%s: rule %d' % (path, i)
            for key in ('at', 'prelude', 'block'):
                if not same(o[key], t[key]):
                    failures.append('%s: %s differs at %s' % (where, key, first_difference(o[key], t[key])))
            if 'decls' not in t:
                continue
            if any(n['at'] is None for n in o['nested']):
                masked += 1
                continue
            if not same(o['decls'], t['decls']):
                failures.append('%s: declarations differ at %s' % (where, first_difference(o['decls'], t['decls'])))
            if [n['at'] for n in o['nested']] != t['nested']:
                failures.append('%s: nested at-rules differ' % where)
            compared += 1
    for line in failures[:40]:
        print(line)
    print('#end compared=%d masked=%d failed=%d' % (compared, masked, len(failures)))


if __name__ == '__main__':
    main()
