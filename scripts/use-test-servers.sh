# Sourced by the test scripts (with ROOT set): makes TARVEL_TEST_ENV name running test servers. When
# it names none yet, starts them (scripts/test-servers.sh) in a folder of their own and stops them
# when the sourcing script exits; servers already named are used as they are.
if [ -z "${TARVEL_TEST_ENV:-}" ]; then
  TARVEL_SERVERS=$(mktemp -d /tmp/tarvel-servers.XXXXXX)
  chmod 755 "$TARVEL_SERVERS"
  trap 'bash "$ROOT/scripts/test-servers.sh" stop "$TARVEL_SERVERS"; rm -rf "$TARVEL_SERVERS"' EXIT
  bash "$ROOT/scripts/test-servers.sh" start "$TARVEL_SERVERS"
  export TARVEL_TEST_ENV="$TARVEL_SERVERS/env"
fi
