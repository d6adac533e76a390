# SPDX-License-Identifier: MIT
# fish completion for varno: the tool itself says what a word may become.
complete -c varno -f -a '(varno __complete -- (commandline -opc)[2..-1] (commandline -ct) 2>/dev/null)'
