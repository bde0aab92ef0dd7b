#include "control/connection.h"

int connected = 0;
