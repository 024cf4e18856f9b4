#include "texts/texts.h"
#include <widgets/style.h>
