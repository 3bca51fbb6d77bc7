# One run at a time in a fixed build folder of this checkout: a second run that needs the same folder
# waits, saying so, instead of building and linking into it at the same time. Source it, then call
# `hold_build_folder DIR`; the hold lasts until the calling shell ends.
hold_build_folder() {
  mkdir -p "$(dirname "$1")" || return 1
  exec {build_folder_lock}>"$1.lock" || return 1
  if ! flock -n "$build_folder_lock"; then
    echo "waiting: another run in this checkout is using $1"
    flock "$build_folder_lock" || return 1
  fi
}
