#include "ui/main_panel.h"

int panelHandle = -1;
