"""What tumbra-render hands its encoder, caught by a stand-in ffmpeg first in
PATH: the benchmarks then run the real encoder alone on the same input."""
import os
import subprocess

STAND_IN_FFMPEG = """#!/bin/sh
# Keeps what tumbra-render hands to ffmpeg: arguments, frames, music.
for a in "$@"; do printf '%s\\n' "$a"; done > "$CAPTURE/args"
cat <&3 > "$CAPTURE/audio.f32" &
cat > "$CAPTURE/frames.yuv"
wait
"""


def capture_encoder_input(command, capture, stand_in, stdout=subprocess.DEVNULL, stderr=None):
    """Runs `command` (a render) with the stand-in in folder `stand_in`; the
    frames (frames.yuv) and the music (audio.f32) land in folder `capture`.
    Gives the arguments the render gave ffmpeg."""
    os.makedirs(capture, exist_ok=True)
    os.makedirs(stand_in, exist_ok=True)
    ffmpeg = os.path.join(stand_in, "ffmpeg")
    if not os.path.exists(ffmpeg):
        with open(ffmpeg, "w") as f:
            f.write(STAND_IN_FFMPEG)
        os.chmod(ffmpeg, 0o755)
    env = dict(os.environ, CAPTURE=capture, PATH=stand_in + ":" + os.environ.get("PATH", ""))
    subprocess.run(command, env=env, check=True, stdout=stdout, stderr=stderr)
    with open(os.path.join(capture, "args")) as f:
        return f.read().split("\n")[:-1]
