#pragma once
#include "wembo_refine/qltransmissionmanager.h"
