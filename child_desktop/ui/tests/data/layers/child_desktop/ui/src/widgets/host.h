#pragma once
#include "widgets/page_host.h"
#include "status/status_page.h"
