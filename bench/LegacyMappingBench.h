#pragma once
// The mapping mode of legacy_scan_bench: milliseconds per mappingProcess of a
// scan of a synthetic hall (six planes, points with 1 cm noise) against a
// local map of the same hall, with the guess 0.2 m and 2 degrees off and one
// key frame, at several scan and map sizes, on one OpenMP thread and on all;
// then the search builds of a local-map refresh at those map sizes, and the
// matching's nearest neighbours compared query by query with FLANN's tree.
int runLegacyMappingBench();
