#!/bin/sh
# SPDX-License-Identifier: MIT
# The generated fuzz harness's mutator against libFuzzer's byte mutations
# alone, on one handler with four planted faults (fuzz/handler.cpp), each
# built alone: the executions to the first crash, the median of five seeds
# (a run that finds nothing within RUNS counts as more than RUNS; a seed's
# figure was seen to differ from one run of the script to the next), and
# the executions a second of each on the handler without a fault, by the
# clock and in instructions. clang with libFuzzer, AddressSanitizer and
# UBSan, one process a run, JOBS at once.
# Both start from the same corpus, each message at its least: the corpus's
# messages at their most would hand fault 1 over at once.
#   bench/fuzz_findings.sh BUILD [RUNS] [JOBS]     e.g. bench/fuzz_findings.sh build/default 2000000 4
set -eu
build=${1:?usage: fuzz_findings.sh BUILD [RUNS] [JOBS]}
runs=${2:-2000000}
jobs=${3:-4}
here=$(cd "$(dirname "$0")" && pwd)
source=$(dirname "$here")
build=$(cd "$build" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
clang=${CXX:-clang++}
"$build/tools/varno" generate --schema "$here/fuzz/bugs.schema" --lang fuzz --prefix bugs -o "$work" --corpus "$work/seeds"
mkdir "$work/corpus"
cp "$work"/seeds/*.least "$work/corpus/"
flags="-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined -I$source/include -I$build/include"
link="-L$build -lVarno-6 -Wl,-rpath,$build"
for bug in 0 1 2 3 4; do
    $clang $flags -DVARNO_FUZZ_LIBFUZZER "$work/bugs.varno.fuzz.cpp" -DBUG=$bug "$here/fuzz/handler.cpp" $link \
        -o "$work/mutator$bug" &
    $clang $flags "$here/fuzz/plain.cpp" -DBUG=$bug "$here/fuzz/handler.cpp" $link -o "$work/plain$bug" &
    wait
done

# One run: how many executions to the first crash ("-" when none), and the
# executions a second; "kind bug seed" in, "kind bug seed executions rate" out.
run() {
    kind=$1 bug=$2 seed=$3
    dir="$work/run-$kind-$bug-$seed"
    mkdir -p "$dir/inputs"
    start=$(date +%s.%N)
    (cd "$dir" && "$work/$kind$bug" -seed="$seed" -runs="$runs" -print_final_stats=1 -artifact_prefix="$dir/" \
        "$dir/inputs" "$work/corpus" >"$dir/log" 2>&1) || true
    seconds=$(echo "$(date +%s.%N) - $start" | bc)
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log")
    rate=$(echo "$executions / $seconds" | bc)
    if ls "$dir"/crash-* >/dev/null 2>&1; then found=$executions; else found=-; fi
    echo "$kind $bug $seed $found $rate"
    rm -rf "$dir"
}
for bug in 0 1 2 3 4; do
    for kind in mutator plain; do
        for seed in 1 2 3 4 5; do echo "$kind $bug $seed"; done
    done
done >"$work/plan"
# Each line of the plan run, JOBS at a time.
while read -r kind bug seed; do
    run "$kind" "$bug" "$seed" >>"$work/results" &
    while [ "$(jobs -p | wc -l)" -ge "$jobs" ]; do sleep 0.2; done
done <"$work/plan"
wait

median() {  # of five numbers, "-" above every number
    tr ' ' '\n' | sed "s/^-$/$((runs + 1))/" | sort -n | sed -n 3p | sed "s/^$((runs + 1))$/>$runs/"
}
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1)
echo "CPU: $cpu ($(nproc) threads), $($clang --version | head -n1), -runs=$runs, seeds 1-5"
printf '%-4s  %-34s  %-34s  %s\n' bug "mutator: median (each seed)" "plain libFuzzer: median (each seed)" ratio
for bug in 1 2 3 4; do
    m=$(sort -k3n "$work/results" | awk -v b=$bug '$1 == "mutator" && $2 == b {print $4}' | tr '\n' ' ')
    p=$(sort -k3n "$work/results" | awk -v b=$bug '$1 == "plain" && $2 == b {print $4}' | tr '\n' ' ')
    mm=$(echo $m | median) pm=$(echo $p | median)
    ratio=-
    case "$mm$pm" in *'>'*) ;; *) ratio=$(echo "scale=1; $pm / $mm" | bc) ;; esac
    printf '%-4s  %-34s  %-34s  %s\n' "$bug" "$mm ($m)" "$pm ($p)" "$ratio"
done
mr=$(awk '$1 == "mutator" && $2 == 0 {print $5}' "$work/results" | tr '\n' ' ')
pr=$(awk '$1 == "plain" && $2 == 0 {print $5}' "$work/results" | tr '\n' ' ')
mrm=$(echo $mr | median) prm=$(echo $pr | median)
echo "executions a second, no fault, median: mutator $mrm ($mr), plain $prm ($pr), ratio $(echo "scale=2; $mrm / $prm" | bc)"

# The clock is noisy on a shared machine: the same as instructions, under
# callgrind, each without sanitizers (which valgrind cannot run), seed 1.
if command -v valgrind >/dev/null 2>&1; then
    counted=100000
    plain_flags="-std=c++20 -O1 -gdwarf-4 -fsanitize=fuzzer -I$source/include -I$build/include"
    $clang $plain_flags -DVARNO_FUZZ_LIBFUZZER "$work/bugs.varno.fuzz.cpp" "$here/fuzz/handler.cpp" $link -o "$work/mutator-counted" &
    $clang $plain_flags "$here/fuzz/plain.cpp" "$here/fuzz/handler.cpp" $link -o "$work/plain-counted" &
    wait
    for kind in mutator plain; do
        mkdir -p "$work/counted-$kind"
        valgrind --tool=callgrind --callgrind-out-file="$work/$kind.callgrind" "$work/$kind-counted" -seed=1 \
            -runs=$counted "$work/counted-$kind" "$work/corpus" >/dev/null 2>&1 &
    done
    wait
    m=$(sed -n 's/^summary: //p' "$work/mutator.callgrind") p=$(sed -n 's/^summary: //p' "$work/plain.callgrind")
    echo "instructions an execution (callgrind, $counted runs): mutator $((m / counted)), plain $((p / counted)), rate ratio $(echo "scale=2; $p / $m" | bc)"
fi
