#pragma once
#include "registration/point2plane_icp.h"
