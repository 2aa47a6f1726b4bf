#pragma once
#include "registration/CeresAutoDiffPoint2PlaneICP.h"
