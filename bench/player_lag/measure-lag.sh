#!/usr/bin/env bash
# Measures tumbra-player's publishing lag: how far the block it publishes
# trails the audio being heard, sampled about once a millisecond over a
# minute of its demo track. Goal: mean under 10 ms, worst under 25 ms.
#
#   measure-lag.sh PLAYER [SECONDS]
#
# It runs twice: through SDL's audio device path (the "disk" driver, which
# paces itself like a sound card and writes to /dev/null, so no sound card
# is needed) and with --no-audio (the clock). On a desktop with a sound
# card, set TUMBRA_LAG_DRIVER to its SDL driver (pipewire, pulseaudio, alsa)
# to measure against the real device instead.
set -euo pipefail
player=${1:?usage: measure-lag.sh PLAYER [SECONDS]}
seconds=${2:-60}
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR=$runtime

driver=${TUMBRA_LAG_DRIVER:-disk}
echo "device ($driver):"
SDL_AUDIODRIVER=$driver SDL_DISKAUDIOFILE=/dev/null \
    "$player" --demo --measure-lag "$seconds" 2>/dev/null
echo "clock (--no-audio):"
"$player" --demo --no-audio --measure-lag "$seconds"
