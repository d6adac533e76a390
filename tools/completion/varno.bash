# SPDX-License-Identifier: MIT
# bash completion for varno: the tool itself says what a word may become.
_varno() {
    local IFS=$'\n'
    COMPREPLY=($(varno __complete -- "${COMP_WORDS[@]:1:COMP_CWORD}" 2>/dev/null))
}
complete -o default -F _varno varno
