#!/usr/bin/env bash
# Runs a Windows program under Wine with a prefix of its own under STATE_DIR.
# Usage: wine-run.sh [--wine32 ROOT] STATE_DIR PROGRAM [ARGS...]
#        wine-run.sh [--wine32 ROOT] STATE_DIR --start   create the prefix, keep a server running
#        wine-run.sh [--wine32 ROOT] STATE_DIR --stop    stop that server
#        wine-run.sh [--wine32 ROOT] STATE_DIR --prepare create the prefix, leave no server
# --wine32 runs 32-bit programs with the i386 Wine unpacked under ROOT
# (scripts/wine32-setup.sh), in a 32-bit prefix, with the host's server.
# Every call must see the same environment: the server is found through
# WINEPREFIX and TMPDIR. The ANSI code page follows LANG: C.UTF-8 gives 1252;
# ORVANE_WINE_LANG picks another locale for one program (with LOCPATH where
# the system has not generated it).
set -eu
wine=wine
if [ "${1:-}" = --wine32 ]; then
  root=$2
  shift 2
  wine=$root/usr/lib/wine/wine
  export WINELOADER=$wine WINEARCH=win32
  export WINESERVER=/usr/lib/wine/wineserver64
  # Its libraries, ALSA's among them: the plugins it loads must be 32-bit too.
  export LD_LIBRARY_PATH="$root/usr/lib/i386-linux-gnu${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
fi
state=$1
shift
mkdir -p "$state/prefix"
export WINEPREFIX="$state/prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installers
export TMPDIR=/tmp
export LANG=${ORVANE_WINE_LANG:-C.UTF-8}
unset LC_ALL LC_CTYPE LC_MESSAGES DISPLAY WAYLAND_DISPLAY

# Starts a server unless one runs (wineserver -p gives 2 then) and boots the
# prefix, creating it the first time. Wine's helper processes keep the stdio
# of the call that started them: they get none of ours, or our caller (CTest,
# Ninja) waits for them to exit. A server started here for a lone call goes
# away after a minute without clients.
session() {
  (
    flock 9
    # The server outlives us: it must not inherit the lock.
    if wineserver "$1" </dev/null >/dev/null 2>&1 9>&-; then
      "$wine" wineboot --init </dev/null >"$state/wineboot.log" 2>&1 9>&-
    fi
  ) 9>"$state/lock"
}

stop() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
  wineserver -w </dev/null >/dev/null 2>&1 || true
}

case "${1:-}" in
  --start)
    # A server that test discovery left running from the build is replaced:
    # under it, every program that used winmm took 10 to 20 s longer.
    stop
    session -p
    ;;
  --stop)
    stop
    ;;
  --prepare)
    # At build time, beside the compiles: the tests' first call finds the
    # prefix made (minutes on a busy machine) and starts a server of its own.
    session -p0
    stop
    ;;
  *)
    session -p60
    if [ -z "${root:-}" ]; then
      exec "$wine" "$@"
    fi
    # The private 32-bit Wine has no FreeType and says so on stderr, in
    # every process; programs are tested for what they write there.
    exec 4> >(grep -v -x -e 'Wine cannot find the FreeType font library.  To enable Wine to' \
      -e 'use TrueType fonts please install a version of FreeType greater than' \
      -e 'or equal to 2.0.5.' -e 'http://www.freetype.org' >&2)
    filter=$!
    rc=0
    "$wine" "$@" 2>&4 4>&- || rc=$?
    # The 32-bit Wine loader itself now and then dies of SIGSEGV as a process
    # ends, after the program has done its work (seen on busy 2-core machines,
    # after a test had printed that it passed). The program's own faults Wine
    # reports as an exception and an exit status, never as this signal: such
    # a run is made once more, and a second crash stands.
    if [ "$rc" -eq 139 ]; then
      echo "wine-run: the 32-bit Wine loader crashed (SIGSEGV); running $1 once more" >&2
      rc=0
      "$wine" "$@" 2>&4 4>&- || rc=$?
    fi
    exec 4>&-
    wait "$filter" || true  # for what it still has to write
    exit $rc
    ;;
esac
