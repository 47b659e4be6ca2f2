/*
 * Defines the shared frame rates; set_fps later overwrites cur_fps and render_fps.
 */
#include "game/misc/frame_rates.h"

int org_fps = 30;
int cur_fps = 30;
int render_fps = 30;
int normal_fps = 60;
int war_fps = 30;
