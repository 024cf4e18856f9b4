#include "groups/routes.h"
#include "call/call_page.h"
#include "my_status/x.h"
# include "status/status_page.h"
