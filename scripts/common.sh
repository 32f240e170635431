# Shared by scripts/run, scripts/test and scripts/fuzz (sourced, not run).

# Through sudo (root, with SUDO_USER set): installs the missing packages as root, then runs the
# calling script again as the user who called sudo, so that build folders belong to that user.
# Does nothing otherwise. Arguments: the script's own path and arguments.
as_calling_user() {
  if [[ $(id -u) -ne 0 || -z "${SUDO_USER:-}" || "${SUDO_USER}" == root ]]; then
    return 0
  fi
  scripts/setup
  echo "scripts/$(basename "$1"): packages are in place; building and running as ${SUDO_USER}, not as root" >&2
  exec sudo -u "$SUDO_USER" -H --preserve-env=DISPLAY,XAUTHORITY,WAYLAND_DISPLAY,TESTAPP_HOST_DISPLAY,TESTAPP_GLX_EXTENSIONS,FUZZ_WORK_DIR -- "$@"
}

# Stops with a clear message when build/<preset> exists but cannot be written by the caller
# (left by an earlier run as root).
check_build_dir() {
  local dir="build/$1" blocked
  [[ -e build ]] || return 0
  blocked=$(find build -maxdepth 0 ! -writable -print -quit)
  if [[ -z "$blocked" && -e "$dir" ]]; then
    blocked=$(find "$dir" -maxdepth 2 ! -writable -print -quit)
  fi
  if [[ -n "$blocked" ]]; then
    echo "scripts/$(basename "$0"): $blocked belongs to $(stat -c %U "$blocked") and $(id -un) cannot" \
         "write to it (left by an earlier run as root?); remove it once: sudo rm -rf $dir" >&2
    exit 1
  fi
}
