#pragma once
#include "registration/AutoDiffPositionCost.h"
