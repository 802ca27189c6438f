#!/usr/bin/env bash
# A program of one's own built on an install: cmake --install to a folder of
# the test's own, tests/package/consumer built there with
# find_package(zanthic CONFIG) and nothing of the source tree, and its START
# taken by the installed camera_host, waiting on a queue of the test's own.
set -euo pipefail
source "$(dirname "$0")/../e2e/lib.sh"
e2e_use_broker
W=$E2E_WORK
video=$ZANTHIC_BUILD_DIR/share/sample.avi
[[ -f $video ]] || { fail "no sample video $video (cmake --build --target sample_video)"; e2e_finish; }

cmake --install "$ZANTHIC_BUILD_DIR" --prefix "$W/prefix" >"$W/install.log" 2>&1 \
  || { cat "$W/install.log"; fail "cmake --install failed"; e2e_finish; }
for file in lib/cmake/zanthic/zanthicConfig.cmake lib/cmake/zanthic/zanthicConfigVersion.cmake \
    include/zanthic/AQStream.h include/zanthic/compat/qpid/messaging/Connection.h \
    share/zanthic/zanthic.avsc bin/camera_host lib/systemd/system/zanthic-camera@.service \
    etc/zanthic/facedetect.env; do
  check "the install holds $file" test -e "$W/prefix/$file"
done

consumer=$(dirname "$0")/consumer
if cmake -S "$consumer" -B "$W/consumer" -DCMAKE_PREFIX_PATH="$W/prefix" >"$W/consumer.log" 2>&1 \
    && cmake --build "$W/consumer" >>"$W/consumer.log" 2>&1; then
  say "ok: the consumer builds with find_package(zanthic CONFIG)"
else
  fail "the consumer does not build: $(tail -n 20 "$W/consumer.log")"
  e2e_finish
fi
check "the consumer's build names nothing of the source or build tree" \
  bash -c "! grep -rlE '$ZANTHIC_ROOT/(libs|compat|apps)|$ZANTHIC_BUILD_DIR/lib' '$W/consumer/CMakeFiles/send_start.dir'/{flags.make,link.txt}"
# The folder the loader takes LIBRARY from for PROGRAM.
loaded_from() { ldd "$1" | awk -v l="$2" '$1 ~ "^" l "\\.so" { print $3 }' | xargs -r realpath | xargs -r dirname; }
check "the consumer runs on the installed libzanthic_messaging" \
  test "$(loaded_from "$W/consumer/send_start" libzanthic_messaging)" = "$W/prefix/lib"
# A version the package does not promise to be compatible with is refused.
cat >"$W/wants-1.0.cmake" <<CMAKE
find_package(zanthic 1.0 CONFIG QUIET PATHS "$W/prefix" NO_DEFAULT_PATH)
if(zanthic_FOUND)
  message(FATAL_ERROR "zanthic 1.0 found")
endif()
CMAKE
check "find_package(zanthic 1.0) does not take 0.1" cmake -P "$W/wants-1.0.cmake"

queue="zanthic.consumertest.$$;{create:always,node:{type:queue}}"
check "the installed camera_host runs on the installed libraries" \
  test "$(loaded_from "$W/prefix/bin/camera_host" libzanthic_vision_camera)" = "$W/prefix/lib"
pl_spawn camera "$W/camera_host.log" "$W/prefix/bin/camera_host" --source "$video" --loop \
  --command-address="$queue"
pl_wait_line camera 'waiting for START' 20
check "the consumer sends START" "$W/consumer/send_start" "$queue"
check "camera_host receives the consumer's START" pl_wait_line camera 'received START' 20
check "camera_host publishes frames after it" pl_wait_line camera 'published [1-9][0-9]* frames' 20
pl_stop camera 5
check "camera_host ends with status 0" test "${PL_STATUS_OF[camera]}" -eq 0
check "no process is left" e2e_check_no_leftovers
e2e_finish
