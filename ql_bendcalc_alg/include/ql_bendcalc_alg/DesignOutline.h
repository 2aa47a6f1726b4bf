// Orders a closed design outline, drawn in a section frame (x across with the
// axis of symmetry at x = 0, y upwards) as loose straight and arc pieces, into
// three chains that evaluate like alignments: the base line at the lowest
// level, the left chain up along x < 0 and the right chain up along x > 0,
// each stationed by its developed length from 0.
#pragma once

#include <vector>

#include "ql_bendcalc_alg/RoadRecords.h"
#include "ql_bendcalc_alg/roadCurvesCalculation.h"
#include "ql_bendcalc_alg_export.h"

// Appends to the elements of `left`, `right` and `base` only. -1 for an
// empty list, else 0; pieces that join no chain are dropped.
QL_BENDCALC_ALG_EXPORT int analysisDesignCurves(std::vector<DesignCruveInPut> pieces, roadCurvesCalculation& left,
                                                roadCurvesCalculation& right, roadCurvesCalculation& base);
