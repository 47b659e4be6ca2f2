#pragma once
// The game's frame rates: the logic rate animation is written for, the
// target rate and the adapted render rate. Frame pacing sets them; the
// timing traces and animation read them.
extern int org_fps;     // 30 at start
extern int cur_fps;     // org_fps at start
extern int render_fps;  // cur_fps at start
extern int normal_fps;  // rate of the world screen (game mode 2), 60
extern int war_fps;     // rate of the war screen (game mode 3), 30
