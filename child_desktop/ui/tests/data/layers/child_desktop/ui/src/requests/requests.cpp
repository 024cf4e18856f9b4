#include "requests/requests.h"
#include "statusbar/bar.h"
#include "../status/status_view.h"
