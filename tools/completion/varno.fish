# SPDX-License-Identifier: MIT
# fish completion for varno: the tool itself says what a word may become,
# run as the command line names it (a varno off PATH completes too).
complete -c varno -f -a '(set -l tool (commandline -opc)[1]; $tool __complete -- (commandline -opc)[2..-1] (commandline -ct) 2>/dev/null)'
