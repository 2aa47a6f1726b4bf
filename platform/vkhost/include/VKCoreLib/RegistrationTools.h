#pragma once

#include "VKCoreLib/GenericCloud.h"
#include "VKCoreLib/GenericProgressCallback.h"
#include "VKCoreLib/ScalarField.h"
#include "VKCoreLib/SquareMatrix.h"
#include "Vector3Tpl.h"
#include "vkhost_export.h"

namespace VKCoreLib {

// A similarity transform p -> s * R * p + T. R may be empty (invalid), which
// stands for the identity.
struct ScaledTransformation {
  SquareMatrixd R;
  CCVector3d T;
  double s = 1.0;
};

// Point-to-point ICP: registers a data cloud onto a model cloud.
//
// Each iteration pairs every (sampled) data point with its nearest model
// point, keeps the closest pairs given by the final overlap ratio, and moves
// the data by the weighted least-squares rigid (or similarity) transform of
// the kept pairs (Umeyama). A pair's weight is its data and model weights,
// damped by a Cauchy factor, so that points without a true partner in the
// model do not drag the fit. The damping starts wide (three times the
// distance under which 90 % of the first pairs lie), so that a displacement
// carried by few pairs (a slide along walls or floors) still pulls, and
// narrows each time the error stops falling, down to twice the median pair
// distance. The updates are Anderson-accelerated (extrapolated from the last
// few transform updates); an extrapolation that raises the error gives way
// to the plain update. At the final scale an update that lowers the error
// is followed further, doubling its length (up to 64 times) while the error
// keeps falling, so that a slide few pairs carry (a floor under a vertical
// shift) is taken in one update instead of stopping the loop on the minimum
// decrease. The error is the root of the weighted mean of the Cauchy loss of
// the kept pairs at the current scale (their weighted RMS distance when they
// lie well inside it). It stops after the iteration limit (transform
// updates; the neighbour searches of a rejected extrapolation or of
// following an update do not count), or in error-convergence mode once the
// error drops by less than the minimum decrease at the final scale (or by
// less than a minimum decrease no narrower scale could show).
// A mesh model is registered against its vertices only (the model cloud);
// transformation filters, normal matching, signed distances, the thread
// count and farthest-point filtering beyond the overlap ratio are accepted
// and not used.
class VKHOST_EXPORT ICPRegistrationTools {
 public:
  enum CONVERGENCE_TYPE { MAX_ERROR_CONVERGENCE = 0,
                          MAX_ITER_CONVERGENCE = 1 };

  enum RESULT_TYPE {
    ICP_NOTHING_TO_DO = 0,  // fewer than 3 usable pairs: nothing to apply
    ICP_APPLY_TRANSFO = 1,  // the transformation maps data onto model
    ICP_ERROR = 100,
    ICP_ERROR_NOT_ENOUGH_MEMORY = 101,
    ICP_ERROR_CANCELED_BY_USER = 102,
    ICP_ERROR_INVALID_INPUT = 103,
  };

  struct Parameters {
    CONVERGENCE_TYPE convType = MAX_ERROR_CONVERGENCE;
    double minRMSDecrease = 1.0e-5;
    // Iterations (transform updates) at most; 0 means no limit other than
    // the error convergence (and an internal cap of 10000).
    unsigned nbMaxIterations = 20;
    bool adjustScale = false;
    bool filterOutFarthestPoints = false;
    // Data points used per iteration at most (evenly spread over the cloud);
    // 0 means all.
    unsigned samplingLimit = 50000;
    // Share of the pairs kept each iteration, the closest ones (clamped to
    // 0 .. 1).
    double finalOverlapRatio = 1.0;
    // One weight per point of the model cloud / data cloud (for a reference
    // cloud: per point of its associated cloud); null for none. Negative and
    // non-finite weights count as 0.
    ScalarField* modelWeights = nullptr;
    ScalarField* dataWeights = nullptr;
    int transformationFilters = 0;
    int maxThreadCount = 0;
    bool useC2MSignedDistances = false;
    int normalsMatching = 0;
  };

  // Registers dataCloud onto modelCloud. On ICP_APPLY_TRANSFO the total
  // transformation, the final weighted RMS error of the kept pairs and their
  // count are set, and each data point's final distance to the model is
  // written to the data cloud's current scalar field (enabled when it has
  // none). On ICP_NOTHING_TO_DO and on errors the transformation is left as
  // it was. Never throws.
  static RESULT_TYPE Register(GenericIndexedCloudPersist* modelCloud, GenericIndexedMesh* modelMesh,
                              GenericIndexedCloudPersist* dataCloud, const Parameters& params,
                              ScaledTransformation& totalTrans, double& finalRMS, unsigned& finalPointCount,
                              GenericProgressCallback* progressCb = nullptr);
};

}  // namespace VKCoreLib
