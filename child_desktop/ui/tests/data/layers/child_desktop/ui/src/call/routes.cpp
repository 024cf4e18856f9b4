#include "call/routes.h"
#include "widgets/window_host.h"
#include "status/status_page.h"
