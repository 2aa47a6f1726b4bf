#pragma once
#include "registration/Point2PlaneICP.h"
