#pragma once
#include "registration/AutoDiffRotationCost.h"
