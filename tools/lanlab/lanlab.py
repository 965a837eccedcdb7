"""lanlab: a LAN of emulated devices in network namespaces.

A lab is a gateway and N extenders (and, on request, a "peer" device for raw
test traffic). Each device is a network namespace with its own bridge ``br0``
(one veth end enslaved, an address from 192.0.2.0/24, its own MAC), its own
``/tmp`` and ``/var`` (bind mounts of per-device folders, so the host reads each
device's files) and its own platform state directory. The other veth ends sit
on one LAN bridge in a namespace of its own, so nothing touches the host's
network. IPv6 is off in every namespace and no IP traffic is sent.

Namespace names carry a per-run prefix, so two labs never collide. Everything
is torn down on exit of the ``with`` block, at interpreter exit, on SIGTERM and
SIGINT, also after a failed test.

Python API::

    from lanlab import LanLab
    with LanLab(extenders=2, prefix=None, peer=True, bin_dir=None) as lab:
        gw = lab.gateway                 # Device
        ex = lab.extenders[0]            # Device
        # Device fields: name, ns, dir, tmp, var, state_dir, mac, ip
        gw.dmctl("import", "-", input=json_text)      # CompletedProcess
        h = gw.start("wlsyn_server", ["-v", "2"], env=None, faketime_speed=None)
        # h: Proc with pid, stop(), kill(sig), wait(timeout), alive(),
        #    log_text(), wait_log(pattern, timeout)
        gw.read("/tmp/plc_list.txt")     # bytes, or None when absent
        gw.path("/tmp/plc_list.txt")     # host path of that file
        gw.exec(["ip", "link"])           # run to completion in the device
        p = lab.peer()                   # RawPeer: raw socket on the peer's br0
        p.send(frame); p.recv(timeout=2.0); p.mac
        p.ask(gw.mac, syncwire.CONFIG_REQ, want=syncwire.CONFIG_ACK)  # reply or None
        s = lab.sniffer(gw)              # every frame to/from gw, any EtherType
        s.frames(1.0)
        c = lab.capture(gw, "run.pcap")  # gw's br0 into a pcap file, until
        c.stop()                         # stop() or the teardown; frame count

The peer's br0 is promiscuous, so it receives replies to any source MAC it
puts in a frame (one peer can speak for many extenders). ``syncwire`` (beside
this file) builds and parses sync frames with struct and computes snapshot
CRCs with zlib, sharing no code with the daemons.

Lab folders live under ``$LANLAB_DIR`` (default /tmp/lanlab; /dev/shm/lanlab
gives the devices a tmpfs /tmp, as on a real device), one per prefix, with
``lab.json`` describing the lab for ``LanLab.attach(prefix)`` and the CLI.
A device's state directory is ``<dir>/var/lib/cms-local``: the same folder is
/var/lib/cms-local inside the device and ``dev.state_dir`` on the host.

Programs named without a slash are looked up in ``bin_dir`` (default: the
build directory's ``bin``, see ``find_build_dir``). Programs run with
``CMS_STATE_DIR`` set to the device's state directory and ``CMS_LOG_STDERR=1``;
stdout and stderr go to ``<dir>/log/<program>.<n>.log``.

``faketime_speed=X`` runs the program under libfaketime at X times the real
rate. libfaketime (0.9.10) speeds up the timeouts of ``select()`` and
``sleep()`` as well as ``time()``: ``select`` with a 5 s timeout and
``sleep(5)`` under x10 each return after 0.5 s of wall time, having seen 5 s
pass. It also fakes the monotonic clocks, so measure speed from outside.
Its sleep() returns a garbage remainder under a speed factor (a caller that
finishes an interrupted sleep then hangs), so lanlab preloads a small fix
ahead of it, built once per process with ``cc``.

A capture (``lab.capture`` or ``lanlab capture PREFIX DEVICE FILE``) takes
every frame the device's br0 sends and receives, any EtherType, and writes it
to a pcap file as it comes (``pcapfile`` beside this file; the file is made
0600, since sync frames carry the Wi-Fi keys in clear). Frames a device sends
appear as sent, shorter than the 60-byte Ethernet minimum when they are.

Powerline (``LanLab(plc=True)``, ``lanlab up --plc``): each device but the
peer gets a ``plc0`` link (its MAC ``dev.plc0_mac``) whose far end, in the
LAN namespace, is an emulated HomePlug AV adapter (``dev.adapter_mac``); one
``plc_emulator.py`` process serves them all from one station table, one
network whose NMK is that of "HomePlugAV". ``plc_config={"stations": {"gw":
{...}}, "rates": {"gw>ex0": 300}}`` changes table entries;
``lab.set_plc_faults(rules)`` sets its faults, ``lab.plc_state()`` reads what
it holds and was asked, ``lab.plc_pcap_path`` is every frame it saw and sent.

``LanLab(hostapd=True)`` (``lanlab up --hostapd``) runs Debian's hostapd with
driver=none on the gateway and each extender, on a veth end of the device's
own, and gives each device's platform the settings that hand the model's
Wi-Fi settings to it (``hostapd_ap`` beside this file: ``served(dev)`` tells
what a device's hostapd serves, secrets left out). ``dmctl`` then runs inside
the device, as its other programs do.

Impaired links (``LanLab(impair={"ex0": {"loss": 0.3, "seed": 7}})``, ``lanlab
up --impair ex0:loss=0.3,dup=0.05``): the device's LAN port is not on the LAN
bridge; ``impair_relay.py`` (beside this file, one process per such device, in
the LAN namespace) forwards between the two and loses, duplicates, delays and
reorders frames, seeded (its settings: see that file).
``lab.set_impairment("ex0", loss=0.1)`` changes them while the lab runs,
``lab.impairment_stats("ex0")`` gives its counts per direction.

Command line: ``lanlab up|down|exec|status|capture`` (see ``lanlab --help``).
"""
import atexit
import ctypes
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
if HERE not in sys.path:
    sys.path.insert(0, HERE)
import hostapd_ap  # noqa: E402
import pcapfile  # noqa: E402
import syncwire  # noqa: E402

REPO_ROOT = os.path.dirname(os.path.dirname(HERE))
STATE_ROOT = os.environ.get("LANLAB_DIR") or "/tmp/lanlab"   # not under /var

# Where a device sees the host's own /tmp and /var (inside its mount namespace).
HOST_VIEW = "/run/lanlab-host"


def _host_view():
    for sub in ("tmp", "var"):
        os.makedirs(os.path.join(HOST_VIEW, sub), exist_ok=True)
    return HOST_VIEW


def _seen_from_device(path):
    """The path under which a device reaches a host file of /tmp or /var."""
    path = os.path.abspath(path) if "/" in path else path
    for top in ("/tmp", "/var"):
        if path == top or path.startswith(top + "/"):
            return HOST_VIEW + path
    return path
NET_PREFIX = "192.0.2."
DEVICE_STATE_DIR = "/var/lib/cms-local"   # the state directory as a device sees it
FAKETIME_LIB = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"

GATEWAY_HOST = 1
EXTENDER_HOST0 = 10
PEER_HOST = 250


def find_build_dir():
    """WLSYN_BUILD_DIR, else <repo>/build/default."""
    return os.environ.get("WLSYN_BUILD_DIR") or os.path.join(REPO_ROOT, "build", "default")


def _run(cmd, check=True, input=None, env=None, timeout=60):
    r = subprocess.run(cmd, input=input, capture_output=True, env=env, timeout=timeout)
    if check and r.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (" ".join(cmd), r.returncode,
                                                   r.stderr.decode(errors="replace").strip()))
    return r


_SLEEP_FIX_C = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
/* sleep() through nanosleep(): libfaketime 0.9.10's own sleep() returns an
 * uninitialised remainder under a speed factor, and callers that finish an
 * interrupted sleep then wait for ever. */
unsigned int sleep(unsigned int s) {
  struct timespec t = {(time_t)s, 0};
  nanosleep(&t, 0);
  return 0;
}
/* libfaketime scales the time-outs of select() and poll(), not a socket's
 * receive time-out: that one is scaled here, by FAKETIME's "x<speed>". */
int setsockopt(int fd, int level, int name, const void *val, socklen_t len) {
  static int (*real)(int, int, int, const void *, socklen_t);
  if (!real) real = (int (*)(int, int, int, const void *, socklen_t))dlsym(RTLD_NEXT, "setsockopt");
  const char *ft = getenv("FAKETIME");
  const char *x = ft ? strchr(ft, 'x') : 0;
  const double speed = x ? atof(x + 1) : 0;
  if (level == SOL_SOCKET && name == SO_RCVTIMEO && len == sizeof(struct timeval) && speed > 0) {
    const struct timeval *tv = (const struct timeval *)val;
    double us = ((double)tv->tv_sec * 1e6 + (double)tv->tv_usec) / speed;
    if (us < 1) us = 1; /* 0 would mean no time-out at all */
    struct timeval scaled = {(time_t)(us / 1e6), (suseconds_t)((long long)us % 1000000)};
    return real(fd, level, name, &scaled, len);
  }
  return real(fd, level, name, val, len);
}
"""
_sleep_fix_path = None


def _sleep_fix():
    """A preload library fixing sleep() and socket time-outs under libfaketime
    (built once with cc);
    None when no compiler is there."""
    global _sleep_fix_path
    if _sleep_fix_path is None:
        # Outside /tmp and /var, which every device has of its own.
        base = "/dev/shm" if os.path.isdir("/dev/shm") else "/run"
        so = os.path.join(base, "lanlab_sleep_fix.%d.so" % os.getpid())
        src = so[:-3] + ".c"
        with open(src, "w") as f:
            f.write(_SLEEP_FIX_C)
        r = subprocess.run(["cc", "-shared", "-fPIC", "-O2", "-o", so, src, "-ldl"],
                           capture_output=True)
        os.unlink(src)
        _sleep_fix_path = so if r.returncode == 0 else ""
        if _sleep_fix_path:
            atexit.register(lambda: os.path.exists(so) and os.unlink(so))
    return _sleep_fix_path or None


def _faketime_cleanup(pid):
    """libfaketime leaves its shared memory behind when its process is killed."""
    for name in ("faketime_shm_%d" % pid, "sem.faketime_sem_%d" % pid):
        try:
            os.unlink(os.path.join("/dev/shm", name))
        except OSError:
            pass


def _asan_options():
    opts = os.environ.get("ASAN_OPTIONS", "")
    return (opts + ":" if opts else "") + "verify_asan_link_order=0"


def _mac_for(host):
    # Locally administered, unicast; the host octet makes it unique in the lab.
    return "02:00:c0:00:02:%02x" % host


def _plc0_mac_for(host):
    # The device's own end of its plc0 link.
    return "02:00:c0:00:03:%02x" % host


def _adapter_mac_for(host):
    # The emulated HomePlug AV adapter behind the device's plc0.
    return "02:b0:52:00:00:%02x" % host


class Proc:
    """A program started on a device, in its own process group."""

    def __init__(self, popen, log_path, name, faketime=False):
        self.popen = popen
        self.log_path = log_path
        self.name = name
        self.faketime = faketime

    @property
    def pid(self):
        return self.popen.pid

    def alive(self):
        return self.popen.poll() is None

    def kill(self, sig=signal.SIGTERM):
        try:
            os.killpg(self.popen.pid, sig)
        except ProcessLookupError:
            pass

    def wait(self, timeout=None):
        return self.popen.wait(timeout)

    def stop(self, timeout=3.0):
        """SIGTERM to the group, SIGKILL after timeout; returns the exit code."""
        if self.alive():
            self.kill(signal.SIGTERM)
            try:
                self.popen.wait(timeout)
            except subprocess.TimeoutExpired:
                self.kill(signal.SIGKILL)
                self.popen.wait(10)
        else:
            self.kill(signal.SIGKILL)   # stragglers of the group
        if self.faketime:
            _faketime_cleanup(self.popen.pid)
        return self.popen.returncode

    def log_text(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read().decode(errors="replace")
        except FileNotFoundError:
            return ""

    def wait_log(self, pattern, timeout=10.0, count=1):
        """Waits until the log matches pattern (regex) count times; the matches."""
        deadline = time.monotonic() + timeout
        while True:
            found = re.findall(pattern, self.log_text())
            if len(found) >= count:
                return found
            if time.monotonic() > deadline:
                raise TimeoutError("%r not in log of %s:\n%s" % (pattern, self.name,
                                                                 self.log_text()[-3000:]))
            time.sleep(0.05)


class Device:
    """One emulated device: a namespace with br0, its own /tmp, /var and state."""

    def __init__(self, lab, name, host):
        self.lab = lab
        self.name = name
        self.host = host
        self.ns = "%s-%s" % (lab.prefix, name)
        self.dir = os.path.join(lab.dir, name)
        self.tmp = os.path.join(self.dir, "tmp")
        self.var = os.path.join(self.dir, "var")
        self.state_dir = os.path.join(self.var, "lib", "cms-local")
        self.log_dir = os.path.join(self.dir, "log")
        self.mac = _mac_for(host)
        self.ip = NET_PREFIX + str(host)
        self.plc0_mac = _plc0_mac_for(host)         # with LanLab(plc=True)
        self.adapter_mac = _adapter_mac_for(host)   # its emulated adapter
        self.procs = []
        self._nlog = 0
        self.hostapd = None   # the Proc of its hostapd, in a lab made with hostapd=True

    # -- files -----------------------------------------------------------
    def path(self, device_path):
        """Host path of a file under the device's /tmp or /var."""
        for root, host_dir in (("/tmp", self.tmp), ("/var", self.var)):
            if device_path == root or device_path.startswith(root + "/"):
                return host_dir + device_path[len(root):]
        raise ValueError("only /tmp and /var are per device: %s" % device_path)

    def read(self, device_path):
        try:
            with open(self.path(device_path), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None

    # -- programs --------------------------------------------------------
    def env(self, extra=None, inside=True):
        """Environment of a program on the device (inside its mounts or not);
        a value of None in extra removes that variable."""
        e = dict(os.environ)
        e["CMS_STATE_DIR"] = DEVICE_STATE_DIR if inside else self.state_dir
        e["CMS_LOG_STDERR"] = "1"
        e["TMPDIR"] = "/tmp"
        if extra:
            e.update(extra)
        return {k: v for k, v in e.items() if v is not None}

    def _wrap(self, argv, faketime_speed=None):
        """argv run inside the namespace with the device's /tmp and /var."""
        argv = [_seen_from_device(argv[0])] + list(argv[1:])
        if faketime_speed:
            preload = " ".join(p for p in (_sleep_fix(), FAKETIME_LIB) if p)
            # ASAN_OPTIONS: a sanitized program accepts libraries preloaded
            # ahead of its runtime.
            argv = ["env", "LD_PRELOAD=" + preload, "ASAN_OPTIONS=" + _asan_options(),
                    "FAKETIME=+0 x%s" % faketime_speed, "FAKETIME_NO_CACHE=1"] + argv
        # The device's /tmp and /var hide the host's. A program (or build tree)
        # under the host's /tmp or /var, as in a checkout there, stays
        # reachable through HOST_VIEW, where the host's folders are bound
        # first. /var next: the lab's folders may live under the host's /tmp.
        script = ('mount --bind /tmp "$H/tmp" && mount --bind /var "$H/var" && '
                  'mount --bind "$D/var" /var && mount --bind "$D/tmp" /tmp && exec "$@"')
        return (["ip", "netns", "exec", self.ns, "unshare", "-m", "--propagation", "private",
                 "env", "D=" + self.dir, "H=" + _host_view(), "sh", "-c", script, "sh"] + argv)

    def resolve(self, program):
        if "/" in program:
            return program
        cand = os.path.join(self.lab.bin_dir, program)
        if os.path.exists(cand):
            return cand
        found = shutil.which(program)
        return found or program

    def start(self, program, args=(), env=None, faketime_speed=None):
        """Starts program in the background; returns a Proc."""
        exe = self.resolve(program)
        self._nlog += 1
        log_path = os.path.join(self.log_dir, "%s.%d.log" % (os.path.basename(exe), self._nlog))
        with open(log_path, "wb") as log:
            p = subprocess.Popen(self._wrap([exe] + list(args), faketime_speed),
                                 stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                 env=self.env(env), start_new_session=True)
        h = Proc(p, log_path, "%s on %s" % (os.path.basename(exe), self.name),
                 faketime=bool(faketime_speed))
        self.procs.append(h)
        return h

    def exec(self, argv, env=None, input=None, timeout=60, check=False):
        """Runs argv to completion in the device; CompletedProcess."""
        argv = [self.resolve(argv[0])] + list(argv[1:])
        r = subprocess.run(self._wrap(argv), input=input, capture_output=True,
                           env=self.env(env), timeout=timeout)
        if check and r.returncode != 0:
            raise RuntimeError("%s on %s failed (%d): %s" % (argv, self.name, r.returncode,
                                                             r.stderr.decode(errors="replace")))
        return r

    def dmctl(self, *args, input=None, check=True, timeout=30):
        """Runs dmctl on this device's data model; CompletedProcess (text)."""
        if isinstance(input, (dict, list)):
            input = json.dumps(input)
        if isinstance(input, str):
            input = input.encode()
        exe = self.resolve("dmctl")
        inside = self.lab.hostapd or (args[:1] == ("pair",) and "--status" not in args)
        if inside and self is not self.lab.peer_device:
            # Inside the device, as its other programs: the platform then
            # reaches the device's hostapd by the paths the device sees, and
            # the wlsyn_pair a press starts runs on the device's br0.
            r = subprocess.run(self._wrap([exe] + [str(a) for a in args]), input=input,
                               capture_output=True, env=self.env(), timeout=timeout)
        else:
            r = subprocess.run([exe, "--state-dir", self.state_dir] + [str(a) for a in args],
                               input=input, capture_output=True, env=self.env(inside=False),
                               timeout=timeout)
        r.stdout = r.stdout.decode(errors="replace")
        r.stderr = r.stderr.decode(errors="replace")
        if check and r.returncode != 0:
            raise RuntimeError("dmctl %s on %s failed (%d): %s" % (" ".join(map(str, args)),
                                                                   self.name, r.returncode, r.stderr))
        return r

    def stop_all(self):
        for h in self.procs:
            h.stop()
        self.procs = []

    def to_dict(self):
        return {"name": self.name, "host": self.host, "ns": self.ns, "dir": self.dir,
                "mac": self.mac, "ip": self.ip, "plc0_mac": self.plc0_mac,
                "adapter_mac": self.adapter_mac}


# -- raw peer -------------------------------------------------------------

_libc = ctypes.CDLL(None, use_errno=True)
CLONE_NEWNET = 0x40000000


def _setns(fd):
    if _libc.setns(fd, CLONE_NEWNET) != 0:
        e = ctypes.get_errno()
        raise OSError(e, os.strerror(e))


def open_raw_socket(ns, ifname="br0", proto=syncwire.ETHTYPE):
    """An AF_PACKET socket opened inside namespace ns, bound to ifname.

    The socket keeps its namespace after this thread switches back."""
    own = os.open("/proc/self/ns/net", os.O_RDONLY)
    target = os.open("/run/netns/" + ns, os.O_RDONLY)
    try:
        _setns(target)
        try:
            s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(proto))
            s.bind((ifname, proto))
            ifindex = socket.if_nametoindex(ifname)
        finally:
            _setns(own)
    finally:
        os.close(own)
        os.close(target)
    return s, ifindex


class RawPeer:
    """A raw socket on a device's br0 for building and reading sync frames.

    With ns/ifname it opens on any interface instead (e.g. a LAN port with
    proto 3, ETH_P_ALL, to watch everything a device sends and receives)."""

    def __init__(self, device=None, proto=syncwire.ETHTYPE, ns=None, ifname="br0"):
        self.device = device
        self.mac = device.mac if device else None
        self.proto = proto
        self.sock, self.ifindex = open_raw_socket(ns or device.ns, ifname, proto)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
        self.include_outgoing = False

    def close(self):
        self.sock.close()

    def send(self, frame):
        return self.sock.send(frame)

    def recv(self, timeout=2.0):
        """Next frame received from another host, or None after timeout."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                data, addr = self.sock.recvfrom(65535)
            except socket.timeout:
                return None
            if self.include_outgoing or addr[2] != socket.PACKET_OUTGOING:
                return data

    def drain(self):
        while self.recv(0.01) is not None:
            pass

    def frames(self, timeout):
        """All frames received within timeout seconds."""
        out = []
        deadline = time.monotonic() + timeout
        while True:
            f = self.recv(max(0.0, deadline - time.monotonic()))
            if f is None:
                return out
            out.append(f)

    def send_sync(self, dst, type_, payload=b"", **kw):
        self.send(syncwire.build(dst, self.mac, type_, payload, **kw))

    def ask(self, dst, type_, payload=b"", want=None, timeout=3.0, **kw):
        """Sends one sync frame and returns the first reply (raw bytes) from
        dst of type want (any type when None), or None."""
        self.drain()
        self.send_sync(dst, type_, payload, **kw)
        deadline = time.monotonic() + timeout
        while True:
            f = self.recv(max(0.0, deadline - time.monotonic()))
            if f is None:
                return None
            p = syncwire.parse(f)
            if p and p["src"] == syncwire.mac_text(syncwire.mac_bytes(dst)) and \
                    p["ethtype"] == syncwire.ETHTYPE and (want is None or p["type"] == want):
                return f


ETH_P_ALL = 3
SO_TIMESTAMP = getattr(socket, "SO_TIMESTAMP", 29)


class Capture:
    """Every frame of a device's interface (default br0), both directions, into
    a pcap file, written record by record as it arrives.

    start() reads in a background thread; run() reads in the caller's thread
    until stop() (e.g. from a signal handler), a count or a duration. stop()
    takes what is still queued in the socket, closes the file and returns the
    number of frames written."""

    def __init__(self, device, path, ifname="br0"):
        self.device = device
        self.path = path
        self.sock, _ = open_raw_socket(device.ns, ifname, ETH_P_ALL)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
        self.sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMP, 1)
        self.writer = pcapfile.PcapWriter(path)
        self._stop = False
        self._thread = None
        self._closed = False

    @property
    def count(self):
        return self.writer.count

    def _take(self, timeout):
        """Writes the next frame; False when none came within timeout."""
        self.sock.settimeout(timeout)
        try:
            data, anc, flags, _ = self.sock.recvmsg(65535, socket.CMSG_SPACE(16))
        except (socket.timeout, BlockingIOError):
            return False
        ts = None
        for level, kind, value in anc:
            if level == socket.SOL_SOCKET and kind == SO_TIMESTAMP and len(value) >= 16:
                sec, usec = struct.unpack("qq", value[:16])
                ts = sec + usec / 1e6
        self.writer.write(data, ts=ts)
        return True

    def run(self, count=None, duration=None):
        deadline = time.monotonic() + duration if duration else None
        while not self._stop:
            if count is not None and self.count >= count:
                break
            left = 0.2 if deadline is None else min(0.2, deadline - time.monotonic())
            if left <= 0:
                break
            try:
                self._take(left)
            except InterruptedError:
                continue
        return self.count

    def start(self):
        import threading
        self._thread = threading.Thread(target=self.run, name="capture", daemon=True)
        self._thread.start()
        return self

    def stop(self):
        if self._closed:
            return self.count
        self._stop = True
        if self._thread:
            self._thread.join(5)
        try:
            while self._take(0.0):
                pass
        except OSError:
            pass
        self.sock.close()
        self.writer.close()
        self._closed = True
        return self.count


# -- the lab --------------------------------------------------------------

_live_labs = []


def _teardown_all():
    for lab in list(_live_labs):
        lab.down()


def _on_signal(signum, frame):
    _teardown_all()
    signal.signal(signum, signal.SIG_DFL)
    os.kill(os.getpid(), signum)


_handlers_installed = False


def _install_handlers():
    global _handlers_installed
    if _handlers_installed:
        return
    _handlers_installed = True
    atexit.register(_teardown_all)
    for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        try:
            if signal.getsignal(s) in (signal.SIG_DFL, signal.default_int_handler, None):
                signal.signal(s, _on_signal)
        except ValueError:   # not the main thread
            pass


class LanLab:
    """A gateway, N extenders and optionally a peer on one LAN bridge."""

    def __init__(self, extenders=1, prefix=None, peer=True, bin_dir=None, base_dir=None,
                 keep_dir=False, plc=False, plc_config=None, hostapd=False, impair=None):
        self.prefix = prefix or "ll" + uuid.uuid4().hex[:6]
        if not re.fullmatch(r"[A-Za-z0-9][A-Za-z0-9_]{0,15}", self.prefix):
            raise ValueError("bad prefix %r" % self.prefix)
        self.dir = os.path.join(base_dir or STATE_ROOT, self.prefix)
        self.bin_dir = bin_dir or os.path.join(find_build_dir(), "bin")
        self.keep_dir = keep_dir
        # A real hostapd (driver=none) on the gateway and every extender,
        # given the model's Wi-Fi settings by the platform (hostapd_ap.py).
        self.hostapd = hostapd
        self.lan_ns = self.prefix + "-lan"
        self.gateway = Device(self, "gw", GATEWAY_HOST)
        self.extenders = [Device(self, "ex%d" % i, EXTENDER_HOST0 + i) for i in range(extenders)]
        self.peer_device = Device(self, "peer", PEER_HOST) if peer else None
        self._peers = []
        self._captures = []
        self._up = False
        # Powerline: each device but the peer gets plc0, its far end an
        # emulated adapter (plc_emulator.py, one process for the lab).
        self.plc = plc
        self.plc_extra = plc_config or {}
        self.plc_dir = os.path.join(self.dir, "plc")
        self.plc_state_path = os.path.join(self.plc_dir, "state.json")
        self.plc_faults_path = os.path.join(self.plc_dir, "faults.json")
        self.plc_pcap_path = os.path.join(self.plc_dir, "hpav.pcap")
        self.plc_emulator = None
        # Impaired links: device name -> relay settings; the relays by name.
        self.impair = dict(impair or {})
        self.impair_relays = {}

    @property
    def devices(self):
        d = [self.gateway] + self.extenders
        if self.peer_device:
            d.append(self.peer_device)
        return d

    def device(self, name):
        for d in self.devices:
            if d.name == name:
                return d
        raise KeyError(name)

    # -- lifecycle -------------------------------------------------------
    def up(self):
        _install_handlers()
        _live_labs.append(self)
        self._up = True
        try:
            os.makedirs(self.dir, exist_ok=True)
            self._add_ns(self.lan_ns)
            _run(["ip", "-n", self.lan_ns, "link", "add", "lan", "type", "bridge",
                  "forward_delay", "0", "stp_state", "0", "mcast_snooping", "0"])
            _run(["ip", "-n", self.lan_ns, "link", "set", "lan", "up"])
            for i, d in enumerate(self.devices):
                self._add_device(d, i)
            for name in self.impair:
                self._impair_up(self.device(name))
            if self.plc:
                self._plc_up()
            if self.hostapd:
                for d in [self.gateway] + self.extenders:
                    hostapd_ap.prepare(d, _run)
                    d.hostapd = hostapd_ap.start(d)
            self._save()
        except BaseException:
            self.down()
            raise
        return self

    def _add_ns(self, ns):
        _run(["ip", "netns", "add", ns])
        for key in ("net.ipv6.conf.all.disable_ipv6", "net.ipv6.conf.default.disable_ipv6"):
            _run(["ip", "netns", "exec", ns, "sysctl", "-qw", key + "=1"], check=False)
        _run(["ip", "-n", ns, "link", "set", "lo", "up"])

    def _add_device(self, d, i):
        for sub in (d.tmp, d.var, d.state_dir, d.log_dir):
            os.makedirs(sub, exist_ok=True)
        os.chmod(d.tmp, 0o1777)
        self._add_ns(d.ns)
        lan_end = "p%d" % i
        _run(["ip", "-n", self.lan_ns, "link", "add", lan_end, "type", "veth",
              "peer", "name", "eth0", "netns", d.ns])
        if d.name in self.impair:
            # The port meets the LAN through the relay: its own veth pair,
            # one end on the bridge, the other the relay's far side.
            _run(["ip", "-n", self.lan_ns, "link", "add", "q%d" % i, "type", "veth",
                  "peer", "name", "r%d" % i])
            _run(["ip", "-n", self.lan_ns, "link", "set", "r%d" % i, "master", "lan"])
            for ifname in ("q%d" % i, "r%d" % i):
                _run(["ip", "-n", self.lan_ns, "link", "set", ifname, "up"])
        else:
            _run(["ip", "-n", self.lan_ns, "link", "set", lan_end, "master", "lan"])
        _run(["ip", "-n", self.lan_ns, "link", "set", lan_end, "up"])
        # No multicast snooping: a snooping bridge joins the all-snoopers
        # group and reports it (IGMP) in its first seconds, IP traffic on a LAN
        # where the tests see only sync frames.
        _run(["ip", "-n", d.ns, "link", "add", "br0", "type", "bridge",
              "forward_delay", "0", "stp_state", "0", "mcast_snooping", "0"])
        _run(["ip", "-n", d.ns, "link", "set", "br0", "address", d.mac])
        _run(["ip", "-n", d.ns, "link", "set", "eth0", "master", "br0"])
        _run(["ip", "-n", d.ns, "link", "set", "eth0", "up"])
        _run(["ip", "-n", d.ns, "link", "set", "br0", "up"])
        _run(["ip", "-n", d.ns, "addr", "add", d.ip + "/24", "dev", "br0"])
        if d is self.peer_device:
            # The peer may speak for any number of MACs: deliver every frame
            # that reaches it to its br0, whatever the destination.
            _run(["ip", "-n", d.ns, "link", "set", "br0", "promisc", "on"])

    def _save(self):
        info = {"prefix": self.prefix, "dir": self.dir, "bin_dir": self.bin_dir,
                "lan_ns": self.lan_ns, "extenders": len(self.extenders),
                "peer": self.peer_device is not None, "plc": self.plc,
                "hostapd": self.hostapd,
                "impair": self.impair,
                "devices": [d.to_dict() for d in self.devices]}
        with open(os.path.join(self.dir, "lab.json"), "w") as f:
            json.dump(info, f, indent=1)

    @classmethod
    def attach(cls, prefix, base_dir=None):
        """The lab of an earlier `up` (e.g. from the command line)."""
        path = os.path.join(base_dir or STATE_ROOT, prefix, "lab.json")
        with open(path) as f:
            info = json.load(f)
        lab = cls(extenders=info["extenders"], prefix=prefix, peer=info["peer"],
                  bin_dir=info["bin_dir"], base_dir=base_dir, plc=info.get("plc", False),
                  hostapd=info.get("hostapd", False), impair=info.get("impair"))
        lab._up = True
        return lab

    # -- powerline ---------------------------------------------------------
    @property
    def plc_devices(self):
        """The devices with a plc0 and an emulated adapter (all but the peer)."""
        return [self.gateway] + self.extenders if self.plc else []

    def _plc_config(self):
        """The emulator's station table: one adapter per device, one network."""
        stations = []
        for i, d in enumerate(self.plc_devices):
            st = {"name": d.name, "iface": "a%d" % i, "mac": d.adapter_mac,
                  "host_mac": d.plc0_mac, "bridged": [d.mac],
                  "user_hfid": "%s adapter" % d.name, "av_version": 1,
                  "password": "HomePlugAV"}
            st.update(self.plc_extra.get("stations", {}).get(d.name, {}))
            stations.append(st)
        if stations:
            stations[0].setdefault("network_hfid", "lanlab")
        return {"stations": stations, "rates": self.plc_extra.get("rates", {})}

    def _plc_up(self):
        os.makedirs(self.plc_dir, exist_ok=True)
        for i, d in enumerate(self.plc_devices):
            far = "a%d" % i
            _run(["ip", "-n", d.ns, "link", "add", "plc0", "type", "veth",
                  "peer", "name", far, "netns", self.lan_ns])
            _run(["ip", "-n", d.ns, "link", "set", "plc0", "address", d.plc0_mac])
            _run(["ip", "-n", d.ns, "link", "set", "plc0", "up"])
            _run(["ip", "-n", self.lan_ns, "link", "set", far, "up"])
        config = os.path.join(self.plc_dir, "config.json")
        with open(config, "w") as f:
            json.dump(self._plc_config(), f, indent=1)
        self.set_plc_faults([])
        log_path = os.path.join(self.plc_dir, "emulator.log")
        argv = ["ip", "netns", "exec", self.lan_ns, sys.executable,
                os.path.join(HERE, "plc_emulator.py"), "--config", config,
                "--state", self.plc_state_path, "--faults", self.plc_faults_path,
                "--pcap", self.plc_pcap_path]
        with open(log_path, "wb") as log:
            p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log,
                                 stderr=subprocess.STDOUT, start_new_session=True)
        self.plc_emulator = Proc(p, log_path, "plc_emulator")
        deadline = time.monotonic() + 10
        while not os.path.exists(self.plc_state_path):
            if p.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("plc_emulator did not start: " +
                                   self.plc_emulator.log_text())
            time.sleep(0.02)

    # -- impaired links ----------------------------------------------------
    def _impair_paths(self, name):
        base = os.path.join(self.dir, "impair", name)
        return base + ".json", base + ".stats.json", base + ".log"

    def _impair_up(self, d):
        i = self.devices.index(d)
        control, stats, log_path = self._impair_paths(d.name)
        os.makedirs(os.path.dirname(control), exist_ok=True)
        self.set_impairment(d.name, **self.impair[d.name])
        argv = ["ip", "netns", "exec", self.lan_ns, sys.executable,
                os.path.join(HERE, "impair_relay.py"), "--near", "p%d" % i, "--far", "q%d" % i,
                "--control", control, "--stats", stats]
        with open(log_path, "wb") as log:
            p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log,
                                 stderr=subprocess.STDOUT, start_new_session=True)
        relay = Proc(p, log_path, "impair_relay for " + d.name)
        self.impair_relays[d.name] = relay
        deadline = time.monotonic() + 10
        while not os.path.exists(stats):
            if p.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("impair_relay did not start: " + relay.log_text())
            time.sleep(0.02)

    def set_impairment(self, name, **settings):
        """Replaces the impaired link's settings of device name (impair_relay.py)."""
        control = self._impair_paths(name)[0]
        self.impair[name] = settings
        tmp = control + ".tmp"
        with open(tmp, "w") as f:
            json.dump(settings, f)
        os.replace(tmp, control)

    def impairment_stats(self, name):
        """What the relay of device name counted: {"settings", "directions"}."""
        with open(self._impair_paths(name)[1]) as f:
            return json.load(f)

    def set_plc_faults(self, rules):
        """Replaces the emulator's fault rules (see plc_emulator.py)."""
        tmp = self.plc_faults_path + ".tmp"
        with open(tmp, "w") as f:
            json.dump(rules, f)
        os.replace(tmp, self.plc_faults_path)

    def plc_state(self):
        """The emulator's view: stations by device name (names, NMK, NID, requests)."""
        with open(self.plc_state_path) as f:
            return json.load(f)

    def peer(self, proto=syncwire.ETHTYPE):
        """A RawPeer on the peer device (closed at teardown)."""
        if not self.peer_device:
            raise RuntimeError("lab made without a peer device")
        p = RawPeer(self.peer_device, proto)
        self._peers.append(p)
        return p

    def sniffer(self, device):
        """Every frame (any EtherType) to and from device, seen on its LAN port."""
        p = RawPeer(None, 3, ns=self.lan_ns, ifname="p%d" % self.devices.index(device))
        p.include_outgoing = True
        self._peers.append(p)
        return p

    def capture(self, device, path, ifname="br0"):
        """A started Capture of device's br0 into path (stopped at teardown)."""
        c = Capture(device, path, ifname).start()
        self._captures.append(c)
        return c

    def down(self):
        """Kills every program in the lab's namespaces and deletes them."""
        if self in _live_labs:
            _live_labs.remove(self)
        for c in self._captures:
            try:
                c.stop()
            except OSError:
                pass
        self._captures = []
        for p in self._peers:
            try:
                p.close()
            except OSError:
                pass
        self._peers = []
        for d in self.devices:
            d.stop_all()
        if self.plc_emulator:
            self.plc_emulator.stop()
            self.plc_emulator = None
        for relay in self.impair_relays.values():
            relay.stop()
        self.impair_relays = {}
        namespaces = [d.ns for d in self.devices] + [self.lan_ns]
        for ns in namespaces:
            _kill_ns_pids(ns)
        for ns in namespaces:
            _run(["ip", "netns", "del", ns], check=False)
        self._up = False
        if not self.keep_dir:
            shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        if not self._up:
            self.up()
        return self

    def __exit__(self, *exc):
        self.down()
        return False


def _kill_ns_pids(ns):
    r = _run(["ip", "netns", "pids", ns], check=False)
    pids = [int(x) for x in r.stdout.split()] if r.returncode == 0 else []
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for pid in pids:
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        if sig == signal.SIGTERM and pids:
            deadline = time.monotonic() + 2
            while time.monotonic() < deadline and any(_alive(p) for p in pids):
                time.sleep(0.05)
    for pid in pids:
        _faketime_cleanup(pid)


def _alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    return True


def list_prefixes():
    """Prefixes of labs whose namespaces exist."""
    r = _run(["ip", "netns", "list"], check=False)
    out = set()
    for line in r.stdout.decode().splitlines():
        name = line.split()[0] if line.split() else ""
        if name.endswith("-lan"):
            out.add(name[:-4])
    return sorted(out)


# -- command line -----------------------------------------------------------

def main(argv=None):
    import argparse
    ap = argparse.ArgumentParser(prog="lanlab", description="LAN of emulated devices")
    sub = ap.add_subparsers(dest="cmd", required=True)
    u = sub.add_parser("up", help="build a lab and leave it running")
    u.add_argument("--extenders", "-n", type=int, default=1)
    u.add_argument("--prefix")
    u.add_argument("--no-peer", action="store_true")
    u.add_argument("--bin-dir")
    u.add_argument("--plc", action="store_true",
                   help="give each device a plc0 with an emulated HomePlug AV adapter")
    u.add_argument("--hostapd", action="store_true",
                   help="a real hostapd (driver=none) on the gateway and every extender, "
                        "given the model's Wi-Fi settings by the platform")
    u.add_argument("--impair", action="append", default=[], metavar="DEV:KEY=V,...",
                   help="put an impaired link in front of DEV, e.g. ex0:loss=0.3,seed=7 "
                        "(keys: see impair_relay.py); may be repeated")
    d = sub.add_parser("down", help="tear a lab down (kills its programs)")
    d.add_argument("prefix", nargs="?")
    d.add_argument("--all", action="store_true", help="every lab found")
    e = sub.add_parser("exec", help="run a command on a device (foreground)")
    e.add_argument("prefix")
    e.add_argument("device", help="gw, ex0, ex1, ..., peer")
    e.add_argument("--faketime", type=float, help="speed factor")
    e.add_argument("command", nargs=argparse.REMAINDER)
    s = sub.add_parser("status", help="labs, devices and their processes")
    s.add_argument("prefix", nargs="?")
    c = sub.add_parser("capture", help="write a device's br0 frames to a pcap file "
                                       "until Ctrl-C or SIGTERM")
    c.add_argument("prefix")
    c.add_argument("device", help="gw, ex0, ex1, ..., peer")
    c.add_argument("file", help="pcap file to write (made 0600)")
    c.add_argument("--count", type=int, help="stop after this many frames")
    c.add_argument("--duration", type=float, help="stop after this many seconds")
    c.add_argument("--iface", default="br0", help="interface in the device (default br0)")
    a = ap.parse_args(argv)

    if a.cmd == "up":
        if a.hostapd and not hostapd_ap.available():
            ap.error("--hostapd: %s is not installed (./run deps)" % hostapd_ap.HOSTAPD)
        impair = {}
        for arg in a.impair:
            dev, _, kv = arg.partition(":")
            try:
                impair[dev] = {k: float(v) for k, v in
                               (item.split("=", 1) for item in kv.split(",") if item)}
            except ValueError:
                ap.error("bad --impair %r" % arg)
        lab = LanLab(extenders=a.extenders, prefix=a.prefix, peer=not a.no_peer,
                     bin_dir=a.bin_dir, plc=a.plc, hostapd=a.hostapd, impair=impair)
        lab.up()
        _live_labs.remove(lab)        # stays up after this process
        print(lab.prefix)
        for dev in lab.devices:
            print("  %-5s ns=%-14s mac=%s ip=%s dir=%s" % (dev.name, dev.ns, dev.mac, dev.ip,
                                                          dev.dir))
        return 0
    if a.cmd == "down":
        prefixes = list_prefixes() if a.all else [a.prefix]
        if not prefixes or prefixes == [None]:
            ap.error("give a prefix or --all")
        for p in prefixes:
            try:
                lab = LanLab.attach(p)
            except FileNotFoundError:
                lab = LanLab(extenders=0, prefix=p, peer=False)
                # unknown layout: delete every namespace with the prefix
                r = _run(["ip", "netns", "list"], check=False)
                for line in r.stdout.decode().splitlines():
                    ns = line.split()[0] if line.split() else ""
                    if ns.startswith(p + "-"):
                        _kill_ns_pids(ns)
                        _run(["ip", "netns", "del", ns], check=False)
                continue
            lab.down()
            print("down", p)
        return 0
    if a.cmd == "exec":
        lab = LanLab.attach(a.prefix)
        dev = lab.device(a.device)
        cmd = a.command[1:] if a.command[:1] == ["--"] else a.command
        if not cmd:
            ap.error("no command")
        cmd = [dev.resolve(cmd[0])] + cmd[1:]
        os.execvpe("ip", dev._wrap(cmd, a.faketime), dev.env())
    if a.cmd == "capture":
        lab = LanLab.attach(a.prefix)
        cap = Capture(lab.device(a.device), a.file, a.iface)

        def _stop(signum, frame):
            cap._stop = True
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(sig, _stop)
        print("capturing %s %s into %s" % (a.prefix, a.device, a.file), file=sys.stderr,
              flush=True)
        cap.run(count=a.count, duration=a.duration)
        n = cap.stop()
        print("%d frames written to %s" % (n, a.file), flush=True)
        return 0
    if a.cmd == "status":
        prefixes = [a.prefix] if a.prefix else list_prefixes()
        for p in prefixes:
            try:
                lab = LanLab.attach(p)
            except FileNotFoundError:
                print(p, "(no state file)")
                continue
            print(p, lab.dir)
            for dev in lab.devices:
                r = _run(["ip", "netns", "pids", dev.ns], check=False)
                pids = r.stdout.decode().split() if r.returncode == 0 else ["(gone)"]
                names = []
                for pid in pids:
                    try:
                        with open("/proc/%s/comm" % pid) as f:
                            names.append("%s:%s" % (pid, f.read().strip()))
                    except OSError:
                        names.append(pid)
                print("  %-5s %-14s %s %s  %s" % (dev.name, dev.ns, dev.mac, dev.ip,
                                                 " ".join(names)))
        return 0
    return 1


if __name__ == "__main__":
    sys.exit(main())
