#include "status/status_page.h"
#include "rc_host.h"
