# The ScreenCast portal's grants under GNOME Shell: kept in the permission
# store, their tokens in the program's token file.
# Sourced by drive_telvrin.sh.

# Grants the program the monitors numbered as arguments (0 the first), as if
# its user had chosen them in the portal's dialog before and asked to keep
# the choice: the grant is in the permission store, its token in the
# program's token file.
grant_monitors() {
  local token
  token=$(tlvr_gnome_grant "$@") || fail "could not write a grant into the permission store"
  "${tlvr_as_session_user[@]}" sh -c 'mkdir -p "${1%/*}" && umask 077 && echo "$2" >"$1"' \
    sh "$token_file" "$token" || fail "could not write $token_file"
}

# The permission store's entry for restore token $1 (empty when it has
# none).
stored_grant() {
  "${tlvr_as_session_user[@]}" gdbus call --session \
    --dest org.freedesktop.impl.portal.PermissionStore \
    --object-path /org/freedesktop/impl/portal/PermissionStore \
    --method org.freedesktop.impl.portal.PermissionStore.Lookup screencast "$1" 2>/dev/null || true
}

# The portal takes a grant out of the store while a session uses it and
# puts it back, under the same token, when that session closes. Waits until
# the token in the program's token file is back in the store, granting the
# monitors with the match strings given as arguments.
wait_grant_kept() {
  local token entry want
  want=$(printf "<'%s'>\n" "$@" | sort)
  for _ in $(seq 100); do
    token=$(cat "$token_file" 2>/dev/null) || true
    entry=$(stored_grant "$token")
    [[ -n $token && $(grep -oE "<'[^']*'>" <<<"$entry" | sort) == "$want" ]] && return 0
    sleep 0.1
  done
  fail "no grant of $* kept under the token in $token_file ($token): $entry"
}

# Fails when the portal's dialog, which asks which monitors to share, is
# shown.
expect_no_portal_dialog() {
  ! gnome_shows_window 'Screen Share' || fail "the portal asked which monitors to share"
}
