#pragma once
#include "registration/quat_to_euler_rpy.h"
