#!/usr/bin/env bash
# man_page.sh PROGRAM OUT: OUT (gzipped, without a time stamp) is PROGRAM's
# manual page, made by help2man from its --help and --version; the NAME line is
# the first phrase of the summary --help prints under its usage line. The
# program runs in an empty environment, so that nothing of the builder's
# settings (a broker, a display) gets into the page.
set -euo pipefail
program=$1 out=$2
name=$(basename "$program")
clean=(env -i PATH="$PATH" LC_ALL=C.UTF-8 ${SOURCE_DATE_EPOCH:+SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH})
summary=$("${clean[@]}" "$program" --help | sed -n 2p | sed -E 's/[:.,;] .*//; s/[:.,;]$//')
summary="$(tr '[:upper:]' '[:lower:]' <<<"${summary:0:1}")${summary:1}"
"${clean[@]}" help2man --no-info --name="$summary" --section=1 --source=zanthic "$program" >"$out.tmp"
gzip -9n <"$out.tmp" >"$out"
rm -f "$out.tmp"
echo "manual page $name.1: $summary"
