#!/usr/bin/env bash
# Starts the services the tests talk to: a throw-away PostgreSQL 15 cluster on 127.0.0.1,
# the portmapper and an X server. Source it: it exports PGHOST, PGPORT, PGUSER and DISPLAY,
# and kvor_services_stop stops what it started.
KVOR_PGBIN=/usr/lib/postgresql/15/bin
export PGPORT=${PGPORT:-55432} PGHOST=127.0.0.1 PGUSER=postgres

kvor_services_start() {
  if ! rpcinfo -p 127.0.0.1 >/dev/null 2>&1 && command -v rpcbind >/dev/null; then
    rpcbind -w 2>/dev/null || true
    for _ in $(seq 50); do rpcinfo -p 127.0.0.1 >/dev/null 2>&1 && break; sleep 0.1; done
  fi
  if [ -x "$KVOR_PGBIN/initdb" ] && ! "$KVOR_PGBIN/pg_isready" -q -h "$PGHOST" -p "$PGPORT" 2>/dev/null; then
    KVOR_PGROOT=$(mktemp -d /tmp/kvorpg.XXXXXX)
    chown postgres:postgres "$KVOR_PGROOT"
    runuser -u postgres -- "$KVOR_PGBIN/initdb" -D "$KVOR_PGROOT/data" -U postgres -A trust -E UTF8 \
      --locale=C.UTF-8 --no-sync >"$KVOR_PGROOT/initdb.log" 2>&1
    runuser -u postgres -- "$KVOR_PGBIN/pg_ctl" -D "$KVOR_PGROOT/data" -l "$KVOR_PGROOT/server.log" -w -t 60 \
      -o "-p $PGPORT -k $KVOR_PGROOT -c listen_addresses=127.0.0.1 -c fsync=off" start >/dev/null
    export KVOR_PGROOT
  fi
  if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null; then
    Xvfb :99 -screen 0 1024x768x24 -nolisten tcp >/tmp/kvor-xvfb99.log 2>&1 &
    KVOR_XVFB_PID=$!
    export DISPLAY=:99
    for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  fi
}

kvor_services_stop() {
  if [ -n "${KVOR_PGROOT:-}" ]; then
    runuser -u postgres -- "$KVOR_PGBIN/pg_ctl" -D "$KVOR_PGROOT/data" -m fast -w stop >/dev/null 2>&1 || true
    rm -rf "$KVOR_PGROOT"
  fi
  if [ -n "${KVOR_XVFB_PID:-}" ]; then kill "$KVOR_XVFB_PID" 2>/dev/null || true; fi
}
