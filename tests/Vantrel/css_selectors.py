"""Compares the engine's selector parser with python3-cssselect2 (validity,
specificity) and tinycss2.nth (An+B).

Input lines "selector<TAB>answer", the answer "invalid" or the specificity
"ids,classes,types" of each selector of the list; then a line "#nth" and
lines "text<TAB>A,B|invalid". Departures, by rule:
- the engine knows 23 plain pseudo-classes, the functional ones :nth-*(),
  :is(), :where(), :not(), :lang(), and the pseudo-elements before and after:
  a selector naming anything else is invalid here whatever cssselect2 says;
- a pseudo-class after ::before or ::after is accepted here (cssselect2
  refuses it);
- the single-colon :before and :after are pseudo-elements here;
- the attribute flags i and s (Selectors level 4) are read here; cssselect2
  0.7 refuses them;
- a namespace prefix needs no @namespace rule here (the engine keeps none);
  cssselect2 refuses an undeclared prefix;
- :nth-child(... of S) adds the specificity of S (Selectors level 4);
  cssselect2 0.7 leaves it out, so those specificities are not compared;
- An+B: a sign is not required before B, so "2n 1" reads as 2n+1 here
  (tinycss2 refuses it).
Prints mismatches and "#end compared=N failed=K".
"""
import re
import sys

import cssselect2
import tinycss2.nth

KNOWN = {'any-link', 'focus-visible', 'link', 'visited', 'hover', 'active', 'focus', 'focus-within', 'target',
         'target-within', 'scope', 'local-link', 'checked', 'disabled', 'enabled', 'root', 'empty', 'first-child',
         'last-child', 'only-child', 'first-of-type', 'last-of-type', 'only-of-type', 'nth-child', 'nth-last-child',
         'nth-of-type', 'nth-last-of-type', 'is', 'where', 'not', 'lang', 'before', 'after'}


def names_outside(sel):
    # Pseudo names outside strings and attribute brackets.
    stripped = re.sub(r'\[[^\]]*\]', '', sel)
    return any(n.lower() not in KNOWN for n in re.findall(r'::?([A-Za-z-]+)', stripped))


def theirs(sel):
    try:
        compiled = cssselect2.compile_selector_list(sel)
    except Exception:
        return None
    if not compiled:
        return None
    return ' '.join('%d,%d,%d' % c.specificity for c in compiled)


def main():
    lines = sys.stdin.read().splitlines()
    compared = 0
    failures = []
    nth = False
    for line in lines:
        if line == '#nth':
            nth = True
            continue
        if not line:
            continue
        text, ours = line.split('\t')
        compared += 1
        if nth:
            try:
                t = tinycss2.nth.parse_nth(text)
            except Exception:  # tinycss2 raises on some incomplete forms such as "n+"
                t = None
            want = 'invalid' if t is None else '%d,%d' % t
            if ours != want and not (re.fullmatch(r'\s*[+-]?\d*n\s+\d+\s*', text) and want == 'invalid'):
                failures.append('An+B %r: engine %s, tinycss2 %s' % (text, ours, want))
            continue
        want = theirs(text)
        if names_outside(text):
            if ours != 'invalid':
                failures.append('%r: names a pseudo outside the supported set but is valid here' % text)
            continue
        if want is None:
            if ours != 'invalid' and (re.search(r'\s[is]\]', text) or re.search(r'(^|[\s\[])[A-Za-z]+\|[A-Za-z*]', text)):
                continue
            if ours != 'invalid' and (re.search(r'::?(before|after):', text) or re.search(r'(?<!:):(before|after)', text)):
                continue
            if ours != 'invalid':
                failures.append('%r: engine %s, cssselect2 refuses' % (text, ours))
            continue
        if ours == 'invalid':
            failures.append('%r: engine refuses, cssselect2 %s' % (text, want))
            continue
        if ' of ' in text:
            continue
        if ours != want:
            failures.append('%r: engine %s, cssselect2 %s' % (text, ours, want))
    for f in failures[:40]:
        print(f)
    print('#end compared=%d failed=%d' % (compared, len(failures)))


if __name__ == '__main__':
    main()
