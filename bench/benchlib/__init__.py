"""The benchmark's parts: what /proc says about a process, a private desktop session with
bundles of the launcher's own, and the figures measured in it.

The session, the bundles, the fixture served application and the /proc readers are the
end-to-end tests' own: the harness package in tests/e2e, which must be on PYTHONPATH
(scripts/bench puts it there)."""
