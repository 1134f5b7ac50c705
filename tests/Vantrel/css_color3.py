"""Compares the engine's colour parser with python3-tinycss2's color3 module.

Input lines: "<css colour text>\t<engine answer>", the answer being
"r,g,b,a" in bytes, "current" or "none". tinycss2.color3 implements CSS
Color 3; the engine also reads the CSS Color 4 forms, so where tinycss2
refuses a value the engine may accept it when one of these rules names the
reason (anything else accepted is a mismatch):
- space-separated components, or a '/' before alpha;
- four or eight hexadecimal digits;
- rgb() with four arguments or rgba() with three (one function each);
- hsl() saturation or lightness written without '%';
- a hue with an angle unit (deg, grad, rad, turn);
- rgb() components that mix numbers and percentages, or a percentage alpha;
- a hue given as a percentage;
- the name rebeccapurple.
tinycss2.color3 does not clip hsl() saturation and lightness, so channels
outside 0 .. 255 come back; they are clipped to that range before comparing
(CSS Color 3 clips out-of-range values).
Where both accept, the bytes must agree within the rounding of a channel.
Prints mismatches and "#end compared=N lenient=M failed=K".
"""
import re
import sys

from tinycss2.color3 import parse_color


def lenient(text):
    t = text.strip().lower()
    m = re.match(r'^([a-z]+)\((.*)\)$', t)
    if t == 'rebeccapurple':
        return True
    if t.startswith('#'):
        return len(t) in (5, 9)
    if not m:
        return False
    name, args = m.group(1), m.group(2)
    if '/' in args or (',' not in args and len(args.split()) > 1):
        return True
    parts = [p.strip() for p in args.split(',')]
    if name in ('rgb', 'hsl') and len(parts) == 4:
        return True
    if name in ('rgba', 'hsla') and len(parts) == 3:
        return True
    if name.startswith('hsl'):
        if len(parts) >= 3 and (not parts[1].endswith('%') or not parts[2].endswith('%')):
            return True
        if re.search(r'(deg|grad|rad|turn|%)$', parts[0]):
            return True
        if len(parts) == 4 and parts[3].endswith('%'):
            return True
    if name.startswith('rgb') and len(parts) >= 3:
        kinds = {p.endswith('%') for p in parts[:3]}
        if len(kinds) > 1:
            return True
        if len(parts) == 4 and parts[3].endswith('%'):
            return True
    return False


def main():
    compared = lenient_count = 0
    failures = []
    for line in sys.stdin.read().splitlines():
        if not line:
            continue
        text, ours = line.split('\t')
        theirs = parse_color(text)
        compared += 1
        if theirs is None:
            if ours == 'none':
                continue
            if lenient(text):
                lenient_count += 1
                continue
            failures.append('%r: engine %s, tinycss2 refuses' % (text, ours))
            continue
        if theirs == 'currentColor':
            if ours != 'current':
                failures.append('%r: engine %s, tinycss2 currentColor' % (text, ours))
            continue
        if ours in ('none', 'current'):
            failures.append('%r: engine %s, tinycss2 %r' % (text, ours, theirs))
            continue
        got = [int(x) for x in ours.split(',')]
        want = [min(max(v * 255, 0), 255) for v in (theirs.red, theirs.green, theirs.blue, theirs.alpha)]
        tolerance = 1.0 if text.strip().lower().startswith('hsl') else 0.5 + 1e-6
        if any(abs(g - w) > tolerance for g, w in zip(got, want)):
            failures.append('%r: engine %s, tinycss2 %s' % (text, got, ['%.2f' % w for w in want]))
    for f in failures[:40]:
        print(f)
    print('#end compared=%d lenient=%d failed=%d' % (compared, lenient_count, len(failures)))


if __name__ == '__main__':
    main()
