# The region run of the removal. The objects are the moving points (code
# 18) of the map, split into one object per pavement at the widest gap of
# their y values, numbered from 0 by their point counts, most first.
#   region_check.py path <map.las> <region.las> <n> <las_points folder>
#     the region is every map point (any class) in object n's path: the box
#     around all of its points, grown by 0.3 m on every side;
#   region_check.py slice <map.las> <region.las> <t0> <t1> <las_points folder>
#     the region is the moving points with times in [t0, t1], and the
#     object is those points;
#   region_check.py score path <map.las> <region.las> <poses.txt> <dynamic.las> <n> <las_points folder>
#   region_check.py score slice <map.las> <region.las> <poses.txt> <dynamic.las> <t0> <t1> <las_points folder>
# score prints "frames F object N found P outside O": F the frames the
# region touches, N the object's points in them, P the share (%) of those
# in the dynamic output, O the dynamic points of any other frame (or not
# in the map at all).
import sys

import numpy as np

sys.path.insert(0, sys.argv[-1])
import las_points as l

MARGIN = 0.3


def path_object(m, n):
    """The moving points of object n."""
    moving = np.flatnonzero(m['classification'] == 18)
    y = m['xyz'][moving, 1]
    order = np.sort(y)
    gap = np.argmax(np.diff(order))
    split = 0.5 * (order[gap] + order[gap + 1])
    objects = sorted([moving[y < split], moving[y >= split]], key=len, reverse=True)
    return objects[n]


def in_box(m, points):
    lo = m['xyz'][points].min(axis=0) - MARGIN
    hi = m['xyz'][points].max(axis=0) + MARGIN
    return np.all((m['xyz'] >= lo) & (m['xyz'] <= hi), axis=1)


def slice_object(m, t0, t1):
    return np.flatnonzero((m['classification'] == 18) & (m['gps_time'] >= t0) & (m['gps_time'] <= t1))


def time_keys(times, shift):
    """Hundredths of a second of times as the host forms them from a field
    with the given shift: single precision after the shift."""
    stored = (times - shift).astype(np.float32)
    return np.trunc((stored.astype(np.float64) + shift) * 100.0).astype(np.int64)


def field_shift(times):
    """The shift the cloud input gives a time field: its first whole second."""
    return np.floor(times.min())


def frames_of(times, pose_keys, map_shift):
    """Each time's frame key: the last pose key at or before its key, 0
    outside the poses' span. The time is the cloud's (single precision
    after its own shift), keyed as the map's field would store it."""
    own = field_shift(times)
    held = (times - own).astype(np.float32).astype(np.float64) + own
    t = time_keys(held, map_shift)
    at = np.searchsorted(pose_keys, t, side='right') - 1
    inside = (at >= 0) & (t <= pose_keys[-1])
    return np.where(inside, pose_keys[np.clip(at, 0, None)], 0)


if sys.argv[1] == 'path':
    m = l.read_las(sys.argv[2])
    l.write_selection(sys.argv[2], sys.argv[3], in_box(m, path_object(m, int(sys.argv[4]))))
elif sys.argv[1] == 'slice':
    m = l.read_las(sys.argv[2])
    t0, t1 = float(sys.argv[4]), float(sys.argv[5])
    selection = np.zeros(len(m['ints']), dtype=bool)
    selection[slice_object(m, t0, t1)] = True
    l.write_selection(sys.argv[2], sys.argv[3], selection)
else:
    kind = sys.argv[2]
    m, r, d = l.read_las(sys.argv[3]), l.read_las(sys.argv[4]), l.read_las(sys.argv[6])
    poses = [[float(v) for v in line.split()] for line in open(sys.argv[5]) if line.strip()]
    obj = path_object(m, int(sys.argv[7])) if kind == 'path' else slice_object(m, float(sys.argv[7]), float(sys.argv[8]))
    # Pose keys are formed as the map's time field would store the times.
    times = np.array([p[0] for p in poses if len(p) == 7])
    map_shift = field_shift(m['gps_time'])
    pose_keys = time_keys(times, map_shift)
    frames = frames_of(m['gps_time'], pose_keys, map_shift)
    # The region's times come with a shift of their own.
    region_frames = set(frames_of(r['gps_time'], pose_keys, map_shift).tolist())
    # Times outside the poses' span have key 0, a frame only if a pose has it.
    region_frames &= set(pose_keys.tolist())
    obj = obj[np.isin(frames[obj], sorted(region_frames))]
    # Points are paired with the map's by position and time (a sensor that
    # stands still returns to the same spots).
    def keys(c):
        times = np.round(c['gps_time'] * 1000).astype(np.int64).tolist()
        return [tuple(p) + (t,) for p, t in zip(c['ints'].tolist(), times)]

    index = {k: i for i, k in enumerate(keys(m))}
    dynamic = [index.get(k, -1) for k in keys(d)]
    found = set(dynamic)
    share = 100.0 * np.mean([i in found for i in obj.tolist()]) if len(obj) else 0.0
    outside = sum(1 for i in dynamic if i < 0 or frames[i] not in region_frames)
    print('frames %d object %d found %.3f outside %d' % (len(region_frames), len(obj), share, outside))
