#pragma once
#include "registration/AutoDiffPoint2PlaneCost.h"
