"""make_inputs.py <folder> <base name> <x> <y> <z> <position line kind>
Writes a RINEX 3 observation header <folder>/<base name> (with a non-ASCII
comment before the position), a rover observation file rover.obs and a
navigation file nav.rnx. The position line kind: "f14" (the X, Y, Z values in
F14.4 columns, label at column 61), "none" (no position line), "label"
(the label alone), "blank" (blank fields) or "abc" (letters in the fields)."""
import os
import sys

folder, base, x, y, z, kind = sys.argv[1:7]
os.makedirs(folder, exist_ok=True)


def line(value, label):
    return value.ljust(60).encode('utf-8') + label.ljust(20).encode('ascii') + b'\n'


fields = {'f14': '%14.4f%14.4f%14.4f' % (float(x), float(y), float(z)),
          'blank': ' ' * 42, 'abc': '%14s%14s%14s' % ('abc', 'abc', 'abc')}
head = line('     3.04           OBSERVATION DATA    M (MIXED)', 'RINEX VERSION / TYPE')
head += line('\u6d4b\u7ad9 \u57fa\u51c6 base station', 'COMMENT')
head += line('BASE', 'MARKER NAME')
if kind in fields:
    head += line(fields[kind], 'APPROX POSITION XYZ')
elif kind == 'label':
    head += b'APPROX POSITION XYZ\n'
head += line('        0.0000        0.0000        0.0000', 'ANTENNA: DELTA H/E/N')
head += line('', 'END OF HEADER')
with open(os.path.join(folder, base), 'wb') as f:
    f.write(head.replace(b'\n', b'\r\n'))
with open(os.path.join(folder, 'rover.obs'), 'wb') as f:
    f.write(line('     3.04           OBSERVATION DATA    M (MIXED)', 'RINEX VERSION / TYPE'))
with open(os.path.join(folder, 'nav.rnx'), 'wb') as f:
    f.write(line('     3.04           N: GNSS NAV DATA    M (MIXED)', 'RINEX VERSION / TYPE'))
