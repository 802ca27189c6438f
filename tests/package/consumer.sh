#!/usr/bin/env bash
# A program of one's own built on an install: cmake --install to a folder of
# the test's own, tests/package/consumer built there with
# find_package(zanthic CONFIG) and nothing of the source tree, and its START
# taken by the installed camera_host, waiting on a queue of the test's own;
# the same program built with nothing but `pkg-config --cflags --libs`, whose
# START a second camera_host takes. The install keeps the libraries in a
# folder of their own (lib/zanthic) and nothing in the linker's lib/.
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
    etc/zanthic/facedetect.env lib/pkgconfig/zanthic.pc lib/pkgconfig/zanthic-messaging.pc; do
  check "the install holds $file" test -e "$W/prefix/$file"
done

check "no library lies in the install's lib/ itself" \
  test -z "$(find "$W/prefix/lib" -maxdepth 1 -type f -name 'lib*')"
libdir=$W/prefix/lib/zanthic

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
  test "$(loaded_from "$W/consumer/send_start" libzanthic_messaging)" = "$libdir"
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
  test "$(loaded_from "$W/prefix/bin/camera_host" libzanthic_vision_camera)" = "$libdir"
pl_spawn --notify camera "$W/camera_host.log" "$W/prefix/bin/camera_host" --source "$video" --loop \
  --command-address="$queue"
pl_wait_ready camera 20
check "the consumer sends START" "$W/consumer/send_start" "$queue"
check "camera_host receives the consumer's START" pl_wait_running camera 20
check "camera_host publishes frames after it" pl_wait_line camera 'published [1-9][0-9]* frames' 20
pl_stop camera 5
check "camera_host ends with status 0" test "${PL_STATUS_OF[camera]}" -eq 0

# The same program from pkg-config's flags alone.
# shellcheck disable=SC2086  # pkg-config's flags, one a word
if flags=$(PKG_CONFIG_PATH=$W/prefix/lib/pkgconfig pkg-config --cflags --libs zanthic-messaging 2>"$W/pc.log") \
    && g++ -std=c++17 -Wall -Wextra "$consumer/send_start.cpp" -o "$W/send_start_pc" $flags >>"$W/pc.log" 2>&1; then
  say "ok: the consumer builds with pkg-config --cflags --libs zanthic-messaging"
else
  fail "the consumer does not build with pkg-config: $(tail -n 20 "$W/pc.log")"
  e2e_finish
fi
check "pkg-config's flags name nothing of the source or build tree" \
  bash -c "! grep -qE '$ZANTHIC_ROOT|$ZANTHIC_BUILD_DIR' <<<'$flags'"
check "the pkg-config consumer runs on the installed libzanthic_messaging" \
  test "$(loaded_from "$W/send_start_pc" libzanthic_messaging)" = "$libdir"
check "zanthic.pc names every library" \
  env PKG_CONFIG_PATH="$W/prefix/lib/pkgconfig" pkg-config --exists zanthic
queue2="zanthic.consumertest2.$$;{create:always,node:{type:queue}}"
pl_spawn --notify camera2 "$W/camera_host2.log" "$W/prefix/bin/camera_host" --source "$video" --loop \
  --command-address="$queue2"
pl_wait_ready camera2 20
check "the pkg-config consumer sends START" "$W/send_start_pc" "$queue2"
check "camera_host receives its START" pl_wait_running camera2 20
pl_stop camera2 5
check "the second camera_host ends with status 0" test "${PL_STATUS_OF[camera2]}" -eq 0
check "no process is left" e2e_check_no_leftovers
e2e_finish
