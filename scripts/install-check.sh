#!/usr/bin/env bash
# The install step as the README gives it, checked:
#   scripts/install-check.sh install <build folder> <prefix>
#     installs the build into the prefix (emptied first) and checks what is
#     there: drivers, libraries, headers, share files, and RPATHs relative to
#     the programs;
#   scripts/install-check.sh run <prefix> <work folder>
#     runs the installed programs from a folder of their own, with no share/
#     and no library path: a short survey, the SLAM job on it, a short
#     colouring kit and its colouring.
set -euo pipefail
fail() { echo "install check: $*" >&2; exit 1; }

case "${1:-}" in
install)
  build="$2" prefix="$3"
  rm -rf "$prefix"
  cmake --install "$build" --prefix "$prefix" >"$build/install-test.log" || fail "cmake --install failed; see $build/install-test.log"
  for f in bin/qlx_slam bin/qlx_survey bin/qlx_merge bin/qlx_colour bin/qlx_sample_job \
           lib/libwembo_refine.so lib/libmapmerge_opt.so lib/libql_cloudtint.so lib/libqldata_codec.so \
           include/wembo_refine/startNewSlamMapping.h include/mapmerge_opt/mapmerge_opt.h \
           include/ql_cloudtint/ColoringRun.h include/ql_cloudtint_export.h \
           bin/share/algorithmConfiguration/coloringConfig.yaml bin/share/modelfile/roi.qlxdata \
           lib/libQLX_LabelAlg.so lib/libplatform_mmdeploy.so include/QLX_LabelAlg/ClasssificationAlgSemformer.h \
           include/mmdeploy/segmentor.hpp bin/share/modelfile/segformer/deploy.json; do
    [ -e "$prefix/$f" ] || fail "$f was not installed"
  done
  for f in "$prefix"/bin/qlx_* "$prefix"/lib/*.so; do
    runpath="$(readelf -d "$f" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p; s/.*(RPATH).*\[\(.*\)\]/\1/p')"
    [ "$runpath" = '$ORIGIN/../lib' ] || fail "$f has the RPATH \"$runpath\", not \$ORIGIN/../lib"
  done
  echo "installed into $prefix"
  ;;
run)
  prefix="$2" work="$3"
  rm -rf "$work"
  mkdir -p "$work/home"
  cd "$work"
  unset LD_LIBRARY_PATH
  export XDG_DATA_HOME="$work/home" TMPDIR="$work/tmp"
  mkdir -p "$TMPDIR"
  # Every library of the project comes from the prefix.
  if ldd "$prefix/bin/qlx_slam" | grep -q "not found"; then fail "qlx_slam misses a library"; fi
  lib="$(readlink -f "$prefix/lib")"
  outside="$(ldd "$prefix/bin/qlx_slam" | awk '$3 ~ /libwembo|libqldata|libplatform_|libql_/ {print $3}' |
    xargs -r readlink -f | grep -v "^$lib/" || true)"
  [ -z "$outside" ] || fail "qlx_slam loads project libraries from outside the prefix: $outside"

  "$prefix/bin/qlx_survey" generate --model K7 --duration 6 --truth-spacing 0 --out "$work/survey" >survey.out 2>&1 ||
    { cat survey.out >&2; fail "qlx_survey generate failed"; }
  "$prefix/bin/qlx_slam" "$work/survey" --out "$work/jobs" >slam.out 2>slam.err ||
    { cat slam.out slam.err >&2; fail "qlx_slam failed"; }
  grep -qx "end: finish" slam.out || fail "the SLAM job did not finish"
  [ -s "$(sed -n 's/^container: //p' slam.out)" ] || fail "the SLAM job wrote no container"

  "$prefix/bin/qlx_survey" colour-kit --duration 4 --threads 2 --out "$work/kit" >kit.out 2>&1 ||
    { cat kit.out >&2; fail "qlx_survey colour-kit failed"; }
  "$prefix/bin/qlx_colour" "$work/kit/cfg.yaml" >colour.out 2>colour.err ||
    { cat colour.out colour.err >&2; fail "qlx_colour failed"; }
  grep -qx "parameters: $prefix/bin/share/algorithmConfiguration/coloringConfig.yaml" colour.out ||
    fail "qlx_colour did not take the installed parameters"
  grep -qx "code: 0 (coloured cloud and container written)" colour.out || fail "the colouring did not end with 0"
  [ -z "$(ls -A "$TMPDIR")" ] || fail "qlx_colour left $(ls -A "$TMPDIR") in its TMPDIR"
  echo "the installed drivers ran a survey, a SLAM job and a colouring from $prefix"
  ;;
*)
  echo "usage: $0 install <build> <prefix> | run <prefix> <work>" >&2
  exit 64
  ;;
esac
