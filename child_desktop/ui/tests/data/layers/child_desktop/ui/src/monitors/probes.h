#pragma once
#include "status/session_probes.h"
