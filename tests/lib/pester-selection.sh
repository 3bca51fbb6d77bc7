# The words after a Pester suite's name, `./test.sh pester|deploy [FILE ...] [--name PATTERN] [--list]`,
# for tests/pester/Invoke-Tests.ps1: the arrays `files` (the test files given, made absolute from the
# folder the caller stands in), `name_filter` (-FullName PATTERN, or empty), `list` (-List: print
# the selected tests, run none) and `network`, the command the run goes through from the repository's
# root: the test network (tests/server/with-test-network.sh), or nothing for a listing, which runs no
# test. Source it, then call `pester_selection "$@"` before changing folder; on a word it does not take
# it prints one line and returns 1.
pester_selection() {
  files=() name_filter=() list=() network=()
  while [ $# -gt 0 ]; do
    case "$1" in
      --name)
        [ $# -ge 2 ] || { echo "--name needs a pattern (a Pester full name, wildcards allowed)"; return 1; }
        [ ${#name_filter[@]} -eq 0 ] || { echo "--name is taken once"; return 1; }
        name_filter=(-FullName "$2"); shift 2 ;;
      --list) list=(-List); shift ;;
      -*) echo "unknown option $1: the suite takes test files, --name PATTERN and --list"; return 1 ;;
      /*) files+=("$1"); shift ;;
      *) files+=("$PWD/$1"); shift ;;
    esac
  done
  network=(bash tests/server/with-test-network.sh)
  [ ${#list[@]} -eq 0 ] || network=()
}
