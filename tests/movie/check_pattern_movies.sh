#!/bin/sh
# Movies written by a Windows build's movie writer under Wine, judged with
# the build machine's ffprobe and ffmpeg:
# - uncompressed movies ('DIB ') decode to exactly the frames handed over,
#   from bitmaps and from packed rows, at widths whose rows need padding;
# - 'xvid' gives an MPEG-4 movie, or, where no Xvid codec is installed (as
#   under a plain Wine), the writer's text for an unusable codec;
# - a build from kept frames that cannot compress them keeps every frame.
#
# usage: check_pattern_movies.sh <wine> <write_pattern_movie.exe> <work folder>
# The work folder is emptied first. Paths reach the program through Wine's
# Z: drive, which is the Linux root.
set -eu

wine=$1
writer=$2
work=$3
rm -rf "$work"
mkdir -p "$work"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

windows_path() {
  printf 'Z:%s' "$1" | tr '/' '\\'
}

# Nothing here reads the script's input: Wine and ffmpeg would take it.
run_writer() {
  "$wine" "$writer" "$@" </dev/null 2>>"$work/wine.log" | tr -d '\r'
}

probe() {
  ffprobe -v error -select_streams v:0 -count_packets \
    -show_entries stream=codec_name,width,height,r_frame_rate,nb_read_packets \
    -of default=nw=1 "$1" </dev/null | tr '\n' ' '
}

# The MD5 of each decoded frame, as 24-bit BGR: the last field of framemd5.
frame_hashes() {
  ffmpeg -nostdin -v error "$@" -pix_fmt bgr24 -f framemd5 - | grep -v '^#' | sed 's/.*, *//'
}

for movie_case in \
  "dib-554x376x32 DIB 554x376x32 5 bitmap" \
  "dib-101x61x24 DIB 101x61x24 3 bitmap" \
  "dib-101x61x24-raw DIB 101x61x24 3 raw" \
  "dib-64x40x32-raw DIB 64x40x32 3 raw" \
  "xvid-64x48x32 xvid 64x48x32 3 bitmap"; do
  # name codec WxHxdepth count bitmap|raw
  read -r name codec shape count mode <<EOF
$movie_case
EOF
  movie=$work/$name.avi
  frames=$work/$name.raw
  out=$(run_writer movie "$(windows_path "$movie")" "$(windows_path "$frames")" \
    "$codec" "$shape" "$count" "$mode") || true
  width=${shape%%x*}
  rest=${shape#*x}
  height=${rest%%x*}
  depth=${rest#*x}
  case $codec in
  DIB)
    if [ "$out" != "taken $count" ]; then
      fail "$name: the writer said \"$out\""
      continue
    fi
    got=$(probe "$movie")
    echo "$name: $got"
    want="codec_name=rawvideo width=$width height=$height r_frame_rate=25/1 nb_read_packets=$count "
    [ "$got" = "$want" ] || fail "$name: ffprobe says \"$got\", not \"$want\""
    if [ "$depth" = 32 ]; then pixels=bgr0; else pixels=bgr24; fi
    frame_hashes -i "$movie" >"$work/$name.movie.md5"
    frame_hashes -f rawvideo -pix_fmt "$pixels" -video_size "${width}x$height" \
      -framerate 25 -i "$frames" >"$work/$name.frames.md5"
    [ "$(wc -l <"$work/$name.frames.md5")" -eq "$count" ] ||
      fail "$name: the frames handed over are not $count"
    cmp -s "$work/$name.movie.md5" "$work/$name.frames.md5" ||
      fail "$name: the movie's frames differ from those handed over"
    ;;
  xvid)
    echo "$name: $out"
    case $out in
    "taken $count")
      got=$(probe "$movie")
      want="codec_name=mpeg4 width=$width height=$height r_frame_rate=25/1 nb_read_packets=$count "
      [ "$got" = "$want" ] || fail "$name: ffprobe says \"$got\", not \"$want\""
      ;;
    "refused: Unable to Create Compressed Stream: Check your CODEC options: "?*) ;;
    *) fail "$name: the writer said \"$out\"" ;;
    esac
    ;;
  esac
done

# Kept frames built into a movie: uncompressed, every frame goes in; with
# 'xvid', either every frame goes in or, refused, every frame is kept.
for compress in 0 1; do
  folder=$work/kept-$compress
  movie=$work/kept-$compress.avi
  out=$(run_writer build "$(windows_path "$folder")" "$(windows_path "$movie")" "$compress" 4) ||
    true
  echo "kept frames, compress $compress: $(echo "$out" | tr '\n' '|')"
  case $out in
  *"frames left 0")
    got=$(probe "$movie")
    case $got in
    *"nb_read_packets=4 ") ;;
    *) fail "kept frames, compress $compress: ffprobe says \"$got\"" ;;
    esac
    ;;
  *"Unable to Create Compressed Stream: Check your CODEC options"*"frames left 4")
    [ "$compress" = 1 ] || fail "kept frames, uncompressed: refused"
    ;;
  *) fail "kept frames, compress $compress: the build said \"$out\"" ;;
  esac
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s); Wine's messages: $work/wine.log"
  exit 1
fi
echo "all movies as expected"
