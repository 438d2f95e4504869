// The cores a render may use: those its CPU affinity allows, fewer when its
// cgroup's cpu.max gives it less time than that (a container, a Slurm task),
// and fewer again when the run of many songs that started it gave it a
// share (TUMBRA_RENDER_CORES). Only cgroup v2 is read; v1 is taken as no
// limit.
#pragma once

// At least 1.
int allowedCores();
// allowedCores(), cut to the share in TUMBRA_RENDER_CORES when that is set.
int renderCores();
