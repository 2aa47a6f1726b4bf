#pragma once
#include "wembo_refine/slam_log_folder.h"
