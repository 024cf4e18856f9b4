#include "pair/pair_view.h"
#include "widgets/overlay.h"
#include "status/status_view.h"
