#!/bin/bash
# A music library into videos on a Slurm cluster: one task of a job array
# for each shard of the songs, all writing into one folder on shared storage.
#
#   sbatch [SBATCH-OPTIONS] render-library.sbatch OUTPUT INPUT... [-- OPTION...]
#
#   sbatch --array=0-15 --cpus-per-task=8 render-library.sbatch \
#       /shared/videos /shared/music/ -- --size 1920x1080
#
# OUTPUT      the folder of the videos, on storage every node mounts at the
#             same path: OUTPUT/<path under the input folder>.mp4 per song
# INPUT...    audio files, folders and .m3u/.m3u8 playlists, at paths every
#             node sees alike (each task lists and sorts them for itself)
# OPTION...   after --: more tumbra-render options for every song (--size,
#             --format, --video-codec, --force, ...)
#
# The shards are the array: --array=0-(N-1) makes N tasks, and task I renders
# the songs whose place in the sorted list is I modulo N (tumbra-render reads
# SLURM_ARRAY_TASK_ID, _COUNT, _MIN and _STEP; an array with a step, 0-15:2,
# is fine, as is a limit on the tasks at once, 0-15%4; a list of ids, 1,4,9,
# is refused). The cores of each
# task are --cpus-per-task: tumbra-render splits the cores its CPU affinity
# and cgroup allow between its songs, so the cluster's TaskPlugin must bind
# them (task/affinity or task/cgroup, as most do); under task/none every task
# takes the whole node. The script's #SBATCH lines are defaults (--array=0-3,
# --cpus-per-task=8, the log tumbra-render-<job>_<task>.log in the folder
# sbatch was run from); options on the sbatch command line win over them.
# Add --time, --partition, --mem as the cluster wants.
#
# Each task appends to a manifest of its own, MANIFESTS/<job>_<task>.jsonl,
# one JSON line per song (status rendered, skipped or failed, the reason, the
# SHA-256 of the video). Separate files because appends from several machines
# to one file on NFS are not safe: an NFS client writes an append at the end
# of the file as it last saw it, so two machines' lines can land on the same
# place. Together the manifests of one job list every song once:
#   cat MANIFESTS/<job>_*.jsonl
#
# A task exits with tumbra-render's status: 0 when every song of its shard
# was rendered or was already there, 1 when one failed (its reason is in the
# manifest and in the task's log). A task cancelled (scancel) or out of time
# gets SIGTERM, which ends its renders and leaves only whole videos.
# Submitting the same command again renders only what is missing: a song
# whose video is there is skipped.
#
# From the environment (sbatch passes the submitter's on):
#   TUMBRA_RENDER     the program (default: tumbra-render in PATH)
#   TUMBRA_MANIFESTS  the folder of the manifests (default: OUTPUT/manifests)

#SBATCH --job-name=tumbra-render
#SBATCH --array=0-3
#SBATCH --cpus-per-task=8
#SBATCH --output=tumbra-render-%A_%a.log
set -euo pipefail

usage() {
  sed -n '2,/^$/{/^$/d; s/^# \{0,1\}//; p}' "$0"
}

case "${1:-}" in
  -h|--help) usage; exit 0 ;;
esac
if [ $# -lt 2 ]; then
  echo "render-library.sbatch: give the output folder and at least one input (see --help)" >&2
  exit 2
fi
if [ -z "${SLURM_ARRAY_TASK_ID:-}" ]; then
  echo "render-library.sbatch: not a task of a job array; submit it with sbatch --array=0-3 for 4 shards (see --help)" >&2
  exit 2
fi

output=${1%/}/
shift
inputs=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  inputs+=("$1")
  shift
done
[ $# -gt 0 ] && shift
if [ ${#inputs[@]} -eq 0 ]; then
  echo "render-library.sbatch: no input given before --" >&2
  exit 2
fi

manifests=${TUMBRA_MANIFESTS:-${output}manifests}
mkdir -p -- "$manifests"
manifest=${manifests%/}/${SLURM_ARRAY_JOB_ID}_${SLURM_ARRAY_TASK_ID}.jsonl

echo "render-library.sbatch: task ${SLURM_ARRAY_TASK_ID} of job ${SLURM_ARRAY_JOB_ID} on $(hostname), ${SLURM_CPUS_PER_TASK:-all} cores, manifest $manifest" >&2
exec "${TUMBRA_RENDER:-tumbra-render}" "${inputs[@]}" -o "$output" --manifest "$manifest" "$@"
