# Prints the CLDR plural category of each count for each locale, one line
# per locale: "<locale> <category> <category> ...". Counts on stdin, one line.
import sys
from babel import Locale

counts = [int(x) for x in sys.stdin.read().split()]
for code in sys.argv[1:]:
    loc = Locale.parse(code)
    print(code, " ".join(loc.plural_form(n) for n in counts))
