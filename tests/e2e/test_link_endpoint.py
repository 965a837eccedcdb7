"""The link endpoint on real parts: a packet socket on br0 in a network
namespace, the local platform, and an independent peer that builds and reads
frames with struct and zlib.

The probe program (tests/e2e/probes) starts before br0 exists, waits through
the start-up retries, broadcasts one CONFIG_DISCOVER once br0 has an IPv4
address, then answers CONFIG_REQ with CONFIG_ACK and CONFIG_OFFER with
CONFIG_CHECK.
"""
import ctypes
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time
import zlib

import pytest

from conftest import BIN_DIR, START_PAUSE_VAR, require_lab, require_programs

PROBE = os.path.join(BIN_DIR, "wlsyn_link_probe")

ETH_TYPE = 0x2246
HDR = struct.Struct("!6s6sHHIII")          # 28 bytes
BCAST = b"\xff" * 6
BR0_MAC = bytes.fromhex("020000002246")
BR0_IP = "192.0.2.10"
PLC_MAC = "00:1A:2B:3C:4D:5E"
PACKET_OUTGOING = 4
CLONE_NEWNET = 0x40000000

MODEL = {
    "radio": {"setting": 1},
    "wifi": [{"name": "wl0", "enable": 1, "ssid": "HomeNet", "hide": 0, "authMode": "psk2",
              "auth": 0, "wep": "disabled", "wpaPsk": "correct-horse-battery", "wpa": "aes",
              "keySet": 1, "keyIndex1": 1, "keyIndex0": 1,
              "keys1": ["abcde", "", "", ""], "keys0": ["", "", "", ""]}],
    "plc": [{"macAddress": PLC_MAC}],
    "sync": {"enable": 1, "mask": 16383},
}
SNAPSHOT = [("wlRadio", "1"), ("wlEnbl", "1"), ("wlSsid", "HomeNet"), ("wlHide", "0"),
            ("wlAuthMode", "psk2"), ("wlAuth", "0"), ("wlWep", "disabled"),
            ("wlWpaPsk", "correct-horse-battery"), ("wlWpa", "aes"), ("wlKeyIndex", "1"),
            ("wlKey1", "abcde"), ("wlKey2", ""), ("wlKey3", ""), ("wlKey4", "")]


def frame(dst, src, msg_type, payload=b"", length=None, crc=0):
    body = payload + b"\0"
    if length is None:
        length = HDR.size + len(body)
    return HDR.pack(dst, src, ETH_TYPE, msg_type, 1800, length, crc) + body


def sh(*args, ns=None, check=True):
    cmd = (["ip", "netns", "exec", ns] if ns else []) + list(args)
    return subprocess.run(cmd, check=check, capture_output=True, text=True, timeout=10)


def open_peer_socket(ns, ifname):
    """A raw socket created inside namespace ns, bound to ifname there."""
    libc = ctypes.CDLL(None, use_errno=True)
    own = os.open("/proc/self/ns/net", os.O_RDONLY)
    target = os.open("/run/netns/" + ns, os.O_RDONLY)
    try:
        if libc.setns(target, CLONE_NEWNET) != 0:
            raise OSError(ctypes.get_errno(), "setns")
        try:
            s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_TYPE))
            s.bind((ifname, ETH_TYPE))
        finally:
            if libc.setns(own, CLONE_NEWNET) != 0:
                raise OSError(ctypes.get_errno(), "setns back")
    finally:
        os.close(own)
        os.close(target)
    return s


def receive(sock, timeout):
    """Next incoming sync frame within timeout seconds, or None."""
    end = time.monotonic() + timeout
    while True:
        left = end - time.monotonic()
        if left <= 0:
            return None
        sock.settimeout(left)
        try:
            data, addr = sock.recvfrom(2048)
        except socket.timeout:
            return None
        if addr[2] != PACKET_OUTGOING:
            return data


class Lab:
    """Two namespaces joined by a veth pair: the device and the peer."""

    def __init__(self):
        tag = "%d" % os.getpid()
        self.dev = "wlsp-dev-" + tag
        self.peer = "wlsp-peer-" + tag
        self.dev_if = "wlspa" + tag[-6:]
        self.peer_if = "wlspb" + tag[-6:]
        self.state = tempfile.mkdtemp(prefix="wlsyn-probe-")
        self.proc = None
        self.log = os.path.join(self.state, "probe.log")

    def up(self):
        for ns in (self.dev, self.peer):
            sh("ip", "netns", "add", ns)
            sh("sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=1", ns=ns)
        sh("ip", "link", "add", self.dev_if, "netns", self.dev, "type", "veth",
           "peer", "name", self.peer_if, "netns", self.peer)
        sh("ip", "link", "set", self.dev_if, "up", ns=self.dev)
        sh("ip", "link", "set", self.peer_if, "up", ns=self.peer)
        self.peer_mac = bytes.fromhex(
            sh("cat", "/sys/class/net/%s/address" % self.peer_if, ns=self.peer)
            .stdout.strip().replace(":", ""))

    def add_bridge(self):
        sh("ip", "link", "add", "br0", "address", "02:00:00:00:22:46", "type", "bridge",
           ns=self.dev)
        sh("ip", "link", "set", self.dev_if, "master", "br0", ns=self.dev)
        sh("ip", "link", "set", "br0", "up", ns=self.dev)

    def start_probe(self, **extra_env):
        os.makedirs(os.path.join(self.state, "cms"), mode=0o700)
        for name in ("working.json", "flash.json"):
            with open(os.path.join(self.state, "cms", name), "w") as f:
                json.dump(MODEL, f)
        env = dict(os.environ, CMS_STATE_DIR=os.path.join(self.state, "cms"),
                   CMS_LOG_STDERR="1", **extra_env)
        env.pop(START_PAUSE_VAR, None)   # the real start-up pause
        out = open(self.log, "w")
        self.proc = subprocess.Popen(["ip", "netns", "exec", self.dev, PROBE, "-v", "2"],
                                     stdout=out, stderr=subprocess.STDOUT, env=env,
                                     stdin=subprocess.DEVNULL)
        out.close()

    def probe_log(self):
        with open(self.log, errors="replace") as f:
            return f.read()

    def wait_log(self, needle, timeout):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if needle in self.probe_log():
                return True
            if self.proc.poll() is not None:
                return False
            time.sleep(0.1)
        return False

    def down(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)   # ip netns exec runs the probe in place
            self.proc.wait(timeout=5)
        for ns in (self.dev, self.peer):
            sh("ip", "netns", "delete", ns, check=False)
        shutil.rmtree(self.state, ignore_errors=True)


@pytest.fixture
def probe_lab():
    """Two bare namespaces (not a lanlab LAN: the probe must start before br0 exists)."""
    require_lab("wlsyn_link_probe")
    lb = Lab()
    try:
        lb.up()
        yield lb
    finally:
        lb.down()


def test_start_before_br0_then_discover_and_answer(probe_lab):
    lab = probe_lab
    peer = open_peer_socket(lab.peer, lab.peer_if)
    try:
        lab.start_probe()

        # No bridge yet: 5 s pause, then init() retried every 2 s; nothing sent.
        assert receive(peer, 6.5) is None
        assert lab.proc.poll() is None
        lab.add_bridge()

        # br0 without an address: the address query fails and is retried.
        assert lab.wait_log("ioctl SIOCGIFADDR", 6), lab.probe_log()
        assert receive(peer, 0.5) is None
        sh("ip", "addr", "add", BR0_IP + "/24", "dev", "br0", ns=lab.dev)

        # Discover, byte-exact.
        got = receive(peer, 5)
        assert got is not None, lab.probe_log()
        assert got == frame(BCAST, BR0_MAC, 1)
        assert "myMac = 02:00:00:00:22:46." in lab.probe_log()

        # Bad frames first: too short to hold a header, then a request padded
        # as a minimum-size Ethernet frame, which must be answered.
        for n in (14, 20, 27):
            peer.send(frame(BR0_MAC, lab.peer_mac, 3)[:n])
        assert receive(peer, 1.5) is None
        peer.send(frame(BR0_MAC, lab.peer_mac, 3).ljust(60, b"\0"))

        ack = receive(peer, 5)
        assert ack is not None, lab.probe_log()
        dst, src, eth, typ, lease, length, crc = HDR.unpack(ack[:HDR.size])
        assert (dst, src, eth, typ, lease) == (lab.peer_mac, BR0_MAC, ETH_TYPE, 4, 1800)
        assert ack[-1] == 0 and b"\0" not in ack[HDR.size:-1]
        text = ack[HDR.size:-1]
        assert length == len(ack) == HDR.size + len(text) + 1
        assert crc == zlib.crc32(text.ljust(1500, b"\0"))
        members = json.loads(text, object_pairs_hook=list)
        assert members == SNAPSHOT

        # A full-size request without NUL is read within its bytes and answered too.
        big = HDR.pack(BR0_MAC, lab.peer_mac, ETH_TYPE, 3, 1800, 29, 0) + b"x" * 1486
        assert len(big) == 1514
        peer.send(big)
        again = receive(peer, 5)
        assert again == ack

        # An offer is answered with a check carrying br0's address and the PLC MAC.
        peer.send(frame(BR0_MAC, lab.peer_mac, 2))
        check = receive(peer, 5)
        assert check is not None, lab.probe_log()
        dst, src, eth, typ, lease, length, crc = HDR.unpack(check[:HDR.size])
        assert (dst, src, typ, crc) == (lab.peer_mac, BR0_MAC, 5, 0)
        ident = check[HDR.size:-1]
        assert length == len(check) == HDR.size + len(ident) + 1
        assert json.loads(ident, object_pairs_hook=list) == [("plcIp", BR0_IP),
                                                              ("plcMac", PLC_MAC)]

        # The pre-shared key travels on the wire but never reaches the log.
        log = lab.probe_log()
        assert "wlconfData = " in log
        assert "correct-horse-battery" not in log and "abcde" not in log
        assert lab.proc.poll() is None
        if os.environ.get("WLSYN_SHOW_PROBE_LOG"):
            print(log)
    finally:
        peer.close()


def test_waits_end_at_their_time_out_or_at_once_for_a_frame(probe_lab):
    """The link's wait on a real socket: a wait without frames lasts its time,
    a shorter one after a longer one its own shorter time, and a frame, sent
    during the wait or queued before it, ends it at once."""
    lab = probe_lab
    peer = open_peer_socket(lab.peer, lab.peer_if)
    try:
        lab.add_bridge()
        sh("ip", "addr", "add", BR0_IP + "/24", "dev", "br0", ns=lab.dev)
        lab.start_probe(LINK_PROBE_WAITS="1")
        assert receive(peer, 15) is not None, lab.probe_log()   # the discover

        def result(seconds):
            line = "link_probe: wait %d -> " % seconds
            assert lab.wait_log(line, seconds + 10), lab.probe_log()
            tail = lab.probe_log().split(line, 1)[1].split("\n", 1)[0]
            r, ms = tail.split(" after ")
            return int(r), int(ms.split()[0])

        r, ms = result(2)
        assert r == 0 and 1900 <= ms < 4000, (r, ms)
        assert lab.wait_log("link_probe: waiting 30", 5)
        time.sleep(0.5)
        peer.send(frame(BR0_MAC, lab.peer_mac, 7))
        r, ms = result(30)
        assert r == 1 and ms < 5000, (r, ms)
        r, ms = result(1)
        assert r == 0 and 900 <= ms < 1600, (r, ms)   # not the 2 s set before
        assert lab.wait_log("link_probe: sleeping", 5)
        peer.send(frame(BR0_MAC, lab.peer_mac, 7))
        r, ms = result(20)
        assert r == 1 and ms < 500, (r, ms)
    finally:
        peer.close()


@pytest.mark.parametrize("args,state,message", [
    (["-o"], "ok", "bad arguments, exit"),
    (["-v", "1", "-x"], "ok", "bad arguments, exit"),
    (["-v", "2"], "not-a-directory", "cmsMsg_init failed, ret="),
])
def test_start_up_failures_exit_255(tmp_path, args, state, message):
    require_programs("wlsyn_link_probe")
    state_dir = tmp_path / "cms"
    if state == "ok":
        state_dir.mkdir(mode=0o700)
    else:
        state_dir.write_text("a file where the state directory should be\n")
    env = dict(os.environ, CMS_STATE_DIR=str(state_dir), CMS_LOG_STDERR="1")
    run = subprocess.run([PROBE] + args, env=env, capture_output=True, text=True, timeout=10,
                         stdin=subprocess.DEVNULL)
    assert run.returncode == 255
    assert message in run.stderr
    assert "link_probe: br0 up" not in run.stdout
