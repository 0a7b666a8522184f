# The checks of a movie: its stream, its frames against the picture under
# the frame (exact or by PSNR), its length, the pointer in it, and what
# was timed while it was made (the check_* named in a scenario's steps).
# Sourced by drive_telvrin.sh.

# The value of field $2 of movie $1's streams. Only the count of frames read
# needs every frame decoded: a movie of a large area takes a while.
probe() {
  local count=()
  [[ $2 == nb_read_frames ]] && count=(-count_frames)
  ffprobe -v error "${count[@]}" -show_entries "stream=$2" -of csv=p=0 "$1"
}

# The picture under the capture area. $1, $2: an extra offset (0 0 for the
# real place); $3: the file to write. In a Wayland session: the copies the
# compositor made while the window was still there (keep_compositor_copies).
crop_picture() {
  if [[ $session == wayland || $session == gnome ]]; then
    cp "$work/compositor-$1-$2.png" "$3"
    return
  fi
  ffmpeg -v error -y -i "$work/picture.png" \
    -vf "crop=$area_width:$area_height:$((ox + inset + $1)):$((oy + inset + $2))" "$3"
}

# In a Wayland session, the compositor's own copies of the capture area, and
# of the area 3 pixels down and right, while the window is shown: what the
# movie is compared with.
keep_compositor_copies() {
  [[ $session == wayland || $session == gnome ]] || return 0
  # GNOME Shell may show the summary's box for a moment after Xwayland
  # took it away.
  [[ $session == gnome ]] && wait_gnome_window_gone telvrin
  local d
  for d in 0 3; do
    compositor_copy $((ox + inset + d)) $((oy + inset + d)) "$area_width" "$area_height" \
      "$work/compositor-$d-$d.png"
  done
}

# One video stream of codec $2, the capture area's size, $3 frames.
check_stream() {
  local movie=$1 codec=$2 frames=$3
  [[ -f "$movie" ]] || fail "no $movie (files there: $(ls "$(dirname "$movie")"))"
  [[ $(probe "$movie" index | wc -l) == 1 ]] || fail "expected one stream: $(probe "$movie" index)"
  [[ $(probe "$movie" codec_type) == video ]] || fail "not a video stream"
  [[ $(probe "$movie" codec_name) == "$codec" ]] ||
    fail "codec $(probe "$movie" codec_name), expected $codec"
  [[ $(probe "$movie" width) == "$area_width" && $(probe "$movie" height) == "$area_height" ]] ||
    fail "size $(probe "$movie" width)x$(probe "$movie" height), expected ${area_width}x$area_height"
  [[ $(probe "$movie" nb_read_frames) == "$frames" ]] ||
    fail "$(probe "$movie" nb_read_frames) frames decoded from $movie, expected $frames"
  ((frames > 0)) || fail "no frames recorded"
}

# The recording's movie $1: compressed or uncompressed ($2), $3 frames, and
# every frame the picture under the frame.
check_recorded_movie() {
  if [[ $2 == compressed ]]; then
    check_stream "$1" mpeg4 "$3"
    check_close "$1"
  else
    check_stream "$1" rawvideo "$3"
    check_exact "$1"
  fi
}

# The MD5 of each frame file $1 decodes to, as 8-bit RGB, one a line; ffmpeg
# options before it come first.
frame_md5s() {
  ffmpeg -v error "$@" -pix_fmt rgb24 -f framemd5 - | awk -F, '!/^#/ {gsub(/ /, "", $6); print $6}'
}

# Every decoded frame of movie $1 is exactly the picture under the frame.
check_exact() {
  crop_picture 0 0 "$work/under.png"
  local want got
  want=$(frame_md5s -i "$work/under.png")
  got=$(frame_md5s -i "$1" | sort | uniq -c)
  [[ $(wc -l <<<"$got") == 1 && $(awk '{print $2}' <<<"$got") == "$want" ]] ||
    fail "decoded frames of $1 differ from the picture under the frame: $got (want $want)"
}

# The first frame of movie $1 drawn over black, as a player shows a picture
# with an alpha channel, is exactly the picture under the frame.
check_shown_over_black() {
  crop_picture 0 0 "$work/under.png"
  local want got
  want=$(frame_md5s -i "$work/under.png")
  got=$(frame_md5s -f lavfi -i "color=black:s=${area_width}x$area_height,format=rgb24" -i "$1" \
    -filter_complex "[0:v][1:v]overlay=format=rgb" -frames:v 1)
  [[ $got == "$want" ]] || {
    ffmpeg -v error -y -f lavfi -i "color=black:s=${area_width}x$area_height,format=rgb24" -i "$1" \
      -filter_complex "[0:v][1:v]overlay=format=rgb" -frames:v 1 "$work/shown.png" || true
    fail "the first frame over black is not the picture under the frame (as shown: $work/shown.png)"
  }
}

# Movie $1 lasts as long as the recording did, from Enter in the save dialog
# to the click on "Parar", within one frame (the movie's frames are whole)
# and a little for this script's own delays (more under Wine and GNOME
# Shell).
check_duration() {
  local frames time_base slack=0.15
  # Wine takes longer to close its file dialog and hand the click on to the
  # program: the recording starts later after Enter. So does GNOME Shell
  # drawing in software on two cores: 0.1 to 0.25 s after Enter, measured;
  # and there the recording starts once the portal's stream shows the
  # window's start mark, which it streamed 0.7 to 1.0 s after it was
  # painted with both cores kept busy besides.
  [[ $session == wine ]] && slack=0.35
  # Sway drawing in software: the start mark shows in its copies about
  # 0.3 s after Enter (measured with the other cores kept busy), with or
  # without the pointer on the frame.
  [[ $session == wayland ]] && slack=0.45
  [[ $session == gnome ]] && slack=1.3
  frames=$(probe "$1" nb_read_frames)
  time_base=$(probe "$1" time_base)
  awk -v f="$frames" -v tb="$time_base" -v a="$started_at" -v b="$stopped_at" -v slack="$slack" 'BEGIN {
        split(tb, t, "/"); period = t[1] / t[2]; movie = f * period; recorded = b - a
        printf "movie: %d frames of %.4f s, %.3f s; recorded for %.3f s\n", f, period, movie, recorded
        d = movie - recorded; if (d < 0) d = -d
        exit !(d <= period + slack) }' ||
    fail "the movie's length is not the recording's"
}

# ffmpeg turns movie $1 into an MP4, the step many take before sharing a
# clip, and keeps every frame: the stream's own rate agrees with the
# movie's (within 0.1 %), so no frame shares a time with another.
check_to_mp4() {
  ffmpeg -v error -y -i "$1" "$work/movie.mp4" </dev/null || fail "ffmpeg could not make an MP4 of $1"
  local frames mp4_frames r avg
  frames=$(probe "$1" nb_read_frames)
  mp4_frames=$(probe "$work/movie.mp4" nb_read_frames)
  echo "MP4: $mp4_frames frames of the movie's $frames"
  ((mp4_frames == frames)) || fail "the MP4 has $mp4_frames frames, the movie $frames"
  r=$(probe "$1" r_frame_rate)
  avg=$(probe "$1" avg_frame_rate)
  awk -v r="$r" -v a="$avg" 'BEGIN { split(r, x, "/"); split(a, y, "/")
        d = (x[1] / x[2]) / (y[1] / y[2]) - 1; if (d < 0) d = -d
        printf "r_frame_rate %s, avg_frame_rate %s\n", r, a; exit !(d <= 0.001) }' ||
    fail "the stream's rate $r is not the movie's $avg"
}

# Each frame of uncompressed movie $1 is the picture $2 (of the area's
# size), or that picture with the pointer drawn at $3, $4 of the area: it
# differs from the picture only in the pointer's box about that place (a
# cursor is at most 64 pixels, its hot spot anywhere in it), and not
# elsewhere. $5 says how many frames must show the pointer: "every", "most"
# or "some"; or "until_parar": every one but the last few (at most half a
# second's), recorded once the pointer had left the area to click "Parar".
check_pointer_frames() {
  ffmpeg -v error -y -i "$2" -f rawvideo -pix_fmt rgb24 "$work/under.rgb"
  ffmpeg -v error -y -i "$1" -f rawvideo -pix_fmt rgb24 "$work/frames.rgb"
  python3 - "$work/under.rgb" "$work/frames.rgb" "$area_width" "$area_height" "$3" "$4" "$5" \
    <<'PY' || fail "the frames do not show the pointer as it was"
import sys
under = open(sys.argv[1], "rb").read()
w, h, px, py = map(int, sys.argv[3:7])
least = sys.argv[7]
row = w * 3
left, right, top, bottom = px - 64, px + 64, py - 64, py + 64
frames = shown = last_shown = 0
with open(sys.argv[2], "rb") as movie:
    while frame := movie.read(row * h):
        frames += 1
        if frame == under:
            continue
        for y in range(h):
            a, b = frame[y * row:(y + 1) * row], under[y * row:(y + 1) * row]
            if a == b:
                continue
            xs = [x for x in range(w) if a[3 * x:3 * x + 3] != b[3 * x:3 * x + 3]]
            if not (top <= y < bottom and left <= xs[0] and xs[-1] < right):
                sys.exit(f"frame {frames}: pixel ({xs[0]}, {y}) differs from the picture, "
                         f"away from the pointer at ({px}, {py})")
        shown += 1
        last_shown = frames
print(f"{shown} of {frames} frames show the pointer at ({px}, {py})")
if least == "until_parar":
    if last_shown > shown:
        sys.exit(f"the pointer is missing from {last_shown - shown} frames before the last "
                 "one that shows it")
    print(f"{frames - shown} at the end, after it left for Parar")
enough = {"every": shown == frames, "most": shown * 2 >= frames, "some": shown > 0,
          "until_parar": shown > 0 and frames - shown <= 15}[least]
sys.exit(0 if frames and enough else 1)
PY
}

# With --pointer-at: most frames show the pointer there, and nothing else
# differs from the picture under the frame (the pointer reaches the area
# just after the start, and leaves it for "Parar").
check_pointer() {
  crop_picture 0 0 "$work/under.png"
  check_pointer_frames "$1" "$work/under.png" "${pointer_at[@]}" most
}

# The summary came within 3 s of the click on "Parar" (2 s of them the
# program's own wait): what was recorded was in the movie already.
check_stop_to_summary() {
  awk -v a="$stopped_at" -v b="$(cat "$work/box_shown_at")" 'BEGIN { d = b - a
        printf "summary %.2f s after Parar\n", d; exit !(d <= 3) }' ||
    fail "the summary came more than 3 s after Parar"
}

# The frame folder never held more than 2 s of frames, at the program's
# pace of one every 33 ms, from "Iniciar" to the summary (watch_frame_folder
# looked): the movie took them as they came, or captures were skipped.
check_folder_peak() {
  wait "$folder_watch" || true
  local files bytes most=$((2000 / 33))
  read -r files bytes <"$work/folder-peak"
  awk -v f="$files" -v b="$bytes" \
    'BEGIN {printf "frame folder: at most %d frames, %.0f MiB\n", f, b / 1048576}'
  ((files <= most)) || fail "the frame folder held $files frames, more than 2 s of them ($most)"
}

# The lowest PSNR (dB, over Y, U and V) of movie $1's frames against a
# picture $2. The picture is decoded once and repeated by the loop filter:
# decoding it again for every frame took most of the time at 4K. (The
# frames' times are kept as they are: at a rate that is not a whole number,
# the constant-rate output would make two frames share one time and ffmpeg
# would say so for each.)
lowest_psnr() {
  ffmpeg -v error -i "$1" -i "$2" -lavfi \
    "[0:v]format=yuv420p[m];[1:v]format=yuv420p,loop=loop=-1:size=1[p];
     [m][p]psnr=stats_file=$work/psnr.log:shortest=1" \
    -fps_mode vfr -f null - </dev/null
  awk '{for (i = 1; i <= NF; i++) if ($i ~ /^psnr_avg:/) {split($i, v, ":"); print v[2]}}' \
    "$work/psnr.log" | sort -g | head -1
}

# Every decoded frame of movie $1 is close to the picture under the frame,
# and closer to it than to the picture 3 pixels off (so the place is right
# too).
check_close() {
  local floor=40
  crop_picture 0 0 "$work/under.png"
  crop_picture 3 3 "$work/off.png"
  local right off
  right=$(lowest_psnr "$1" "$work/under.png")
  off=$(lowest_psnr "$1" "$work/off.png")
  echo "lowest PSNR: $right dB against the picture under the frame, $off dB 3 pixels off"
  awk -v r="$right" -v o="$off" -v f="$floor" \
    'BEGIN { if (r == "inf") exit 0; exit !(r + 0 >= f && (o == "inf" || r + 0 > o + 0)) }' ||
    fail "frames do not match the picture under the frame (PSNR $right dB, floor $floor, 3 px off $off)"
}
