#include "game/misc/frame_rates.h"

int org_fps = 30;
int cur_fps = 30;
int render_fps = 30;
