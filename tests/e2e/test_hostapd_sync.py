"""The gateway's Wi-Fi settings reach real access points: the real daemons in
lanlab, and Debian's hostapd (driver=none) on the gateway and every extender,
given the model's settings by the platform. What each hostapd serves is read
from its control interface (GET_CONFIG, STATUS), never its secrets."""
import os
import signal
import time

import pytest

import hostapd_ap
import syncwire
from test_hostile_lan import REJECTED, UNCHANGED, _members, _serve_once, _snapshot_bytes
from test_sync_support import (APPLIED, EXTENDER, GATEWAY, BUILD_DIR, export, make_lab,
                               require_lab, setup_device, start_client, start_server, wait_until)

COMBINATION = "do not go together on an access point, nothing applied"
GW_PSK = "gw-Psk-7f3a9c1e5d"


def _lab(extenders):
    require_lab()
    if not hostapd_ap.available():
        pytest.skip("no %s (./run deps)" % hostapd_ap.HOSTAPD)
    return make_lab(BUILD_DIR, extenders=extenders, peer=True, hostapd=True)


def _follow(lb, wrap=lambda m: m):
    """Gateway and extenders set up with settings of their own (wrap: a
    change to each model, e.g. the secured sync), the daemons started, each
    extender's hostapd serving the gateway's settings."""
    gw = lb.gateway
    setup_device(gw, wrap(GATEWAY))
    for ex, model in zip(lb.extenders, EXTENDER):
        setup_device(ex, wrap(model))
    server = start_server(gw)
    clients = [start_client(ex) for ex in lb.extenders]
    for c in clients:
        c.wait_log(APPLIED, timeout=20)
    want = hostapd_ap.served(gw)
    assert want["ssid"] == "GatewayNet" and want["state"] == "ENABLED", want
    for ex in lb.extenders:
        wait_until(lambda: hostapd_ap.served(ex) == want, 10,
                   what="%s's hostapd serving the gateway's settings" % ex.name)
    return gw, server, clients


def _no_secret_in(dev, secret):
    for p in dev.procs:
        assert secret not in p.log_text(), "%s: a secret in %s" % (dev.name, p.name)


def test_extenders_serve_the_gateway_settings_and_follow_its_changes():
    with _lab(extenders=2) as lb:
        gw, _, _ = _follow(lb)
        for ex in lb.extenders:
            served = hostapd_ap.served(ex)
            assert served == {"ssid": "GatewayNet", "wpa": "2", "key_mgmt": "WPA-PSK",
                              "group_cipher": "CCMP", "rsn_pairwise_cipher": "CCMP",
                              "state": "ENABLED"}, served
            st = os.stat(os.path.join(ex.state_dir, "hostapd-wl0.conf"))
            assert st.st_mode & 0o777 == 0o600

        # A change of SSID, mode and cipher on the gateway reaches every
        # running hostapd.
        t0 = time.monotonic()
        gw.dmctl("set", "wifi.wl0.ssid=ChangedNet", "wifi.wl0.authMode=psk psk2",
                 "wifi.wl0.wpa=tkip+aes")
        want = {"ssid": "ChangedNet", "wpa": "3", "key_mgmt": "WPA-PSK", "group_cipher": "TKIP",
                "rsn_pairwise_cipher": "CCMP TKIP", "wpa_pairwise_cipher": "CCMP TKIP",
                "state": "ENABLED"}
        assert hostapd_ap.served(gw) == want
        for ex in lb.extenders:
            wait_until(lambda: hostapd_ap.served(ex) == want, 15,
                       what="%s's hostapd following the change" % ex.name)
        print("change on the gateway served by every extender's hostapd after %.1f s"
              % (time.monotonic() - t0))

        # Radio off on the gateway takes every interface down; on, up again.
        gw.dmctl("set", "radio.setting=0")
        assert hostapd_ap.state(gw) == "DISABLED"
        for ex in lb.extenders:
            wait_until(lambda: hostapd_ap.state(ex) == "DISABLED", 15,
                       what="%s's interface down" % ex.name)
        gw.dmctl("set", "radio.setting=1")
        for ex in lb.extenders:
            wait_until(lambda: hostapd_ap.served(ex) == want, 15,
                       what="%s's interface up again" % ex.name)
        # The same for the interface's own enable setting.
        gw.dmctl("set", "wifi.wl0.enable=0")
        for ex in lb.extenders:
            wait_until(lambda: hostapd_ap.state(ex) == "DISABLED", 15,
                       what="%s's interface disabled" % ex.name)
        gw.dmctl("set", "wifi.wl0.enable=1")
        for ex in lb.extenders:
            wait_until(lambda: hostapd_ap.served(ex) == want, 15,
                       what="%s's interface enabled again" % ex.name)
        for dev in [gw] + lb.extenders:
            _no_secret_in(dev, GW_PSK)


def test_refused_snapshots_never_reach_hostapd_and_replays_reload_nothing():
    with _lab(extenders=1) as lb:
        gw, _, (client,) = _follow(lb)
        ex = lb.extenders[0]
        peer = lb.peer()
        served = hostapd_ap.served(ex)
        conf = os.path.join(ex.state_dir, "hostapd-wl0.conf")
        conf_stat = os.stat(conf)
        adds = hostapd_ap.adds([ex.hostapd])

        # Forged snapshots the client refuses: a bad slot, a mode without its key.
        forged = [({"wlSsid": "S" * 33}, "received wlSsid " + REJECTED),
                  ({"wlSsid": "Forged", "wlWpaPsk": ""},
                   "received wlAuthMode and wlWpaPsk " + COMBINATION),
                  ({"wlSsid": "Forged", "wlAuthMode": "open", "wlWep": "enabled",
                    "wlKeyIndex": "0"}, "received wlWep and wlKeyIndex " + COMBINATION)]
        for n, (changes, line) in enumerate(forged, 1):
            _serve_once(peer, ex, _snapshot_bytes(_members(**changes)), crc=0x4000 + n)
            client.wait_log(line, timeout=10)
        assert hostapd_ap.served(ex) == served
        assert export(ex)["wifi"][0]["ssid"] == "GatewayNet"

        # The gateway's own answer replayed 20 times: stored once already,
        # nothing stored, nothing rendered, hostapd not given anything.
        ack = peer.ask(gw.mac, syncwire.CONFIG_REQ, want=syncwire.CONFIG_ACK)
        assert ack is not None
        p = syncwire.parse(ack)
        before = client.log_text().count(UNCHANGED)
        for n in range(1, 21):
            _serve_once(peer, ex, p["payload"], crc=p["data_crc"])
            client.wait_log(UNCHANGED, timeout=10, count=before + n)
        assert hostapd_ap.adds([ex.hostapd]) == adds
        st = os.stat(conf)
        assert (st.st_ino, st.st_mtime_ns) == (conf_stat.st_ino, conf_stat.st_mtime_ns)
        assert hostapd_ap.served(ex) == served


def test_a_restarted_hostapd_is_given_the_current_settings():
    with _lab(extenders=1) as lb:
        gw, _, (client,) = _follow(lb)
        ex = lb.extenders[0]
        ex.hostapd.kill(signal.SIGKILL)
        ex.hostapd.wait(5)
        # Changed while the extender's hostapd is down: stored, rendered.
        gw.dmctl("set", "wifi.wl0.ssid=WhileDown")
        wait_until(lambda: export(ex)["wifi"][0]["ssid"] == "WhileDown", 15,
                   what="change stored on the extender")
        assert hostapd_ap.state(ex) == "ABSENT"
        # Started again, as its supervisor would, with the platform's hand-over.
        ex.hostapd = hostapd_ap.start(ex)
        assert hostapd_ap.served(ex)["ssid"] == "WhileDown"
        assert hostapd_ap.state(ex) == "ENABLED"

        # Killed and started with no hand-over: the next commit gives it the
        # settings, as a hostapd whose socket appears later.
        ex.hostapd.kill(signal.SIGKILL)
        ex.hostapd.wait(5)
        ex.hostapd = hostapd_ap.start(ex, give=False)
        assert hostapd_ap.state(ex) == "ABSENT"
        gw.dmctl("set", "wifi.wl0.ssid=AfterRestart")
        wait_until(lambda: hostapd_ap.served(ex).get("ssid") == "AfterRestart", 15,
                   what="the restarted hostapd given the change")
        assert hostapd_ap.state(ex) == "ENABLED"


def test_secured_sync_reaches_every_running_hostapd():
    from test_secure_sync import secured
    with _lab(extenders=2) as lb:
        gw, _, _ = _follow(lb, wrap=secured)
        t0 = time.monotonic()
        gw.dmctl("set", "wifi.wl0.ssid=SecuredNet")
        for ex in lb.extenders:
            wait_until(lambda: hostapd_ap.served(ex).get("ssid") == "SecuredNet", 15,
                       what="%s's hostapd following the secured change" % ex.name)
        print("secured change served by every extender's hostapd after %.1f s"
              % (time.monotonic() - t0))
        for ex in lb.extenders:
            assert hostapd_ap.served(ex) == hostapd_ap.served(gw)
