# A PulseAudio of a benchmark's own, for scripts that source this file:
# one null sink at 44100 Hz, s16le stereo, in a private runtime folder, so
# that the desktop's server, its cookie and its client.conf are never
# touched. `start_pulse_server FOLDER SINK` starts it in the foreground
# under the script (its process id in $pulse_server_pid, its log in
# FOLDER/server.log) and exports what its clients need; the sink's monitor
# is SINK.monitor. `stop_pulse_server` ends it. Both expect bash with
# `set -e`.
#
# Limits: it needs pulseaudio itself (Debian's pulseaudio package); a server
# that does not come up within 5 s is taken as failed, with its log shown.
pulse_server_pid=""

start_pulse_server() {
  local folder=$1 sink=$2
  mkdir -p -m 700 "$folder/run" "$folder/home"
  export XDG_RUNTIME_DIR="$folder/run" HOME="$folder/home"
  export PULSE_RUNTIME_PATH="$folder/run/pulse" PULSE_SERVER="unix:$folder/run/pulse/native"
  unset PULSE_SINK PULSE_SOURCE PULSE_LATENCY_MSEC PULSE_PROP DISPLAY DBUS_SESSION_BUS_ADDRESS
  cat > "$folder/server.pa" <<PA
load-module module-native-protocol-unix
load-module module-null-sink sink_name=$sink rate=44100 channels=2 format=s16le
set-default-sink $sink
PA
  pulseaudio -n -F "$folder/server.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
    --log-target=file:"$folder/server.log" 2>>"$folder/server.log" &
  pulse_server_pid=$!
  local _
  for _ in $(seq 100); do
    [ -S "$folder/run/pulse/native" ] && return 0
    kill -0 "$pulse_server_pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "PulseAudio did not start:" >&2
  cat "$folder/server.log" >&2
  return 1
}

stop_pulse_server() {
  if [ -n "$pulse_server_pid" ]; then
    kill "$pulse_server_pid" 2>/dev/null || true
    wait "$pulse_server_pid" 2>/dev/null || true
  fi
  pulse_server_pid=""
}
