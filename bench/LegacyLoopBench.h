#pragma once
// The loop mode of legacy_scan_bench: milliseconds per LoopIcp::align of the
// local maps of a synthetic hall (six planes, points with 1 cm noise; the
// source an independent sample moved 0.3 m and 2 degrees off), at 50 000 and
// 200 000 points per map, on all cores.
int runLegacyLoopBench();
