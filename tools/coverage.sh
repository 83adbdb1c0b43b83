#!/usr/bin/env bash
# make coverage: merges the tracefiles the test processes left in RUNS,
# renders them as HTML in OUT/html and prints the line and function coverage
# of proyecto/ and BSP/.
# Usage: tools/coverage.sh RUNS OUT SOURCE_ROOT
set -eu
runs=$1 out=$2 root=$3
shopt -s nullglob
files=("$runs"/*.info)
if [ ${#files[@]} -eq 0 ]; then
    echo "coverage: no test left a tracefile in $runs" >&2
    exit 1
fi
args=()
for f in "${files[@]}"; do args+=(-a "$f"); done
lcov -q "${args[@]}" -o "$out/all.info"
# The compiler's run-time library has no sources here: the report is ours.
lcov -q --extract "$out/all.info" "$root/proyecto/*" "$root/BSP/*" -o "$out/tavu.info"
genhtml -q --demangle-cpp --prefix "$root" -t "Tavu test suite" -o "$out/html" "$out/tavu.info"

# LF/LH and FNF/FNH summed over a directory's files.
summary() {
    awk -F: -v dir="$root/$1/" '
        /^SF:/ { ours = index($2, dir) == 1 }
        ours && /^LF:/ { lf += $2 } ours && /^LH:/ { lh += $2 }
        ours && /^FNF:/ { ff += $2 } ours && /^FNH:/ { fh += $2 }
        END {
            printf "%-10s %6.1f%% (%d of %d)   %6.1f%% (%d of %d)\n", d,
                   lf ? 100 * lh / lf : 0, lh, lf, ff ? 100 * fh / ff : 0, fh, ff
        }' d="$1/" "$out/tavu.info"
}
echo "coverage of the test suite's runs of the image (${#files[@]} test processes):"
printf "%-10s %-22s   %s\n" "" "lines" "functions"
summary proyecto
summary BSP
echo "report: $out/html/index.html"
