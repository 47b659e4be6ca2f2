#pragma once
// The game's frame rates: the logic rate animation is written for, the
// target rate and the adapted render rate. Frame pacing sets them; the
// timing traces and animation read them.
extern int org_fps;     // 30 at start
extern int cur_fps;     // org_fps at start
extern int render_fps;  // cur_fps at start
