#pragma once
#include "registration/pose_block.h"
