# Scenarios of the program installed, or run by an ordinary user: the frame
# folder in that user's cache.
# Sourced by drive_telvrin.sh.

# Installed under a prefix only root may write to, and run by an ordinary
# user with a home of its own: the frames wait in that user's cache, and the
# movie goes where the user chose.
installed_by_user() {
  ((EUID == 0)) || skip "installing for another user, and becoming that user, need root"
  cmake --install "$build_folder" --prefix "$work/prefix" >"$work/install.log" ||
    fail "cmake --install failed: $(cat "$work/install.log")"
  add_user_home
  if "${as_user[@]}" test -w "$work/prefix/bin"; then fail "$user can write to $work/prefix/bin"; fi
  record_as_user "$work/prefix/bin/telvrin" uncompressed
  [[ ! -e "$work/prefix/bin/temp" ]] || fail "a frame folder was made beside the installed program"
}

# The program the Debian package installed, run by an ordinary user. Only
# where tests/package/deb_package.sh installed the package and passes its
# program.
installed_package() {
  ((EUID == 0)) || skip "becoming another user needs root"
  [[ $telvrin == /usr/bin/telvrin ]] &&
    dpkg-query -W -f='${Status}' tlvr 2>/dev/null | grep -q "ok installed" ||
    skip "needs the tlvr package installed: tests/package/deb_package.sh runs this"
  add_user_home
  local codec
  for codec in uncompressed compressed; do
    record_as_user /usr/bin/telvrin "$codec"
    mv "$home/movies/movie.avi" "$home/movies/$codec.avi"
  done
  # Beside what the user made, only the program's cache folder (and Qt's
  # note of where its file dialog was) is left in the home.
  local left
  left=$(cd "$home" && find . -mindepth 1 -path ./movies -prune -o -path ./.cache -prune -o \
    -path ./.config -prune -o -print)
  [[ -z "$left" ]] || fail "left in the user's home: $left"
  left=$(cd "$home" && find .cache .config -mindepth 1 -maxdepth 1 ! -name telvrin \
    ! -name QtProject.conf 2>/dev/null)
  [[ -z "$left" ]] || fail "left in the user's home: $left"
}

# An ordinary user, $user, with a home of its own in the test's folder,
# $home, holding a folder "movies"; as_user runs a command as that user.
add_user_home() {
  user=tlvr-e2e
  add_user "$user"
  chmod 755 "$work"
  home="$work/home"
  install -d -o "$user" -g "$(id -g "$user")" -m 700 "$home" "$home/movies"
  as_user=(setpriv --reuid="$user" --regid="$(id -g "$user")" --init-groups
           env -u XDG_CACHE_HOME -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_RUNTIME_DIR
           HOME="$home" USER="$user" LOGNAME="$user")
}

# Runs installed program $1 as $user, records a $2 (compressed or
# uncompressed) movie into ~/movies/movie.avi and checks it: frames wait in
# the user's cache folder, none is left after, and the movie is the user's.
# While frames wait, command $3, when given, runs with that folder.
record_as_user() {
  launch "$1" "$home/movies" "${as_user[@]}"
  [[ $2 == compressed ]] || uncheck_compactado
  start_recording
  sleep 2
  local cache="$home/.cache/telvrin/temp"
  # Compressed frames may all be in the movie already.
  [[ $2 == compressed ]] || expect_frames_waiting "$cache"
  [[ -z ${3:-} ]] || "$3" "$cache"
  sleep 1
  press_parar
  local summary
  summary_then_close
  check_recorded_movie "$home/movies/movie.avi" "$2" "$(summary_frames "$summary")"
  [[ $(stat -c %U "$home/movies/movie.avi") == "$user" ]] || fail "the movie is not $user's"
  expect_no_frame_files "$cache"
}

# Beside the program, a "temp" that is not the user's: root's, everyone may
# write in it, and it holds root's files, pictures named like frames among
# them. Run by an ordinary user, the program takes it for nobody's frame
# folder: it records into the user's cache, where only that user may read
# the frames, asks nothing about earlier frames, and leaves the folder and
# every file in it as they were.
beside_someone_elses_temp() {
  ((EUID == 0)) || skip "another user's folder, and becoming a user, need root"
  local user home as_user
  add_user_home
  local program="$work/program"
  install -d -o "$user" -g "$(id -g "$user")" -m 755 "$program"
  install -d -m 777 "$program/temp"
  echo "root's notes" >"$program/temp/notes.txt"
  ffmpeg -v error -f lavfi -i testsrc2=s=320x240 -frames:v 1 -pix_fmt bgra "$program/temp/1.bmp"
  ffmpeg -v error -f lavfi -i testsrc2=s=200x150 -frames:v 1 -pix_fmt bgra "$program/temp/5.bmp"
  local before
  before=$(cd "$program/temp" && stat -c '%n %a %U %s %Y' . * && md5sum *)
  cp "$telvrin" "$program/telvrin"
  "${as_user[@]}" test -w "$program/temp" || fail "$user cannot write in $program/temp"

  # An offer about frames found in the folder would come before the save
  # dialog, which then never opens.
  record_as_user "$program/telvrin" uncompressed expect_private_frames
  [[ $(cd "$program/temp" && stat -c '%n %a %U %s %Y' . * && md5sum *) == "$before" ]] ||
    fail "$program/temp changed: $(ls -la "$program/temp")"
  local beside
  beside=$(find "$program" -mindepth 1 -maxdepth 1 -name 'temp?*')
  [[ -z "$beside" ]] || fail "made beside the program: $beside"
}

# The frame folder $1 in the user's cache, the folders above it up to the
# cache and the frames in it are the user's alone.
expect_private_frames() {
  local open
  open=$(find "$home/.cache" "$home/.cache/telvrin" "$1" -maxdepth 0 ! -perm 700
         find "$1" -maxdepth 1 -name '*.bmp' ! -perm 600)
  [[ -z "$open" ]] || fail "open to others: $(stat -c '%n %a' $open)"
}
