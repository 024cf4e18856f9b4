#include "perm/card.h"
#include "./monitors/mac_tabs.h"
#include "texts/texts.h"
