#!/usr/bin/env python3
"""The Wi-Fi synchronisation at work, in under a minute.

A gateway and two extenders in lanlab, each starting with Wi-Fi settings of
its own. wlsyn_server runs on the gateway, wlsyn_client on each extender:

  1. both extenders take the gateway's settings (radio, "wl0", WEP key set);
  2. the gateway moves to the secured sync (a fresh key, sync.mode strict)
     and each extender is paired with it by a "press" of pair on both
     (dmctl pair, which starts wlsyn_pair): it takes the key and the mode,
     then syncs in strict;
  3. the gateway's SSID and pre-shared key are changed with dmctl, and each
     extender follows (in strict, within about a second); the time from the
     change to the new settings being in the extender's flash is shown;
  4. with Debian's hostapd installed, each device runs one (driver=none, no
     radio needed), handed the device's Wi-Fi settings by its platform: what
     each hostapd serves (GET_CONFIG and STATUS, no secrets) is shown after
     the first sync and after the change;
  5. the gateway's "/tmp/plc_list.txt" and each extender's
     "/var/wlSynSerMacFile" are printed;
  6. when the standard HomePlug AV driver is built, the powerline network
     of the lab: each device's plc0 has an emulated adapter behind it, and
     plcctl lists the stations each adapter sees with their PHY rates;
  7. last the household table (`household` on the gateway, with the driver
     simulator's rates);
  8. everything is torn down, also on Ctrl-C or SIGTERM; the frames the
     gateway's br0 sent and received are left in a pcap file for Wireshark
     (tools/wireshark/wlsyn.lua decodes them).

No secret is printed: settings are shown with `dmctl export` (keys masked),
and whether keys match is decided inside this script.

Run as root after building (./run demo does both):
    /usr/bin/python3 tools/lanlab/demo.py [--build-dir DIR] [--log-dir DIR]
                                          [--capture FILE]
--log-dir copies the daemons' logs (syslog lines, level -v 2) there before
the teardown. --capture names the pcap file (default: demo.pcap in the build
directory); it is made 0600, as it holds the Wi-Fi keys in clear.
"""
import argparse
import copy
import json
import os
import shutil
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import hostapd_ap  # noqa: E402
import lanlab  # noqa: E402

DEADLINE = 75.0   # the whole demo, seconds
PAIR_DEADLINE = 15.0   # a bound for a busy machine: a pairing takes about a second

GATEWAY = {
    "radio": {"setting": 1},
    "wifi": [{"name": "wl0", "enable": 1, "ssid": "HomeNet", "hide": 0, "authMode": "psk2",
              "auth": 0, "wep": "disabled", "wpaPsk": "demo-gw-psk-3b7e91", "wpa": "aes",
              "keySet": 1, "keyIndex1": 1, "keyIndex0": 1,
              "keys1": ["demoWepKey001", "demoWepKey002", "demoWepKey003", "demoWepKey004"],
              "keys0": ["", "", "", ""]}],
    "plc": [{"macAddress": "02:00:00:00:00:01"}],
    "sync": {"enable": 1, "mask": 16383},
}


def extender_model(n):
    return {
        "radio": {"setting": 0},
        "wifi": [{"name": "wl0", "enable": 0, "ssid": "Extender%d-Own" % n, "hide": 1,
                  "authMode": "open", "auth": 1, "wep": "enabled",
                  "wpaPsk": "demo-ex%d-own-psk-5c" % n, "wpa": "tkip",
                  "keySet": 0, "keyIndex1": 1, "keyIndex0": 2,
                  "keys1": ["", "", "", ""],
                  "keys0": ["demoEx%dk1" % n, "demoEx%dk2" % n, "", ""]}],
        "plc": [{"macAddress": "02:00:00:00:10:%02X" % (10 + n)}],
        "sync": {"enable": 1, "mask": 16383},
    }


EXTENDERS = [extender_model(0), extender_model(1)]
NEW_SSID = "HomeNet-5G"
NEW_PSK = "demo-gw-psk-NEW-a04f2d"


def secrets():
    """Every key text of the demo (for tests that check none is ever shown)."""
    out = {NEW_PSK}
    for m in [GATEWAY] + EXTENDERS:
        w = m["wifi"][0]
        out.add(w["wpaPsk"])
        out.update(k for k in w["keys1"] + w["keys0"] if k)
    return sorted(out)


def say(text=""):
    print(text, flush=True)


def export(dev, flash=False, secrets=False):
    args = ["export"] + (["--flash"] if flash else []) + (["--secrets"] if secrets else [])
    return json.loads(dev.dmctl(*args).stdout)


def synced_view(model):
    """What the synchronisation carries, as a device holds it (secrets included)."""
    w = model["wifi"][0]
    ks = w["keySet"]
    v = {k: w[k] for k in ("enable", "ssid", "hide", "authMode", "auth", "wep", "wpaPsk", "wpa")}
    v.update(radio=model.get("radio", {}).get("setting"), keySet=ks,
             keyIndex=w["keyIndex1"] if ks == 1 else w["keyIndex0"],
             keys=w["keys1"] if ks == 1 else w["keys0"])
    return v


def describe(dev, label):
    """One line of a device's Wi-Fi settings as dmctl shows them (masked)."""
    m = export(dev)
    w = m["wifi"][0]
    ks = w["keySet"]
    say("  %-9s radio=%s ssid=%-14s enable=%s hide=%s auth=%s/%s wpa=%s psk=%s "
        "WEP set %s index %s keys=%s"
        % (label, m.get("radio", {}).get("setting"), w["ssid"], w["enable"], w["hide"],
           w["authMode"], w["auth"], w["wpa"], w["wpaPsk"], ks,
           w["keyIndex1"] if ks == 1 else w["keyIndex0"],
           ",".join(w["keys1"] if ks == 1 else w["keys0"])))


def describe_ap(dev, label):
    """One line of what a device's hostapd serves (no secrets)."""
    s = hostapd_ap.served(dev)
    if s["state"] != "ENABLED":
        say("  %-9s hostapd: not serving (%s)" % (label, s["state"]))
        return
    ciphers = " ".join("%s=%s" % (k, s[k]) for k in ("rsn_pairwise_cipher", "wpa_pairwise_cipher")
                       if k in s)
    say("  %-9s hostapd: %s ssid=%s wpa=%s key_mgmt=%s %s"
        % (label, s["state"], s.get("ssid"), s.get("wpa", "0"), s.get("key_mgmt", "NONE"), ciphers))


def wait_served(gw, exs, t_start):
    """Waits until every extender's hostapd serves what the gateway's serves."""
    want = hostapd_ap.served(gw)
    while not all(hostapd_ap.served(ex) == want for ex in exs):
        if remaining(t_start) <= 0:
            raise TimeoutError("not every extender's hostapd followed in time")
        time.sleep(0.1)


def matches(gw, ex):
    """Per part, whether the extender's data model and flash hold the gateway's values."""
    want = synced_view(export(gw, secrets=True))
    work = synced_view(export(ex, secrets=True))
    flash = synced_view(export(ex, flash=True, secrets=True))
    parts = {"settings": [k for k in want if k not in ("wpaPsk", "keys")],
             "pre-shared key": ["wpaPsk"], "WEP keys": ["keys"]}
    return {p: all(work[k] == want[k] and flash[k] == want[k] for k in ks)
            for p, ks in parts.items()}


def remaining(t_start):
    return DEADLINE - (time.monotonic() - t_start)


def wait_synced(gw, exs, t_from, t_start, what):
    """Waits until every extender's flash holds the gateway's settings; seconds each took."""
    took = {}
    while len(took) < len(exs):
        for ex in exs:
            if ex.name not in took and all(matches(gw, ex).values()):
                took[ex.name] = time.monotonic() - t_from
                say("  %s: %s after %.1f s" % (ex.name, what, took[ex.name]))
        if remaining(t_start) <= 0:
            raise TimeoutError("not every extender followed in time")
        time.sleep(0.1)
    return took


def show_powerline(lab, driver):
    """Each device's view of the powerline network, from plcctl on its plc0."""
    say("\nThe powerline network (plcctl with the standard HomePlug AV driver on each plc0,")
    say("emulated adapters behind them):")
    for dev in lab.plc_devices:
        r = dev.exec([os.path.join(lab.bin_dir, "plcctl"), "--driver", driver, "--json",
                      "stations"], env={"PLCDRV_HPAV_TIMEOUT_MS": "500"}, timeout=30)
        try:
            stations = json.loads(r.stdout)["stations"]
        except (ValueError, KeyError):
            say("  %-9s no answer from its adapter" % dev.name)
            continue
        names = {d.adapter_mac: d.name for d in lab.plc_devices}
        say("  %-9s adapter %s sees: %s" % (dev.name, dev.adapter_mac, ", ".join(
            "%s (%s) TX %d / RX %d Mbit/s" % (names.get(s["mac"], "?"), s["mac"], s["tx_rate"],
                                             s["rx_rate"]) for s in stations) or "nobody"))


def show_household(gw, exs):
    """The household table of the lab, as `household` prints it on the
    gateway, once every extender's check shows the new settings. The powerline
    rates come from the driver simulator, with one station per extender."""
    pw = gw.path("/tmp/plc_sim_password")
    shutil.copy(os.path.join(lanlab.REPO_ROOT, "platform", "plcdrv_sim", "scenarios",
                             "lab_device_password"), pw)
    os.chmod(pw, 0o600)
    stations = [{"mac": export(ex)["plc"][0]["macAddress"].lower(), "tx_rate": 480 - 60 * i,
                 "rx_rate": 452 - 55 * i} for i, ex in enumerate(exs)]
    with open(gw.path("/tmp/plc_sim.json"), "w") as f:
        json.dump({"device_password_file": "plc_sim_password",
                   "local": {"mac": "00:b0:52:10:00:00"}, "stations": stations}, f)
    env = {"PLCDRV_SCENARIO": "/tmp/plc_sim.json", "PLCDRV_STATE": "/tmp/plc_sim_state.json",
           "PLCMGR_DEVICE_PASSWORD_FILE": "/tmp/plc_sim_password"}
    deadline = time.monotonic() + 8
    while time.monotonic() < deadline:
        text = (gw.read("/tmp/plc_household.json") or b"{}").decode(errors="replace")
        try:
            ext = json.loads(text).get("extenders", [])
        except ValueError:
            ext = []
        if len(ext) == len(exs) and all(e["state"] == "in step" for e in ext):
            break
        time.sleep(0.2)
    say("\nThe household as the gateway sees it (household; /tmp/plc_household.json):")
    r = gw.exec(["household"], env=env)
    out = r.stdout.decode(errors="replace") if r.returncode == 0 else \
        "(household failed: %s)" % r.stderr.decode(errors="replace").strip()
    for line in out.splitlines():
        say("  " + line)


def pair_status(dev):
    return dev.dmctl("pair", "--status").stdout.strip()


def pair_step(gw, exs, t_start):
    """The gateway moves to strict with a fresh key (never shown); each
    extender is paired by a press on both, then syncs in strict."""
    say("\nMoving the gateway to the secured sync: a new sync key (dmctl genkey --save, not shown)"
        " and sync.mode=strict")
    gw.dmctl("genkey", "--save")
    gw.dmctl("set", "sync.mode=strict", "--save")
    for ex in exs:
        say("Pressing pair on the gateway, then on %s (dmctl pair --gateway, dmctl pair;"
            " each starts wlsyn_pair) ..." % ex.name)
        gw.dmctl("pair", "--gateway")
        t_press = time.monotonic()
        while not pair_status(gw).startswith("waiting"):   # once wlsyn_pair runs
            if time.monotonic() - t_press > PAIR_DEADLINE or remaining(t_start) <= 0:
                raise TimeoutError("the gateway does not take the press: %s" % pair_status(gw))
            time.sleep(0.1)
        t_press = time.monotonic()
        ex.dmctl("pair")
        while not pair_status(ex).startswith("paired"):
            if time.monotonic() - t_press > PAIR_DEADLINE or remaining(t_start) <= 0:
                raise TimeoutError("%s not paired: %s" % (ex.name, pair_status(ex)))
            time.sleep(0.1)
        same_key = export(ex, flash=True, secrets=True)["sync"].get("key") == \
            export(gw, secrets=True)["sync"].get("key")
        say("  %s: %s after %.1f s; gateway: %s; in flash: sync.mode=%s, the gateway's key: %s"
            % (ex.name, pair_status(ex), time.monotonic() - t_press, pair_status(gw),
               export(ex, flash=True)["sync"].get("mode"), "yes" if same_key else "NO"))
    # Then each checks in with the gateway in the secured protocol (its log at -v 2 says so).
    t0 = time.monotonic()
    for ex in exs:
        while "data (secured)" not in ex.procs[-1].log_text():
            if remaining(t_start) <= 0:
                raise TimeoutError("%s does not sync in strict" % ex.name)
            time.sleep(0.1)
        say("  %s: checks in with the gateway in strict (secured frames only) after %.1f s"
            % (ex.name, time.monotonic() - t0))


def run(build_dir=None, log_dir=None, capture=None):
    t_start = time.monotonic()
    build_dir = build_dir or lanlab.find_build_dir()
    bin_dir = os.path.join(build_dir, "bin")
    capture = os.path.abspath(capture or os.path.join(build_dir, "demo.pcap"))
    for prog in ("wlsyn_server", "wlsyn_client", "wlsyn_pair", "dmctl"):
        if not os.path.exists(os.path.join(bin_dir, prog)):
            raise SystemExit("demo: %s is not built in %s" % (prog, bin_dir))

    hpav_driver = os.path.join(build_dir, "lib", "libplcmgr_drv_hpav.so")
    plc = os.path.exists(hpav_driver) and os.path.exists(os.path.join(bin_dir, "plcctl"))
    ap = hostapd_ap.available()
    lab = lanlab.LanLab(extenders=2, peer=False, bin_dir=bin_dir, plc=plc, hostapd=ap)
    cap = None
    say("Building a LAN: one gateway and two powerline extenders (lab %s)" % lab.prefix)
    say("Each runs hostapd (driver=none), given its Wi-Fi settings by its platform" if ap else
        "(%s is not installed: no access points in this run; ./run deps installs it)"
        % hostapd_ap.HOSTAPD)
    try:
        with lab:
            gw, exs = lab.gateway, lab.extenders
            for dev, model in [(gw, GATEWAY)] + list(zip(exs, EXTENDERS)):
                dev.dmctl("import", "-", input=model)   # secrets on stdin, not the command line
                dev.dmctl("save")
            say("\nWi-Fi settings at the start (dmctl export; keys masked):")
            describe(gw, "gateway")
            for ex in exs:
                describe(ex, ex.name)
            if ap:
                for dev, label in [(gw, "gateway")] + [(ex, ex.name) for ex in exs]:
                    describe_ap(dev, label)

            cap = lab.capture(gw, capture)
            say("\nStarting wlsyn_server on the gateway and wlsyn_client on each extender ...")
            gw.start("wlsyn_server", ["-v", "2"])
            time.sleep(0.5)
            t_clients = time.monotonic()
            for ex in exs:
                ex.start("wlsyn_client", ["-v", "2"])
            say("(both programs pause 5 s at start, as on the device)")
            wait_synced(gw, exs, t_clients, t_start, "gateway settings saved to flash")

            say("\nWi-Fi settings now:")
            describe(gw, "gateway")
            for ex in exs:
                describe(ex, ex.name)
                m = matches(gw, ex)
                say("  %-9s same as the gateway, in the data model and in flash: %s"
                    % ("", ", ".join("%s %s" % (p, "yes" if ok else "NO") for p, ok in m.items())))
            if ap:
                wait_served(gw, exs, t_start)
                say("\nThe access points (hostapd's GET_CONFIG and STATUS):")
                for dev, label in [(gw, "gateway")] + [(ex, ex.name) for ex in exs]:
                    describe_ap(dev, label)

            pair_step(gw, exs, t_start)

            say("\nChanging the gateway's SSID to %r and its pre-shared key (dmctl import + save)"
                % NEW_SSID)
            new = export(gw, secrets=True)
            new["wifi"][0]["ssid"] = NEW_SSID
            new["wifi"][0]["wpaPsk"] = NEW_PSK
            gw.dmctl("import", "-", input=new)
            gw.dmctl("save")
            t_change = time.monotonic()
            took = wait_synced(gw, exs, t_change, t_start, "new SSID and key saved to flash")
            for ex in exs:
                describe(ex, ex.name)
            if ap:
                wait_served(gw, exs, t_start)
                say("  every extender's hostapd follows, %.1f s after the change:"
                    % (time.monotonic() - t_change))
                for dev, label in [(gw, "gateway")] + [(ex, ex.name) for ex in exs]:
                    describe_ap(dev, label)

            say("\nGateway /tmp/plc_list.txt (extenders that checked in):")
            # A secured extender is listed from its first fresh check: the second one
            # after the new key, up to two check periods after pairing.
            deadline = time.monotonic() + 15
            while time.monotonic() < deadline:
                text = (gw.read("/tmp/plc_list.txt") or b"").decode(errors="replace")
                if all(m["plc"][0]["macAddress"] in text for m in EXTENDERS):
                    break
                time.sleep(0.2)
            for line in text.splitlines() or ["(empty)"]:
                say("  " + line)
            for ex in exs:
                say("%s /var/wlSynSerMacFile:" % ex.name)
                body = ex.read("/var/wlSynSerMacFile")
                say("  " + (body.decode(errors="replace").rstrip("\n").replace("\t", "  ")
                            if body else "(absent)"))

            say("\nChange on the gateway to saved on the extender: "
                + ", ".join("%s %.1f s" % (n, t) for n, t in sorted(took.items())))
            if plc:
                show_powerline(lab, hpav_driver)
            show_household(gw, exs)
            cap.stop()
            if log_dir:
                os.makedirs(log_dir, exist_ok=True)
                for dev in lab.devices:
                    for h in dev.procs:
                        shutil.copy(h.log_path, os.path.join(
                            log_dir, "%s-%s" % (dev.name, os.path.basename(h.log_path))))
    finally:
        say("\nLab torn down.")
    if cap:
        say("The gateway's br0 during the run: %s (%d frames). Read it with"
            % (capture, cap.count))
        say("  tshark -X lua_script:%s -r %s" % (
            os.path.relpath(os.path.join(lanlab.REPO_ROOT, "tools", "wireshark", "wlsyn.lua")),
            capture))
    left = [p for p in lanlab.list_prefixes() if p == lab.prefix]
    say("Done in %.0f s; %s." % (time.monotonic() - t_start,
                                 "nothing left behind" if not left else "namespaces LEFT: %s" % left))
    return 0 if not left else 1


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build-dir", help="build directory (default: WLSYN_BUILD_DIR or build/default)")
    ap.add_argument("--log-dir", help="copy the daemons' logs here before the teardown")
    ap.add_argument("--capture", help="pcap file of the gateway's br0 "
                                      "(default: demo.pcap in the build directory)")
    a = ap.parse_args(argv)
    if os.geteuid() != 0:
        raise SystemExit("demo: run as root (network namespaces)")
    return run(a.build_dir, a.log_dir, a.capture)


if __name__ == "__main__":
    sys.exit(main())
