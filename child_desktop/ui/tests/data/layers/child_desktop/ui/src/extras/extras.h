#pragma once
#include "wdn/json.h"
