#include "lock/lock.h"
#include "widgets/page_host.h"
#include "status/status_page.h"
