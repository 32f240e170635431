# shellcheck shell=bash
# Shared by bench/compare_instructions and bench/framework_instructions (sourced, not run).

# Runs build/bench/<program> --count [options] under callgrind, which counts nothing until the
# program starts a count and writes every count the program dumps as a profile of its own
# (benchsupport::Counted in bench/BenchSupport.h). Prints the program's NOTE lines and sets
# `counts` to one line per profile, in the order they were dumped: its name, a tab, its
# instruction count. Ends the calling script with a message when the program or valgrind is
# missing or the program fails.
# Arguments: the calling script's name, the build directory, the program, its options.
count_instructions() {
  local caller=$1 bench="$2/bench/$3"
  shift 3
  if [[ ! -x $bench ]]; then
    echo "$caller: $bench not found; build it first (cmake --build --preset default)" >&2
    exit 1
  fi
  if ! command -v valgrind >/dev/null; then
    echo "$caller: valgrind is not installed (scripts/setup installs it)" >&2
    exit 1
  fi
  local out
  out=$(mktemp -d)
  # shellcheck disable=SC2064 # the folder is named now, while `out` is set
  trap "rm -rf '$out'" EXIT
  valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$out/counts" \
    "$bench" --count "$@" >"$out/log" 2>&1 || {
    cat "$out/log" >&2
    exit 1
  }
  grep -h '^NOTE' "$out/log" || true

  # Every dump is a file of its own, numbered in turn: its name in the "desc: Trigger" line, its
  # count in "totals:". The dump at the program's end has no name and is left out.
  local i f name total
  # shellcheck disable=SC2034 # read by the calling script
  counts=$(
    for ((i = 1; ; ++i)); do
      f="$out/counts.$i"
      [[ -e $f ]] || break
      name=$(sed -n 's/^desc: Trigger: Client Request: //p' "$f")
      total=$(sed -n 's/^totals: //p' "$f")
      if [[ -n $name && -n $total ]]; then
        printf '%s\t%s\n' "$name" "$total"
      fi
    done
  )
}
