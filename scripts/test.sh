#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the fuzz targets for a
# bounded time (QVR_FUZZ_SECONDS each, 60 by default, 0 to skip), then the test suite. A build
# that prints a warning fails the run, the run command's release build among them.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_missing
# This run's own log of cache results, so the summary counts only its builds: the cache's global
# counters are shared with every other build that uses it at the same time.
export CCACHE_STATSLOG="$ROOT/build/ccache-stats.log"
mkdir -p "$ROOT/build"
rm -f "$CCACHE_STATSLOG"
build_checked dev

FUZZ_SECONDS="${QVR_FUZZ_SECONDS:-60}"
if [ "$FUZZ_SECONDS" -gt 0 ]; then
  FUZZ_TARGETS=(ordalex_fuzz key_fuzz revision_fuzz catalogue_fuzz parser_fuzz cbor_fuzz msgpack_fuzz)
  build_checked fuzz "${FUZZ_TARGETS[@]}"
  mkdir -p build/fuzz/artifacts
  # One fuzzer per core at once (four at most: each may hold up to its 4 GiB limit); each runs
  # single-threaded for its own bounded time, so running them side by side changes no result.
  jobs="$(nproc)"
  if [ "$jobs" -gt 4 ]; then jobs=4; fi
  fuzz_one() {
    local t="$1"
    mkdir -p "build/fuzz/corpus/$t"
    # Committed seeds (fuzz/corpus/<name> for <name>_fuzz) are read as a second corpus; new
    # inputs go to the first directory only.
    local seeds=()
    if [ -d "fuzz/corpus/${t%_fuzz}" ]; then seeds=("fuzz/corpus/${t%_fuzz}"); fi
    # Faults of long inputs (operator and call chains thousands long) need room to be found.
    local limits=()
    if [ "$t" = parser_fuzz ]; then limits=(-max_len=32768); fi
    # A fixed seed keeps a run repeatable: a finding in CI can be replayed as it happened.
    "build/fuzz/fuzz/$t" -seed=1 -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=4096 \
      -artifact_prefix="build/fuzz/artifacts/$t-" -print_final_stats=0 "${limits[@]}" "build/fuzz/corpus/$t" "${seeds[@]}" \
      > "build/fuzz/$t.log" 2>&1
  }
  failed=()
  for ((i = 0; i < ${#FUZZ_TARGETS[@]}; i += jobs)); do
    batch=("${FUZZ_TARGETS[@]:i:jobs}")
    echo "Fuzzing ${batch[*]} for ${FUZZ_SECONDS}s each"
    pids=()
    for t in "${batch[@]}"; do fuzz_one "$t" & pids+=($!); done
    for k in "${!batch[@]}"; do
      t="${batch[$k]}"
      if wait "${pids[$k]}"; then
        tail -n 3 "build/fuzz/$t.log"
      else
        failed+=("$t")
      fi
    done
  done
  # The whole report of each finding (what failed, the stack).
  for t in "${failed[@]}"; do
    echo "Finding of $t:"
    grep -v "NEW_FUNC" "build/fuzz/$t.log" | tail -n 60
  done
  if [ "${#failed[@]}" -gt 0 ]; then exit 1; fi
fi

# Engine threads and stack segments under AddressSanitizer: a thread that leaves while another
# frees its stack, or a switch of stacks the sanitizer was not told of, shows here.
build_checked asan engine_exe_test
build/asan/tests/engine/exe/engine_exe_test --gtest_brief=1

# The tracker as the run command builds it: optimised further and without assertions, which can
# warn where the dev tree does not. The whole tree costs about as much as the dev tree again, so
# where the change since main is known, only what it touches is compiled at those flags: the
# release objects of the dev objects that read a changed file. The whole tree is built when main
# cannot be found, or when the build's own files changed.
check_release_warnings() {
  local base="" ref
  for ref in origin/main main; do
    if base="$(git merge-base HEAD "$ref" 2>/dev/null)"; then break; fi
    base=""
  done
  if [ -z "$base" ]; then
    build_checked release qvr-tracker
    return
  fi
  local changed
  changed="$( (git diff --name-only "$base" -- .; git ls-files --others --exclude-standard) | sort -u)"
  if grep -qE '(^|/)CMakeLists\.txt$|^cmake/|^CMakePresets\.json$|^scripts/' <<<"$changed"; then
    build_checked release qvr-tracker
    return
  fi
  [ -z "$changed" ] && return
  cmake --preset release >/dev/null
  # The dev objects whose recorded inputs, named relative to build/dev, hold a changed file, and
  # of them those the release tree builds too.
  local objects
  objects="$(ninja -C build/dev -t deps | awk -v changed="$changed" '
    BEGIN { n = split(changed, files, "\n"); for (i = 1; i <= n; i++) want["../../" files[i]] = 1 }
    /: #deps / { object = substr($1, 1, length($1) - 1); next }
    { sub(/^ +/, ""); if ($0 in want) hit[object] = 1 }
    END { for (o in hit) print o }' | sort)"
  local release_objects
  release_objects="$(comm -12 <(echo "$objects") <(ninja -C build/release -t targets all | sed 's/: .*//' | sort) | sed '/^$/d')"
  [ -z "$release_objects" ] && return
  echo "Compiling at the run command's flags the $(wc -l <<<"$release_objects") objects the change since main reads"
  # shellcheck disable=SC2086
  check_warnings release ninja -C build/release $release_objects
}
check_release_warnings

if command -v ccache >/dev/null 2>&1; then
  echo "Compiler cache over this run's builds:"
  if [ -f "$CCACHE_STATSLOG" ]; then ccache --show-log-stats; fi
fi

# What the tests may take, in MiB: what the system has available, or less where this process's
# cgroup (v2, or v1's memory controller) holds less room; QVR_TEST_MEMORY_MIB sets it instead.
test_memory_mib() {
  if [ -n "${QVR_TEST_MEMORY_MIB:-}" ]; then
    echo "$QVR_TEST_MEMORY_MIB"
    return
  fi
  local mib limit="" used="" group
  mib="$(awk '/^MemAvailable:/ { print int($2 / 1024) }' /proc/meminfo)"
  group="$(awk -F: '$1 == "0" { print $3 }' /proc/self/cgroup)"
  if [ -n "$group" ] && [ -f "/sys/fs/cgroup$group/memory.max" ]; then
    limit="$(cat "/sys/fs/cgroup$group/memory.max")"
    used="$(cat "/sys/fs/cgroup$group/memory.current")"
  else
    group="$(awk -F: '$2 ~ /(^|,)memory(,|$)/ { print $3 }' /proc/self/cgroup)"
    if [ -n "$group" ] && [ -f "/sys/fs/cgroup/memory$group/memory.limit_in_bytes" ]; then
      limit="$(cat "/sys/fs/cgroup/memory$group/memory.limit_in_bytes")"
      used="$(cat "/sys/fs/cgroup/memory$group/memory.usage_in_bytes")"
    fi
  fi
  if [[ "$limit" =~ ^[0-9]+$ && "$used" =~ ^[0-9]+$ ]]; then
    local room=$(((limit - used) / 1048576))
    if [ "$room" -lt "$mib" ]; then mib="$room"; fi
  fi
  echo "$mib"
}
# As many tests at once as the cores take and the memory holds: each test is declared to need
# some of the memory found available now (1 GiB, the few over large inputs 2 GiB; see
# qvr_test in cmake/toolchain.cmake), a ctest resource counted in MiB, so that on a machine of
# 8 GB a few run at once and on a large one as many as it has cores.
available_mib="$(test_memory_mib)"
resources="$ROOT/build/dev/test-resources.json"
printf '{"version":{"major":1,"minor":0},"local":[{"mem":[{"id":"0","slots":%s}]}]}\n' \
  "$available_mib" > "$resources"
echo "Testing on $(nproc) cores with ${available_mib} MiB available"
# Each test's peak resident memory, recorded by the wrapper every test runs under
# (tests/peak_memory.cpp): the ten largest are listed at the end, and a test past 2 GB fails.
peaks="$ROOT/build/dev/test-peaks.tsv"
rm -f "$peaks"
status=0
QVR_PEAK_LOG="$peaks" ctest --preset dev -j "$(nproc)" --resource-spec-file "$resources" || status=$?
if [ -f "$peaks" ]; then
  echo "The ten tests of the largest peak resident memory:"
  # awk reads the whole sort: a head that left early would end it with a broken pipe.
  sort -t$'\t' -k1,1nr "$peaks" |
    awk -F'\t' 'NR <= 10 { printf "  %8.1f MB  %s\n", $1 * 1024 / 1e6, $2 }'
  over="$(awk -F'\t' '$1 * 1024 >= 2e9' "$peaks")"
  if [ -n "$over" ]; then
    echo "Tests past 2 GB of resident memory:"
    echo "$over" | awk -F'\t' '{ printf "  %8.1f MB  %s\n", $1 * 1024 / 1e6, $2 }'
    status=1
  fi
fi
if [ "$status" -ne 0 ]; then exit "$status"; fi

# The tests that bound a time, again on two cores made three times oversubscribed.
bash "$ROOT/scripts/timing_under_load.sh"
