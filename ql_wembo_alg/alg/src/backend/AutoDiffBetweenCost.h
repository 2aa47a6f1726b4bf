#pragma once
#include "registration/AutoDiffBetweenCost.h"
