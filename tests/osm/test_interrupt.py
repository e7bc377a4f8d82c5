"""An import or an index build stopped by a signal leaves no staging directory behind."""
import os
import signal
import subprocess
import time

import pytest

from osm_fixtures import INDEX_BIN, OSM_BIN


def hidden(directory):
    return sorted(p.name for p in directory.iterdir() if p.name.startswith("."))


@pytest.mark.parametrize("stop", [signal.SIGINT, signal.SIGTERM])
@pytest.mark.parametrize("program", ["mirta-osm", "mirta-index"])
def test_stop_signal_removes_the_staging_directory(tmp_path, program, stop):
    # Opening a FIFO that nobody writes to blocks: the run waits there with its staging
    # directory made, for as long as the test needs.
    fifo = tmp_path / "in.osm"
    os.mkfifo(fifo)
    out = tmp_path / "out"
    argv = [OSM_BIN, fifo, "--output", out] if program == "mirta-osm" else \
        [INDEX_BIN, "--input", fifo, "--output", out]
    proc = subprocess.Popen([str(a) for a in argv], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + 60
        while not hidden(tmp_path):
            assert proc.poll() is None, proc.stderr.read()
            assert time.monotonic() < deadline, "no staging directory appeared"
            time.sleep(0.01)
        proc.send_signal(stop)
        assert proc.wait(timeout=60) == -stop
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    assert hidden(tmp_path) == []
    assert not out.exists()
