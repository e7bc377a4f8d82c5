"""The deployment files under deploy/: the systemd unit passes `systemd-analyze verify`
with the real binary as its ExecStart, and every Kubernetes probe asks the port the
container listens on for a service name that the real binary answers SERVING."""
import shutil
import subprocess
from pathlib import Path

import grpc
import pytest
import yaml

from conftest import BIN, SOURCE_DIR

DEPLOY = SOURCE_DIR / "deploy"
CHECK = "/grpc.health.v1.Health/Check"
SERVING = b"\x08\x01"  # HealthCheckResponse{status: SERVING}


def health_request(service):
    data = service.encode()
    assert len(data) < 128
    return (b"\x0a" + bytes([len(data)]) + data) if data else b""


@pytest.mark.skipif(shutil.which("systemd-analyze") is None, reason="systemd-analyze is not installed")
def test_systemd_unit_verifies(tmp_path):
    unit = (DEPLOY / "systemd" / "mirta-search.service").read_text()
    assert "ExecStart=/usr/local/bin/mirta-search\n" in unit
    copy = tmp_path / "mirta-search.service"
    copy.write_text(unit.replace("ExecStart=/usr/local/bin/mirta-search", f"ExecStart={Path(BIN).resolve()}"))
    done = subprocess.run(["systemd-analyze", "verify", str(copy)], capture_output=True, text=True, timeout=60)
    # Unknown or misspelt keys are only warned about, so the output must not name the unit.
    complaints = [line for line in (done.stdout + done.stderr).splitlines() if "mirta-search" in line]
    assert done.returncode == 0 and not complaints, done.stdout + done.stderr


def test_systemd_environment_file_names_every_option():
    names = {line.split("=", 1)[0] for line in (DEPLOY / "systemd" / "mirta-search.env").read_text().splitlines()
             if line and not line.startswith("#")}
    assert {"MIRTA_SEARCH_MANIFEST", "MIRTA_SEARCH_CHARGER_OVERLAY", "MIRTA_SEARCH_LISTEN"} <= names


def kubernetes_documents():
    docs = {}
    for path in sorted((DEPLOY / "kubernetes").glob("*.yaml")):
        for doc in yaml.safe_load_all(path.read_text()):
            docs[doc["kind"]] = doc
    return docs


def test_kubernetes_probes_ask_the_served_health_service(minimal_server):
    pod = kubernetes_documents()["Deployment"]["spec"]["template"]["spec"]
    with minimal_server.channel() as channel:
        check = channel.unary_unary(CHECK)
        for container in pod["containers"]:
            env = {e["name"]: e["value"] for e in container["env"]}
            listen_port = int(env["MIRTA_SEARCH_LISTEN"].rsplit(":", 1)[1])
            assert [p["containerPort"] for p in container["ports"] if p["name"] == "grpc"] == [listen_port]
            probes = [container[k] for k in ("startupProbe", "readinessProbe", "livenessProbe") if k in container]
            assert {"readinessProbe", "livenessProbe"} <= set(container)
            for probe in probes:
                assert probe["grpc"]["port"] == listen_port, probe
                assert check(health_request(probe["grpc"].get("service", "")), timeout=10) == SERVING, probe


def test_kubernetes_objects_fit_together():
    docs = kubernetes_documents()
    deployment, service, budget = docs["Deployment"], docs["Service"], docs["PodDisruptionBudget"]
    labels = deployment["spec"]["template"]["metadata"]["labels"]
    assert deployment["spec"]["selector"]["matchLabels"].items() <= labels.items()
    assert service["spec"]["selector"].items() <= labels.items()
    assert budget["spec"]["selector"]["matchLabels"].items() <= labels.items()
    assert budget["spec"]["maxUnavailable"] < deployment["spec"]["replicas"]

    pod = deployment["spec"]["template"]["spec"]
    port_names = {p["name"] for c in pod["containers"] for p in c["ports"]}
    assert all(p["targetPort"] in port_names for p in service["spec"]["ports"])
    # The data volume is read-only everywhere it is mounted, and mounted above the index
    # directory, so an index swap by rename is seen.
    volumes = {v["name"]: v for v in pod["volumes"]}
    for container in pod["containers"]:
        env = {e["name"]: e["value"] for e in container["env"]}
        for mount in container["volumeMounts"]:
            assert mount["readOnly"] and volumes[mount["name"]]["persistentVolumeClaim"]["readOnly"]
        manifest = Path(env["MIRTA_SEARCH_MANIFEST"])
        assert any(manifest.parent.parent == Path(m["mountPath"]) or
                   Path(m["mountPath"]) in manifest.parent.parent.parents for m in container["volumeMounts"])
        assert container["resources"]["requests"]["memory"] and container["resources"]["limits"]["memory"]
