#!/usr/bin/env bash
# Runs the tests that bound a time on a machine three times oversubscribed: each pinned to two
# cores beside six busy loops pinned to the same cores, so that a bound holds by what the code
# does, not by how idle the machine happens to be. The test command runs it after the suite;
# `bash scripts/timing_under_load.sh` runs it alone over an existing build/dev.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
TESTS_DIR="${QVR_TIMING_TESTS_DIR:-build/dev/tests}"

# The tests that bound a time: a test binary under $TESTS_DIR, then its gtest filter.
TIMING_TESTS=(
  "engine/ds/engine_ds_test ClauseBounds.*:BuiltinBoundsQueries.*:BuiltinBoundsQueriesDeathTest.*:PasswordHashQueries.*:PasswordClauses.*:PasswordHashQueriesDeathTest.*:CatalogueTest.SleepEndsAtTheQueryDeadline:BigTable.*:RemovalRaces.*"
  "engine/sql/engine_sql_test Regexes.*"
  "engine/fnc/engine_fnc_test StringFunctions.RegexReplaceStopsAtTheDeadline:BuiltinBounds.LongWorkStopsOnceTheQueryIsCancelled:BuiltinBounds.WorkThatFollowsItsInputStopsOnceTheQueryIsCancelled"
  "engine/exe/engine_exe_test CpuPool.*:MemoryBudget.*"
  "client/client_test ClientTest.AQueryStopsOnceItsCancelFlagIsSet"
  "main/tracker_test StartServer.AHeaderBlockAndABodyHaveEachABoundedTime:StartServer.AClientThatTakesBytesSteadilyKeepsItsConnectionAndOneThatStopsIsReset:StartServer.AClientThatPausesForLessThanTheLimitKeepsItsConnection:AbandonServer.*:WsServer.TheIdleLimitCountsOnlyWhileAReadWaitsOnThePeer:WsServer.APeerTakingALongMessageOutlivesTheIdleLimitAndOneThatStopsDoesNot:WsServer.WhatTheWritesLeaveInTheKernelIsLetGoByTheSendLimitWhateverFollowsIt:SharedServer.AConnectionClosedBeforeItsAnswerIsTakenKeepsItsPlacesUntilTakenOrReset:SharedServer.EveryRoadThatEndsAConnectionKeepsItUntilTakenOrResetsIt:BodyBudget.*"
  "main/tracker_app_test QueryEndpoint.TheQueryOfACallerThatWentAwayStops:RunnerSocket.*:DashboardSendLimit.*"
  "main/tracker_e2e_test SharedTracker.TheQueryOfACallerThatLeftStops:SharedTracker.ARunnerThatNeverAuthenticatesIsDroppedAfterTenSeconds:SharedTracker.ClosingMeasuresEachRowFromItsOwnStart:Tracker.TheWorkOfAQueryWhoseCallerLeftStops"
)

# The first two cores this process may run on (one where there is only one).
allowed="$(awk '/^Cpus_allowed_list:/ { print $2 }' /proc/self/status)"
cores=()
IFS=',' read -ra ranges <<< "$allowed"
for r in "${ranges[@]}"; do
  first="${r%-*}"
  last="${r#*-}"
  for ((c = first; c <= last && ${#cores[@]} < 2; c++)); do cores+=("$c"); done
done
pinned="$(IFS=','; echo "${cores[*]}")"

# The busy loops, and the test running, end with the step, however it ends.
busy=()
running=""
stop_all() {
  # The test's whole process group: its death tests run in children of their own.
  if [ -n "$running" ]; then kill -- "-$running" 2>/dev/null || true; fi
  if [ "${#busy[@]}" -gt 0 ]; then kill "${busy[@]}" 2>/dev/null || true; fi
  wait 2>/dev/null || true
}
trap stop_all EXIT
trap 'exit 130' INT TERM
for _ in 1 2 3 4 5 6; do
  taskset -c "$pinned" sh -c 'while :; do :; done' &
  busy+=($!)
done

echo "Timing-bound tests on cores $pinned beside ${#busy[@]} busy loops"
failed=()
for entry in "${TIMING_TESTS[@]}"; do
  binary="${entry%% *}"
  filter="${entry#* }"
  # In a process group of its own, waited for in the background, so that a signal to the step
  # is taken at once and ends the test with all its children.
  setsid taskset -c "$pinned" "$TESTS_DIR/$binary" --gtest_filter="$filter" --gtest_brief=1 &
  running=$!
  if ! wait "$running"; then failed+=("$binary"); fi
  running=""
done
if [ "${#failed[@]}" -gt 0 ]; then
  echo "Timing-bound tests failed under load in: ${failed[*]}"
  exit 1
fi
