#pragma once
#include "wdn/json.h"
#include <wdn/ui/app.h>
