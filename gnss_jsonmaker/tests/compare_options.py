"""compare_options.py <inter.json> <x> <y> <z> <caster1> <caster2> <credentials>
Exit 0 when the document, without the four file members of userconfig,
equals the table of options_table.py key by key, value by value and type by
type (int against float); otherwise every difference is printed."""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from options_table import expected_options  # noqa: E402

path, x, y, z, caster1, caster2, credentials = sys.argv[1:8]
with open(path, encoding='utf-8') as f:
    doc = json.load(f)
for key in ('baseobsfile', 'roverobsfile', 'navfile', 'positionfile'):
    doc['userconfig'].pop(key)
want = expected_options((float(x), float(y), float(z)), caster1, caster2, credentials)


def differences(a, b, where):
    if type(a) is not type(b):
        return ['%s: %r (%s) against %r (%s)' % (where, a, type(a).__name__, b, type(b).__name__)]
    if isinstance(a, dict):
        out = []
        for k in sorted(set(a) | set(b)):
            if k not in a or k not in b:
                out.append('%s.%s: only in %s' % (where, k, 'output' if k in a else 'table'))
            else:
                out += differences(a[k], b[k], where + '.' + k)
        return out
    if isinstance(a, list):
        if len(a) != len(b):
            return ['%s: length %d against %d' % (where, len(a), len(b))]
        return [d for i, (p, q) in enumerate(zip(a, b)) for d in differences(p, q, '%s[%d]' % (where, i))]
    return [] if a == b else ['%s: %r against %r' % (where, a, b)]


found = differences(doc, want, 'root')
print('\n'.join(found))
sys.exit(1 if found else 0)
