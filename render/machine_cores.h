// The cores a render may use: those its CPU affinity allows, fewer when its
// cgroup's CPU quota (v2's cpu.max, v1's cpu.cfs_quota_us) gives it less time
// than that (a container, a Slurm task), and fewer again when the run of
// many songs that started it gave it a share (TUMBRA_RENDER_CORES); and how
// many songs such a run renders at once.
#pragma once

// At least 1.
int allowedCores();
// allowedCores(), cut to the share in TUMBRA_RENDER_CORES when that is set:
// the share a song of a library run starts with (core_share.h grows it).
int renderCores();
// Songs a run of many renders at once by default on `cores` cores, for
// video frames `height` pixels high: at least 1, at most `cores`.
int songsAtOnce(int cores, int height);
