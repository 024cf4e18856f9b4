#include "status/status_page.h"
#include "pair/pair_view.h"
#include "groups/groups.h"
#include "requests/requests.h"
