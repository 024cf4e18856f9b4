#pragma once
#include "wdn/json.h"
#include "widgets/page_host.h"
