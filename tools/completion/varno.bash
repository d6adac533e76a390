# SPDX-License-Identifier: MIT
# bash completion for varno: the tool itself says what a word may become.
# It is run as the command line names it (a varno off PATH completes too),
# and each line it prints is one candidate, as it is: never split further
# nor put through pathname expansion.
_varno() {
    local tool=${COMP_WORDS[0]} candidate
    [[ $tool == "~"* ]] && tool=$HOME${tool:1}
    COMPREPLY=()
    while IFS= read -r candidate; do
        COMPREPLY+=("$candidate")
    done < <("$tool" __complete -- "${COMP_WORDS[@]:1:COMP_CWORD}" 2>/dev/null)
}
complete -o default -F _varno varno
