"""hostapd on a lab device: Debian's hostapd with driver=none, an access point
without a radio, on a veth end of the device's own.

A device prepared with ``prepare(dev)`` has:

- ``ap0``, one end of a veth pair inside its namespace (the other end, ``ap0p``,
  stays there too: with driver=none hostapd sends nothing on it);
- hostapd's base lines for the model's interface wl0 in
  ``/var/lib/hostapd-lab/wl0.base`` (interface=ap0, driver=none,
  ctrl_interface=/var/run/hostapd);
- the platform's settings file ``hostapd.settings`` in its state directory,
  naming the global control socket ``/var/run/hostapd-global`` and that base.

``start(dev)`` runs ``hostapd -g /var/run/hostapd-global`` in the device (a
``Proc``; its log is hostapd's output) and has the platform hand it the
model's settings (any lock release does; ``dmctl get`` is one). The platform
does the rest on every commit. ``status``, ``config`` and ``request`` talk to
hostapd's control interface from inside the device's namespace (its reply
goes to an abstract socket name, which lives in a network namespace).

Paths are as the device sees them: ``dev.path()`` gives the host's view.
"""
import os
import re
import socket
import time

HOSTAPD = "/usr/sbin/hostapd"
AP_IF = "ap0"
GLOBAL = "/var/run/hostapd-global"
CTRL_DIR = "/var/run/hostapd"
BASE = "/var/lib/hostapd-lab/wl0.base"
SETTINGS = "hostapd.settings"


def available():
    return os.access(HOSTAPD, os.X_OK)


def prepare(dev, run):
    """The device's own veth end, base lines and the platform's settings.
    run: lanlab's command runner."""
    run(["ip", "-n", dev.ns, "link", "add", AP_IF, "type", "veth", "peer", "name", AP_IF + "p"])
    run(["ip", "-n", dev.ns, "link", "set", AP_IF, "up"])
    base = dev.path(BASE)
    os.makedirs(os.path.dirname(base), exist_ok=True)
    os.makedirs(dev.path(CTRL_DIR), exist_ok=True)
    with open(base, "w") as f:
        f.write("interface=%s\ndriver=none\nctrl_interface=%s\n" % (AP_IF, CTRL_DIR))
    with open(os.path.join(dev.state_dir, SETTINGS), "w") as f:
        f.write("global=%s\nwl0.base=%s\n" % (GLOBAL, BASE))


def start(dev, give=True):
    """Starts hostapd in the device; with give, has the platform hand it the
    model's settings at once. Returns the Proc."""
    proc = dev.start(HOSTAPD, ["-g", GLOBAL])
    deadline = time.monotonic() + 10
    while request(dev, GLOBAL, "PING") != "PONG\n":
        if time.monotonic() > deadline or not proc.alive():
            raise RuntimeError("hostapd on %s did not start:\n%s" % (dev.name, proc.log_text()))
        time.sleep(0.02)
    if give:
        dev.dmctl("get", "radio.setting")
    return proc


def request(dev, sock, cmd, timeout=3.0):
    """One request to the control socket sock (device path); "" when none
    answers."""
    own = os.open("/proc/self/ns/net", os.O_RDONLY)
    target = os.open("/run/netns/" + dev.ns, os.O_RDONLY)
    import lanlab  # the setns helper; imported here, lanlab imports this module
    try:
        lanlab._setns(target)
        try:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        finally:
            lanlab._setns(own)
    finally:
        os.close(own)
        os.close(target)
    try:
        s.bind("")  # an abstract name of the device's namespace
        s.settimeout(timeout)
        s.sendto(cmd.encode(), dev.path(sock))
        return s.recv(8192).decode(errors="replace")
    except OSError:
        return ""
    finally:
        s.close()


def _pairs(text):
    out = {}
    for line in text.splitlines():
        k, sep, v = line.partition("=")
        if sep:
            out[k] = v
    return out


def iface_sock():
    return CTRL_DIR + "/" + AP_IF


def status(dev):
    """STATUS of the device's interface as a dict ({} when hostapd does not
    hold it)."""
    return _pairs(request(dev, iface_sock(), "STATUS"))


def config(dev):
    """GET_CONFIG of the device's interface as a dict: ssid, wpa, key_mgmt,
    group_cipher, rsn_pairwise_cipher, wpa_pairwise_cipher (no secrets)."""
    return _pairs(request(dev, iface_sock(), "GET_CONFIG"))


def state(dev):
    return status(dev).get("state", "ABSENT")


def adds(procs):
    """How often hostapd was given a configuration (its "Add interface" lines)
    over the logs of procs."""
    return sum(len(re.findall(r"^Add interface '", p.log_text(), re.M)) for p in procs)


def served(dev):
    """What the device's hostapd serves, secrets left out: state, ssid, wpa,
    key_mgmt and ciphers."""
    c = config(dev)
    keep = ("ssid", "wpa", "key_mgmt", "group_cipher", "rsn_pairwise_cipher",
            "wpa_pairwise_cipher")
    out = {k: c[k] for k in keep if k in c}
    out["state"] = state(dev)
    return out
