#!/usr/bin/env bash
# Builds the Windows dependency prefix (Qt, QCoro, qtkeychain, OpenSSL, zlib, FFmpeg, libmpv,
# GoogleTest, Google Benchmark, nlohmann-json, and a Windows ffmpeg.exe for the test tones)
# with Debian's mingw-w64, from Debian's source packages only.
#
#   scripts/windows/prefix.sh            build the prefix, or reuse it when its stamp is there
#   scripts/windows/prefix.sh --path     print the prefix folder and stop
#   scripts/windows/prefix.sh --stage NAME...
#                                        run (or rerun, after removing its stamp in
#                                        <cache>/work-<key>/stamps) single stages, to debug one
#
# Environment: MELVORA_WINDOWS_CACHE (default ~/.cache/melvora-windows),
# MELVORA_WINDOWS_JOBS (default: the number of cores, at most 12), MELVORA_WINDOWS_KEY (a fixed
# name instead of the recipe hash, while working on the recipe itself).
#
# The prefix goes to <cache>/prefix-<key>, where <key> is a hash of this recipe (the files of
# scripts/windows/ and the CMake toolchain file): a changed recipe builds a new prefix, the same
# recipe reuses the finished one. Its files hold its absolute path: restore a cached copy at the
# same path. Sources, build trees and logs stay in the cache, never in the work tree.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_root="$(cd "$here/../.." && pwd)"
toolchain_source="$source_root/cmake/toolchains/mingw-w64-x86_64.cmake"

cache="${MELVORA_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/melvora-windows}"

recipe_key() {
    # The installer's files do not change the prefix.
    (cd "$source_root" &&
        find scripts/windows cmake/toolchains/mingw-w64-x86_64.cmake -type f \
            -not -path 'scripts/windows/installer/*' | LC_ALL=C sort |
        xargs sha256sum) | sha256sum | cut -c1-12
}

key="${MELVORA_WINDOWS_KEY:-$(recipe_key)}"
prefix="$cache/prefix-$key"
work="$cache/work-$key"
logs="$work/logs"
stamps="$work/stamps"
stamp="$prefix/.melvora-prefix-complete"

if [ "${1:-}" = "--path" ]; then
    echo "$prefix"
    exit 0
fi

jobs="${MELVORA_WINDOWS_JOBS:-$(nproc)}"
[ "$jobs" -gt 12 ] && jobs=12
# The Qt chain is most of the work; the media chain runs beside it with the rest.
qt_jobs=$((jobs * 3 / 4))
[ "$qt_jobs" -lt 1 ] && qt_jobs=1
media_jobs=$((jobs - qt_jobs))
[ "$media_jobs" -lt 1 ] && media_jobs=1

triple=x86_64-w64-mingw32

# Source packages, pinned. Qt 6.8.2 (with Qt HttpServer, whose 6.4 tarball Debian does not
# serve), QCoro, qtkeychain and the newer mingw-w64 headers come from trixie, the rest from
# bookworm.
declare -A version=(
    [zlib]=1:1.2.13.dfsg-1
    [openssl]=3.0.20-1~deb12u2
    [ffmpeg]=7:5.1.9-0+deb12u1
    [freetype]=2.12.1+dfsg-5+deb12u4
    [fribidi]=1.0.8-2.1
    [harfbuzz]=6.0.0+dfsg-3
    [libass]=1:0.17.1-1
    [mpv]=0.35.1-4
    [lame]=3.100-6
    [googletest]=1.12.1-0.2
    [benchmark]=1.7.1-1
    [nlohmann-json3]=3.11.2-2
    [qt6-base]=6.8.2+dfsg-9+deb13u2
    [qt6-httpserver]=6.8.2-2
    [qcoro]=0.12.0-1+deb13u1
    [qtkeychain]=0.15.0-1
    [mingw-w64]=12.0.0-5
)

say() { echo "prefix: $*"; }

# Runs one stage once: its output goes to a log file, a stamp marks it done.
stage() {
    local name="$1"
    shift
    if [ -e "$stamps/$name" ]; then
        return 0
    fi
    local start=$SECONDS
    say "$name ... (log: $logs/$name.log)"
    # In the background, so that errexit stays on inside the stage (an "if" would turn it off).
    local rc=0
    ("$@") >"$logs/$name.log" 2>&1 &
    wait $! || rc=$?
    if [ $rc -ne 0 ]; then
        say "$name FAILED, last lines of $logs/$name.log:"
        tail -n 30 "$logs/$name.log" | sed 's/^/    /'
        return 1
    fi
    touch "$stamps/$name"
    say "$name done ($((SECONDS - start)) s)"
}

apt_options() {
    echo -o "Dir::Etc::SourceList=$cache/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null \
        -o "Dir::State::Lists=$cache/apt/lists" -o "Dir::Cache=$cache/apt/cache" \
        -o "Dir::State::status=/dev/null" -o APT::Sandbox::User=root
}

dsc_of() { echo "$cache/sources/${1}_${version[$1]#*:}.dsc"; }

# Downloads the pinned source packages with an apt state of our own, so the machine's apt setup
# is not touched.
fetch_sources() {
    mkdir -p "$cache/apt/lists/partial" "$cache/apt/cache/archives/partial" "$cache/sources"
    cat >"$cache/apt/sources.list" <<EOF
deb-src http://deb.debian.org/debian bookworm main
deb-src http://deb.debian.org/debian trixie main
EOF
    local wanted=() name
    for name in "${!version[@]}"; do
        [ -e "$(dsc_of "$name")" ] || wanted+=("$name=${version[$name]}")
    done
    [ ${#wanted[@]} -eq 0 ] && return 0
    # shellcheck disable=SC2046
    apt-get $(apt_options) update
    # shellcheck disable=SC2046
    (cd "$cache/sources" && apt-get $(apt_options) source --download-only "${wanted[@]}")
}

# Unpacks a source package with Debian's patches, then ours (patches/<package>-*.patch).
unpack() {
    local name="$1" dir="$work/src/$1"
    rm -rf "$dir"
    dpkg-source -x "$(dsc_of "$name")" "$dir"
    local patch
    for patch in "$here"/patches/"$name"-*.patch; do
        [ -e "$patch" ] || continue
        echo "applying $(basename "$patch")"
        patch -d "$dir" -p1 --forward <"$patch"
    done
}

cmake_target() {
    # cmake_target <source dir> <build dir> <cmake options...>: configure, build, install.
    local src="$1" build="$2"
    shift 2
    cmake -G Ninja -S "$src" -B "$build" \
        -DCMAKE_TOOLCHAIN_FILE="$prefix/share/melvora/mingw-w64-x86_64.cmake" \
        -DMELVORA_WINDOWS_PREFIX="$prefix" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DCMAKE_PREFIX_PATH="$prefix" \
        "$@"
    cmake --build "$build" -j "$build_jobs"
    cmake --install "$build"
}

export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig"
export PKG_CONFIG_PATH=""

# --- base: zlib and OpenSSL, needed by both chains -------------------------------------------

build_zlib() {
    unpack zlib
    # Static, so it adds no DLL. Debian's tarball has no win32/ makefiles: compile the sources.
    mkdir -p "$work/build/zlib"
    cd "$work/build/zlib"
    local source
    for source in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast \
        inflate inftrees trees uncompr zutil; do
        "$triple-gcc-posix" -O2 -Wall -c "$work/src/zlib/$source.c" -o "$source.o"
    done
    rm -f libz.a
    "$triple-gcc-ar-posix" rcs libz.a ./*.o
    install -d "$prefix/include" "$prefix/lib/pkgconfig"
    install -m 644 "$work/src/zlib/zlib.h" "$work/src/zlib/zconf.h" "$prefix/include/"
    install -m 644 libz.a "$prefix/lib/"
    sed -e "s|@prefix@|$prefix|" -e 's|@exec_prefix@|${prefix}|' \
        -e 's|@libdir@|${exec_prefix}/lib|' -e 's|@sharedlibdir@|${libdir}|' \
        -e 's|@includedir@|${prefix}/include|' -e 's|@VERSION@|1.2.13|' \
        "$work/src/zlib/zlib.pc.in" >"$prefix/lib/pkgconfig/zlib.pc"
}

build_openssl() {
    unpack openssl
    mkdir -p "$work/build/openssl"
    cd "$work/build/openssl"
    "$work/src/openssl/Configure" mingw64 shared no-tests no-zlib no-capieng \
        --cross-compile-prefix="$triple-" CC=gcc-posix CXX=g++-posix \
        --prefix="$prefix" --libdir=lib --openssldir="$prefix/ssl" -O2
    make -j "$build_jobs"
    make install_sw
}

# --- the Qt chain -----------------------------------------------------------------------------

qt_common_features=(
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
    -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_icu=OFF -DFEATURE_glib=OFF
    -DFEATURE_zstd=OFF -DFEATURE_brotli=OFF -DFEATURE_gssapi=OFF -DFEATURE_printsupport=OFF
    -DFEATURE_system_pcre2=OFF -DFEATURE_system_doubleconversion=OFF
)

# moc, rcc, uic and the other build tools of the same version, for the build machine. The
# target build uses the same (patched) source tree.
build_qt_host() {
    unpack qt6-base
    cmake -G Ninja -S "$work/src/qt6-base" -B "$work/build/qt-host" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix/host" \
        "${qt_common_features[@]}" \
        -DFEATURE_gui=OFF -DFEATURE_widgets=OFF -DFEATURE_network=OFF -DFEATURE_testlib=OFF \
        -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_openssl=OFF \
        -DFEATURE_system_zlib=OFF
    cmake --build "$work/build/qt-host" -j "$build_jobs"
    cmake --install "$work/build/qt-host"
}

# mingw-w64 10's UI Automation headers are older than Qt 6.8's accessibility code expects;
# the same four headers of mingw-w64 12 are enough (they are used to build Qt only).
build_uia_headers() {
    unpack mingw-w64
    mkdir -p "$work/uia-include"
    cp "$work/src/mingw-w64/mingw-w64-headers/include/"uiautomation{,client,core,coreapi}.h \
        "$work/uia-include/"
}

build_qt_base() {
    # GCC 12 for mingw has internal errors with stack clash protection and has no
    # __stack_chk_* for the stack protector. Direct2D is off, and with it the DirectWrite 3
    # font database (built only with Direct2D; the GDI one remains). Tablets are off because
    # Debian's tarball leaves out wintab.
    cmake_target "$work/src/qt6-base" "$work/build/qt-base" \
        -DQT_HOST_PATH="$prefix/host" -DQT_QMAKE_TARGET_MKSPEC=win32-g++ \
        -DBUILD_SHARED_LIBS=ON \
        -DCMAKE_CXX_FLAGS="-I$work/uia-include" -DCMAKE_C_FLAGS="-I$work/uia-include" \
        "${qt_common_features[@]}" \
        -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_vulkan=OFF \
        -DFEATURE_stack_protector=OFF -DFEATURE_stack_clash_protection=OFF \
        -DFEATURE_direct2d=OFF -DFEATURE_directwrite=ON -DFEATURE_directwrite3=OFF \
        -DFEATURE_tabletevent=OFF \
        -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF -DFEATURE_system_freetype=OFF \
        -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_zlib=ON \
        -DFEATURE_openssl=ON -DFEATURE_openssl_runtime=ON -DFEATURE_schannel=ON \
        -DOPENSSL_ROOT_DIR="$prefix" -DZLIB_ROOT="$prefix"
}

build_qt_httpserver() {
    unpack qt6-httpserver
    cmake_target "$work/src/qt6-httpserver" "$work/build/qt-httpserver" \
        -DQT_HOST_PATH="$prefix/host" -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
}

build_qcoro() {
    unpack qcoro
    # Static: as a DLL it does not export the awaiter nested in QCoroNetworkReply.
    cmake_target "$work/src/qcoro" "$work/build/qcoro" \
        -DQT_HOST_PATH="$prefix/host" -DUSE_QT_VERSION=6 -DBUILD_SHARED_LIBS=OFF \
        -DBUILD_TESTING=OFF -DQCORO_BUILD_EXAMPLES=OFF -DQCORO_WITH_QTDBUS=OFF \
        -DQCORO_WITH_QML=OFF -DQCORO_WITH_QUICK=OFF -DQCORO_WITH_QTQUICK=OFF \
        -DQCORO_WITH_QTWEBSOCKETS=OFF
}

build_qtkeychain() {
    unpack qtkeychain
    cmake_target "$work/src/qtkeychain" "$work/build/qtkeychain" \
        -DQT_HOST_PATH="$prefix/host" -DBUILD_WITH_QT6=ON -DBUILD_SHARED_LIBS=ON \
        -DBUILD_TRANSLATIONS=OFF -DBUILD_TEST_APPLICATION=OFF -DBUILD_TESTING=OFF
}

# --- the media chain --------------------------------------------------------------------------

meson_target() {
    # meson_target <source dir> <build dir> <meson options...>
    local src="$1" build="$2"
    shift 2
    meson setup "$build" "$src" --cross-file "$work/meson-cross.ini" --prefix "$prefix" \
        --libdir lib --buildtype release --wrap-mode nodownload "$@"
    meson compile -C "$build" -j "$build_jobs"
    meson install -C "$build"
}

build_freetype() {
    unpack freetype
    meson_target "$work/src/freetype" "$work/build/freetype" -Ddefault_library=static \
        -Dbrotli=disabled -Dbzip2=disabled -Dharfbuzz=disabled -Dpng=disabled -Dzlib=internal \
        -Dtests=disabled
}

build_fribidi() {
    unpack fribidi
    meson_target "$work/src/fribidi" "$work/build/fribidi" -Ddefault_library=static \
        -Ddocs=false
}

build_harfbuzz() {
    unpack harfbuzz
    meson_target "$work/src/harfbuzz" "$work/build/harfbuzz" -Ddefault_library=static \
        -Dfreetype=enabled -Dglib=disabled -Dgobject=disabled -Dcairo=disabled \
        -Dchafa=disabled -Dicu=disabled -Dtests=disabled -Dintrospection=disabled \
        -Ddocs=disabled -Dbenchmark=disabled
}

build_libass() {
    unpack libass
    mkdir -p "$work/build/libass"
    cd "$work/build/libass"
    # mpv cannot be built without libass; the player shows no subtitles, so no font provider.
    "$work/src/libass/configure" --host="$triple" --prefix="$prefix" CC="$triple-gcc-posix" \
        --disable-shared --enable-static --disable-fontconfig --disable-directwrite \
        --disable-require-system-font-provider --disable-asm
    make -j "$build_jobs"
    make install
}

# What the player's FFmpeg decodes and reads: mp3, aac/m4a, ogg/vorbis, opus, flac and wav from
# files and http(s) (TLS through OpenSSL), and the audio filters of playback and of loudness
# and silence analysis.
ffmpeg_decoders=mp3,mp3float,aac,aac_fixed,aac_latm,vorbis,opus,flac,pcm_s16le,pcm_s16be,pcm_s24le,pcm_s32le,pcm_f32le,pcm_f64le,pcm_u8,pcm_alaw,pcm_mulaw
ffmpeg_demuxers=mp3,aac,mov,ogg,flac,wav,matroska
ffmpeg_parsers=mpegaudio,aac,aac_latm,vorbis,opus,flac
ffmpeg_protocols=file,http,https,tcp,tls
ffmpeg_filters=abuffer,abuffersink,aformat,anull,aresample,format,null,buffer,buffersink,ebur128,astats,silencedetect,volume,alimiter

ffmpeg_cross=(
    --target-os=mingw32 --arch=x86_64 --cross-prefix="$triple-" --cc="$triple-gcc-posix"
    --cxx="$triple-g++-posix" --pkg-config=pkg-config --pkg-config-flags=--static
    --enable-cross-compile --disable-debug --disable-doc
)

build_ffmpeg() {
    unpack ffmpeg
    mkdir -p "$work/build/ffmpeg"
    cd "$work/build/ffmpeg"
    "$work/src/ffmpeg/configure" "${ffmpeg_cross[@]}" --prefix="$prefix" \
        --enable-static --disable-shared --disable-programs --disable-avdevice \
        --disable-postproc --disable-everything --enable-network --enable-openssl \
        --enable-swresample --enable-swscale --enable-avfilter \
        --enable-decoder="$ffmpeg_decoders" --enable-demuxer="$ffmpeg_demuxers" \
        --enable-parser="$ffmpeg_parsers" --enable-protocol="$ffmpeg_protocols" \
        --enable-filter="$ffmpeg_filters" \
        --disable-autodetect --enable-w32threads
    make -j "$build_jobs"
    make install
}

build_mpv() {
    unpack mpv
    # gl defaults to enabled and then fails; everything the player does not use stays out.
    meson_target "$work/src/mpv" "$work/build/mpv" -Ddefault_library=shared -Dprefer_static=true \
        --auto-features=disabled -Dlibmpv=true -Dcplayer=false -Dlua=disabled \
        -Djavascript=disabled -Dwasapi=enabled -Dgl=disabled -Dbuild-date=false \
        -Dwin32-internal-pthreads=disabled -Dtests=false
}

build_lame() {
    unpack lame
    mkdir -p "$work/build/lame"
    cd "$work/build/lame"
    "$work/src/lame/configure" --host="$triple" --prefix="$work/tool-deps" \
        CC="$triple-gcc-posix" --disable-shared --enable-static --disable-frontend \
        --disable-decoder --disable-gtktest
    make -j "$build_jobs"
    make install
}

# A small ffmpeg.exe for the tests under wine: sine tones and noise through lavfi, encoded as
# mp3 (libmp3lame) or pcm in mp3 and wav files. Not shipped.
build_ffmpeg_tool() {
    mkdir -p "$work/build/ffmpeg-tool"
    cd "$work/build/ffmpeg-tool"
    "$work/src/ffmpeg/configure" "${ffmpeg_cross[@]}" --prefix="$work/ffmpeg-tool" \
        --enable-static --disable-shared --disable-ffplay --disable-ffprobe \
        --disable-postproc --disable-network --disable-everything \
        --disable-autodetect --enable-w32threads \
        --enable-libmp3lame --extra-cflags="-I$work/tool-deps/include" \
        --extra-ldflags="-L$work/tool-deps/lib -static" \
        --enable-avdevice --enable-indev=lavfi --enable-avfilter --enable-swresample \
        --enable-filter=sine,anullsrc,anoisesrc,amix,amerge,aformat,aresample,anull,volume,afade,atrim,apad,adelay,concat,pan,tremolo,acopy,abuffer,abuffersink,aevalsrc \
        --enable-encoder=libmp3lame,pcm_s16le,pcm_s24le,pcm_f32le,pcm_u8 \
        --enable-decoder=mp3,mp3float,pcm_s16le,pcm_s24le,pcm_f32le,pcm_u8 \
        --enable-muxer=wav,mp3 --enable-demuxer=wav,mp3,lavfi --enable-parser=mpegaudio \
        --enable-protocol=file,pipe
    make -j "$build_jobs"
    install -d "$prefix/tools"
    install -m 755 ffmpeg.exe "$prefix/tools/ffmpeg.exe"
}

build_googletest() {
    unpack googletest
    cmake_target "$work/src/googletest" "$work/build/googletest" -DBUILD_GMOCK=ON \
        -DINSTALL_GTEST=ON
}

build_benchmark() {
    # Debian's patch stops reading the version from git tags; its packaging passes it in.
    unpack benchmark
    cmake_target "$work/src/benchmark" "$work/build/benchmark" \
        -DBENCHMARK_ENABLE_TESTING=OFF -DBENCHMARK_ENABLE_GTEST_TESTS=OFF \
        -DBENCHMARK_ENABLE_WERROR=OFF -DBENCHMARK_ENABLE_INSTALL=ON -DGIT_VERSION=1.7.1
}

build_nlohmann_json() {
    unpack nlohmann-json3
    cmake_target "$work/src/nlohmann-json3" "$work/build/nlohmann-json" \
        -DJSON_BuildTests=OFF -DJSON_Install=ON
}

# --- the whole prefix -------------------------------------------------------------------------

qt_chain() {
    build_jobs=$qt_jobs
    stage qt-base build_qt_base
    stage qt-httpserver build_qt_httpserver
    stage qcoro build_qcoro
    stage qtkeychain build_qtkeychain
}

media_chain() {
    build_jobs=$media_jobs
    stage freetype build_freetype
    stage fribidi build_fribidi
    stage harfbuzz build_harfbuzz
    stage libass build_libass
    stage ffmpeg build_ffmpeg
    stage mpv build_mpv
    stage lame build_lame
    stage ffmpeg-tool build_ffmpeg_tool
    stage googletest build_googletest
    stage benchmark build_benchmark
    stage nlohmann-json build_nlohmann_json
}

# Waits for background stages; fails when one of them failed.
wait_all() {
    local pid failed=0
    for pid in "$@"; do
        wait "$pid" || failed=1
    done
    return $failed
}

if [ -e "$stamp" ]; then
    say "reusing $prefix"
    exit 0
fi

mkdir -p "$prefix/share/melvora" "$logs" "$stamps" "$work/src" "$work/build"
cp "$toolchain_source" "$prefix/share/melvora/mingw-w64-x86_64.cmake"
sed "s|@PREFIX@|$prefix|g" "$here/meson-cross.ini.in" >"$work/meson-cross.ini"

if [ "${1:-}" = "--stage" ]; then
    shift
    build_jobs=$jobs
    for name in "$@"; do
        stage "$name" "build_${name//-/_}"
    done
    exit 0
fi
say "building $prefix with $jobs jobs (logs in $logs)"
start=$SECONDS

build_jobs=$jobs
stage sources fetch_sources

# The native Qt tools and the base libraries first, side by side.
(build_jobs=$qt_jobs; stage qt-host build_qt_host; stage uia-headers build_uia_headers) &
host_pid=$!
(build_jobs=$media_jobs; stage zlib build_zlib; stage openssl build_openssl) &
base_pid=$!
wait_all $host_pid $base_pid

qt_chain &
qt_pid=$!
media_chain &
media_pid=$!
wait_all $qt_pid $media_pid

touch "$stamp"
say "finished in $((SECONDS - start)) s, $(du -sh "$prefix" | cut -f1) in $prefix"
times >"$work/times"
say "CPU time (user, system of this shell and its children):"
sed -n 2p "$work/times" | sed 's/^/    /'
