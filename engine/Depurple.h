// A colour filter for 8-bit images that softens and removes purple fringes.
#pragma once

#include "engine/Zentrova.h"

void Depurple(ZentrovaImageTransfer* image);
