#pragma once

#include "QLX_LabelAlg_export.h"

#include <any>

// The common interface of the point-cloud classifiers. The caller packs what
// a run needs into the classifier's nested ClassificationAlgParams record,
// stores the record by value in a std::any and calls classify(); the answer
// comes back in another std::any (see each classifier for its type).
//
// Payload protocol: the record and each of its std::any members must hold
// exactly the type the classifier names (std::any_cast of the exact type);
// anything else, an empty std::any included, throws std::bad_any_cast out of
// classify() before the host is called. Objects reached through pointer
// members stay the caller's.
//
// Classifiers hold no data: one object serves any number of calls, from any
// thread.
class QLX_LABELALG_EXPORT ClassificationAlg {
 public:
  ClassificationAlg() = default;
  ClassificationAlg(const ClassificationAlg&) = default;
  ClassificationAlg(ClassificationAlg&&) = default;
  ClassificationAlg& operator=(const ClassificationAlg&) = default;
  ClassificationAlg& operator=(ClassificationAlg&&) = default;
  virtual ~ClassificationAlg();

  virtual std::any classify(const std::any& payload) const = 0;
};
