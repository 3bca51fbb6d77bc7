# The words after a Pester suite's name, `./test.sh pester|deploy [FILE ...] [--name PATTERN]`, for
# tests/pester/Invoke-Tests.ps1: the arrays `files` (the test files given) and `name_filter`
# (-FullName PATTERN, or empty). Source it, then call `pester_selection "$@"`; on a word it does not
# take it prints one line and returns 1.
pester_selection() {
  files=() name_filter=()
  while [ $# -gt 0 ]; do
    case "$1" in
      --name)
        [ $# -ge 2 ] || { echo "--name needs a pattern (a Pester full name, wildcards allowed)"; return 1; }
        [ ${#name_filter[@]} -eq 0 ] || { echo "--name is taken once"; return 1; }
        name_filter=(-FullName "$2"); shift 2 ;;
      -*) echo "unknown option $1: the suite takes test files and --name PATTERN"; return 1 ;;
      *) files+=("$1"); shift ;;
    esac
  done
}
