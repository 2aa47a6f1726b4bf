# Uncompressed LAS 1.2 point records as numpy arrays, for the drivers' oracles.
import struct

import numpy as np


def read_las(path):
    data = open(path, 'rb').read()
    offset = struct.unpack_from('<I', data, 96)[0]
    fmt = data[104] & 0x3f
    length = struct.unpack_from('<H', data, 105)[0]
    count = struct.unpack_from('<I', data, 107)[0]
    scale = np.array(struct.unpack_from('<3d', data, 131))
    shift = np.array(struct.unpack_from('<3d', data, 155))
    rec = np.frombuffer(data, dtype=np.uint8, count=count * length, offset=offset).reshape(count, length)
    ints = rec[:, 0:12].copy().view('<i4').reshape(count, 3)
    out = {
        'ints': ints,
        'xyz': ints * scale + shift,
        'intensity': rec[:, 12:14].copy().view('<u2').ravel(),
        'classification': rec[:, 15] & 0x1f,
        'format': fmt,
    }
    if fmt in (1, 3):
        out['gps_time'] = rec[:, 20:28].copy().view('<f8').ravel()
    if fmt in (2, 3):
        at = 28 if fmt == 3 else 20
        out['rgb'] = rec[:, at:at + 6].copy().view('<u2').reshape(count, 3)
    return out


def relabel(path, out_path, old, new):
    """A copy of a LAS file whose class `old` reads `new`."""
    data = bytearray(open(path, 'rb').read())
    offset = struct.unpack_from('<I', data, 96)[0]
    length = struct.unpack_from('<H', data, 105)[0]
    count = struct.unpack_from('<I', data, 107)[0]
    rec = np.frombuffer(bytes(data), dtype=np.uint8, count=count * length, offset=offset).reshape(count, length).copy()
    c = rec[:, 15]
    c[c == old] = new
    rec[:, 15] = c
    data[offset:offset + count * length] = rec.tobytes()
    open(out_path, 'wb').write(bytes(data))


def unshift(path, out_path):
    """A copy of a LAS file with zero offsets and the same coordinates."""
    data = bytearray(open(path, 'rb').read())
    offset = struct.unpack_from('<I', data, 96)[0]
    length = struct.unpack_from('<H', data, 105)[0]
    count = struct.unpack_from('<I', data, 107)[0]
    scale = np.array(struct.unpack_from('<3d', data, 131))
    shift = np.array(struct.unpack_from('<3d', data, 155))
    rec = np.frombuffer(bytes(data), dtype=np.uint8, count=count * length, offset=offset).reshape(count, length).copy()
    ints = rec[:, 0:12].copy().view('<i4').reshape(count, 3).astype(np.int64) + np.round(shift / scale).astype(np.int64)
    assert np.all(np.abs(ints) < 2 ** 31), 'the coordinates do not fit without offsets'
    rec[:, 0:12] = ints.astype('<i4').view(np.uint8).reshape(count, 12)
    struct.pack_into('<3d', data, 155, 0.0, 0.0, 0.0)
    data[offset:offset + count * length] = rec.tobytes()
    open(out_path, 'wb').write(bytes(data))


def write_selection(path, out_path, mask):
    """A copy of a LAS file with only the points where mask is true (the
    header's count updated; its bounds are kept)."""
    data = bytearray(open(path, 'rb').read())
    offset = struct.unpack_from('<I', data, 96)[0]
    length = struct.unpack_from('<H', data, 105)[0]
    count = struct.unpack_from('<I', data, 107)[0]
    rec = np.frombuffer(bytes(data), dtype=np.uint8, count=count * length, offset=offset).reshape(count, length)
    kept = rec[np.asarray(mask)]
    struct.pack_into('<I', data, 107, len(kept))
    open(out_path, 'wb').write(bytes(data[:offset]) + kept.tobytes())
