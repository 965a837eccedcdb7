"""Fault drills on a lanlab LAN with the real wlsyn_server and wlsyn_client:
the data-model lock held for 8 s, a flash copy that cannot be replaced, br0
deleted and made again under the daemons, a client killed while it applies,
and a gateway restarted with new settings.

Each drill ends on what a user sees: the data model and flash of every
device (`dmctl export --flash --secrets`), the daemons still running and the
server still answering a raw peer. Durations are printed, never asserted.
"""
import contextlib
import copy
import os
import random
import signal
import subprocess
import time

import syncwire
from test_sync_support import (APPLIED, EXTENDER, GATEWAY, SER_MAC_FILE, changed_model, export, lab,
                               setup_device, start_client, start_server, status_line,
                               synced_view, wait_until, wl0)

LOCK_FAILED = r"failed to get lock, ret=-?\d+"
FOLLOW_DEADLINE = 40.0   # seconds for a change to reach every extender (about 10 s needed)


# -- helpers -------------------------------------------------------------------

def in_step(gw, ex):
    """The extender's working copy and flash carry the gateway's settings."""
    want = synced_view(export(gw))
    return synced_view(export(ex)) == want and synced_view(export(ex, flash=True)) == want


def wait_in_step(gw, exs, timeout=FOLLOW_DEADLINE, what="in step"):
    t0 = time.monotonic()
    for ex in exs:
        wait_until(lambda: in_step(gw, ex), timeout - (time.monotonic() - t0), interval=0.2,
                   what="%s %s with the gateway" % (ex.name, what))
    return time.monotonic() - t0


def change_gateway(gw, **fields):
    """New wl0 settings on the gateway, saved; through standard input, so that
    the key is on no command line."""
    new = changed_model(export(gw), **fields)
    gw.dmctl("import", "-", input=new)
    gw.dmctl("save")
    return new


def server_answers(lb, peer):
    """DISCOVER, REQ and CHECK from a raw peer get their answers; the ACK
    carries the gateway's SSID and the OK the ACK's CRC."""
    gw = lb.gateway
    offer = peer.ask(gw.mac, syncwire.CONFIG_DISCOVER, want=syncwire.CONFIG_OFFER, timeout=5)
    assert offer is not None, "no CONFIG_OFFER"
    ack = peer.ask(gw.mac, syncwire.CONFIG_REQ, want=syncwire.CONFIG_ACK, timeout=5)
    assert ack is not None, "no CONFIG_ACK"
    ack = syncwire.parse(ack)
    assert b'"wlSsid":"%s"' % wl0(export(gw))["ssid"].encode() in ack["payload"]
    assert ack["data_crc"] == syncwire.snapshot_crc(ack["payload"])
    ok = peer.ask(gw.mac, syncwire.CONFIG_CHECK, b'{"plcIp":"192.0.2.250","plcMac":"02:0D:00:00:00:01"}',
                  want=syncwire.CONFIG_OK, timeout=5)
    assert ok is not None, "no CONFIG_OK"
    assert syncwire.parse(ok)["data_crc"] == ack["data_crc"]


@contextlib.contextmanager
def synced_lab(extenders=2, client_speed=None):
    """Gateway and extenders with settings of their own, the daemons started
    and every extender in step; yields (lab, server, clients)."""
    with lab(extenders=extenders) as lb:
        gw, exs = lb.gateway, lb.extenders
        setup_device(gw, GATEWAY)
        for i, ex in enumerate(exs):
            setup_device(ex, EXTENDER[i % len(EXTENDER)])
        server = start_server(gw)
        clients = [start_client(ex, faketime_speed=client_speed) for ex in exs]
        took = wait_in_step(gw, exs, what="first in step")
        print("first sync: %.1f s after the clients' start" % took)
        yield lb, server, clients


def all_running(server, clients):
    for p in [server] + list(clients):
        assert p.alive(), "%s died:\n%s" % (p.name, p.log_text()[-3000:])


def hold_lock(dev, seconds=8):
    """`dmctl lock --hold` on the device, inside its mounts; returns once held."""
    h = dev.start("dmctl", ["lock", "--hold", str(seconds)])
    h.wait_log(r"locked", timeout=10)
    return h


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


# -- 1. the platform lock held for 8 s -------------------------------------------

def test_drill_lock_held_on_gateway_then_on_extender():
    t_start = time.monotonic()
    with synced_lab(extenders=2) as (lb, server, clients):
        gw, exs = lb.gateway, lb.extenders
        peer = lb.peer()
        settings_before = [export(ex, flash=True) for ex in exs]

        # Gateway: the lock held while the extenders check in. A request from
        # the peer makes sure the server waits for it within the hold.
        holder = hold_lock(gw)
        peer.send_sync(gw.mac, syncwire.CONFIG_REQ)
        server.wait_log(LOCK_FAILED, timeout=15)
        assert holder.wait(30) == 0
        all_running(server, clients)
        # An answer without the settings applied nothing: flash as it was.
        assert [export(ex, flash=True) for ex in exs] == settings_before
        change_gateway(gw, ssid="AfterGwHold", wpaPsk="after-gw-hold-psk-1")
        print("gateway hold: change followed %.1f s after it was made" % wait_in_step(gw, exs))

        # Extender: the lock held on ex0 while a change reaches it. Start the
        # hold 2.5 s into ex0's 5 s pause after an answer, so that its request
        # for the change and its wait for the lock (5 s) fall inside the hold.
        c0 = clients[0]
        n_ok = c0.log_text().count("Receive CONFIG_OK.")
        c0.wait_log(r"Receive CONFIG_OK\.", count=n_ok + 1, timeout=15)
        time.sleep(2.5)
        old0 = export(exs[0], flash=True)
        n_fail = c0.log_text().count("failed to get lock")
        holder = hold_lock(exs[0])
        changed = change_gateway(gw, ssid="DuringExHold", wpaPsk="during-ex-hold-psk-2")
        c0.wait_log(LOCK_FAILED, count=n_fail + 1, timeout=15)
        assert holder.wait(30) == 0
        all_running(server, clients)
        # ex1 was not held: it follows. ex0's refused apply left its settings
        # whole: the old ones (or, had the hold ended first, the new ones).
        wait_in_step(gw, exs[1:])
        flash0 = export(exs[0], flash=True)
        assert export(exs[0]) == flash0, "stores left unsaved in the working copy"
        assert synced_view(flash0) in (synced_view(old0), synced_view(changed))
        print("extender hold: ex0 kept %s settings"
              % ("its old" if flash0 == old0 else "the new"))

        # A change made after the hold reaches both.
        change_gateway(gw, ssid="AfterExHold", wpaPsk="after-ex-hold-psk-3")
        print("extender hold: change followed %.1f s after it was made" % wait_in_step(gw, exs))
        all_running(server, clients)
        server_answers(lb, peer)
    print("drill took %.1f s" % (time.monotonic() - t_start))


# -- 2. the flash copy cannot be replaced ----------------------------------------

def set_immutable(path, on):
    # Root ignores mode bits, and a read-only mount cannot be had here: the
    # daemon reaches its state directory through a descriptor opened at
    # start-up (a mount laid over the path later does not reach it), and the
    # mount under it cannot be remounted read-only while the lock file is open
    # for writing. The immutable flag refuses the rename that ends every
    # flash save, to root as well.
    subprocess.run(["chattr", "+i" if on else "-i", path], check=True, capture_output=True)


def test_drill_flash_unwritable_on_extender_then_writable_again():
    t_start = time.monotonic()
    with synced_lab(extenders=1) as (lb, server, clients):
        gw, ex = lb.gateway, lb.extenders[0]
        client = clients[0]
        flash_file = os.path.join(ex.state_dir, "flash.json")
        before = export(ex, flash=True)
        set_immutable(flash_file, True)
        try:
            assert ex.dmctl("save", check=False).returncode != 0, "root could still save"
            change_gateway(gw, ssid="WhileFlashRO", wpaPsk="while-flash-ro-psk-1")
            client.wait_log(r"saveConfigToFlash failed, ret=-?\d+", timeout=FOLLOW_DEADLINE)
            client.wait_log(r"setAllWifiConfig fail, ret = -?\d+", timeout=5)
            all_running(server, clients)
            # Flash whole and unchanged, nothing left beside it; the stores
            # are in the working copy, unsaved.
            assert export(ex, flash=True) == before
            assert not [n for n in os.listdir(ex.state_dir) if "flash" in n and n != "flash.json"]
            assert wl0(export(ex))["ssid"] == "WhileFlashRO"
        finally:
            set_immutable(flash_file, False)

        change_gateway(gw, ssid="AfterFlashRW", wpaPsk="after-flash-rw-psk-2")
        took = wait_in_step(gw, [ex])
        print("flash writable again: change saved %.1f s after it was made" % took)
        assert wl0(export(ex, flash=True))["ssid"] == "AfterFlashRW"
        all_running(server, clients)
        server_answers(lb, lb.peer())
    print("drill took %.1f s" % (time.monotonic() - t_start))


# -- 3. br0 deleted and made again -----------------------------------------------

def recreate_br0(dev):
    """br0 made again with the device's MAC and address, eth0 enslaved."""
    for cmd in (["link", "add", "br0", "type", "bridge", "forward_delay", "0", "stp_state", "0"],
                ["link", "set", "br0", "address", dev.mac],
                ["link", "set", "eth0", "master", "br0"],
                ["link", "set", "br0", "up"],
                ["addr", "add", dev.ip + "/24", "dev", "br0"]):
        subprocess.run(["ip", "-n", dev.ns] + cmd, check=True, capture_output=True)


def test_drill_br0_deleted_and_made_again_under_running_daemons():
    t_start = time.monotonic()
    with synced_lab(extenders=2) as (lb, server, clients):
        gw, exs = lb.gateway, lb.extenders
        peer = lb.peer()
        gone = [gw, exs[0]]
        procs = [server, clients[0]]
        cpu0 = [cpu_seconds(p.pid) for p in procs]
        for dev in gone:
            subprocess.run(["ip", "-n", dev.ns, "link", "del", "br0"], check=True)
        # ex1's bridge only goes down and up again: same interface, same socket.
        subprocess.run(["ip", "-n", exs[1].ns, "link", "set", "br0", "down"], check=True)
        time.sleep(4)   # a few passes of both loops without a bridge
        cpu = [cpu_seconds(p.pid) - c for p, c in zip(procs, cpu0)]
        print("4 s without br0: CPU used by server %.2f s, client %.2f s" % tuple(cpu))
        all_running(server, clients)
        for dev in gone:
            recreate_br0(dev)
        subprocess.run(["ip", "-n", exs[1].ns, "link", "set", "br0", "up"], check=True)

        change_gateway(gw, ssid="AfterBridge", wpaPsk="after-bridge-psk-1")
        took = wait_in_step(gw, exs)
        print("br0 made again: change followed %.1f s after it was made" % took)
        all_running(server, clients)
        server_answers(lb, peer)
        wait_until(lambda: exs[0].read(SER_MAC_FILE) == status_line(gw.mac), 15,
                   what="ex0's status file names the gateway")
    print("drill took %.1f s" % (time.monotonic() - t_start))


# -- 4. a client killed while it applies -----------------------------------------

KEY_SETS = ("keys1", "keys0")


def applied(ex_model, gw_model):
    """The extender's model after it applied the gateway's settings under the
    full mask: the snapshot fields, and the WEP key block in the key set that
    the length of the chosen key selects (5 or 13 characters: set 1)."""
    m = copy.deepcopy(ex_model)
    g, w = wl0(gw_model), wl0(m)
    m["radio"] = {"setting": gw_model["radio"]["setting"]}
    for k in ("enable", "ssid", "hide", "authMode", "auth", "wep", "wpaPsk", "wpa"):
        w[k] = g[k]
    src_set = g["keySet"]
    index = g["keyIndex1"] if src_set == 1 else g["keyIndex0"]
    keys = (list(g["keys1" if src_set == 1 else "keys0"]) + ["", "", "", ""])[:4]
    chosen = keys[index - 1] if index in (1, 2, 3) else keys[3]
    dst_set = 1 if len(chosen) in (5, 13) else 0
    w["keySet"] = dst_set
    w["keyIndex%d" % dst_set] = index
    name = "keys%d" % dst_set
    w[name] = [keys[i] if i < 4 else w[name][i] for i in range(len(w[name]))]
    return m


VERSION_A = changed_model(GATEWAY, ssid="DrillNet-A", wpaPsk="drill-psk-A-0a0a0a", enable=1, hide=0,
                          authMode="psk2", auth=0, wep="disabled", wpa="aes", keyIndex1=2,
                          keys1=["AAAAAAAAAAAA1", "AAAAAAAAAAAA2", "AAAAAAAAAAAA3", "AAAAAAAAAAAA4"])
VERSION_B = changed_model(GATEWAY, ssid="DrillNet-Bbbbbbbbbbbb", wpaPsk="drill-psk-B-1b1b1b1b1b",
                          enable=0, hide=1, authMode="wpa2", auth=1, wep="enabled", wpa="tkip",
                          keyIndex1=3,
                          keys1=["BBBBBBBBBBBB1", "BBBBBBBBBBBB2", "BBBBBBBBBBBB3", "BBBBBBBBBBBB4"])
VERSION_B["radio"] = {"setting": 0}

KILL_SPEED = 10     # client clock x10: checks every 0.5 s, start-up pause 0.5 s
KILL_ROUNDS = 18
ACK_SEEN = "recvData->type = 4"   # dumped just before the snapshot is applied


def wait_count(proc, text, count, timeout):
    """Busy-waits until text shows count times in the log (read from where it
    was last looked at), so that a kill can follow within a millisecond."""
    deadline = time.monotonic() + timeout
    seen, pos, tail = 0, 0, b""
    with open(proc.log_path, "rb") as f:
        while True:
            f.seek(pos)
            chunk = f.read()
            if chunk:
                pos += len(chunk)
                tail += chunk
                seen += tail.count(text.encode())
                tail = tail[-len(text):]
                if seen >= count:
                    return True
            elif time.monotonic() > deadline or not proc.alive():
                return False


def test_drill_client_killed_while_applying_leaves_old_or_new_settings():
    t_start = time.monotonic()
    rng = random.Random(0x2246)
    with lab(extenders=1) as lb:
        gw, ex = lb.gateway, lb.extenders[0]
        ex_model = EXTENDER[0]
        setup_device(gw, VERSION_A)
        setup_device(ex, ex_model)
        want = {"A": applied(ex_model, VERSION_A), "B": applied(ex_model, VERSION_B)}
        assert want["A"] != want["B"]
        start_server(gw)
        client = start_client(ex, faketime_speed=KILL_SPEED)
        wait_until(lambda: export(ex, flash=True) == want["A"], 30, what="version A saved")

        current, outcome = "A", {"old": 0, "new": 0, "inside": 0}
        for rnd in range(KILL_ROUNDS):
            old, current = current, ("B" if current == "A" else "A")
            acks = client.log_text().count(ACK_SEEN)
            setup_device(gw, VERSION_A if current == "A" else VERSION_B)
            if rnd % 3 != 2:
                # Right after the snapshot arrived: inside the apply and save.
                wait_count(client, ACK_SEEN, acks + 1, timeout=10)
                until = time.perf_counter() + rng.uniform(0, 0.004)
                while time.perf_counter() < until:
                    pass
            else:
                time.sleep(rng.uniform(0, 0.8))   # any moment
            client.kill(signal.SIGKILL)
            client.wait(10)
            log = client.log_text()
            outcome["inside"] += log.count(ACK_SEEN) > log.count(APPLIED)   # apply cut short
            flash, work = export(ex, flash=True), export(ex)
            for name, doc in (("flash", flash), ("working copy", work)):
                assert doc in (want[old], want[current]), \
                    "round %d: %s is neither version:\n%s" % (rnd, name, doc)
            outcome["new" if flash == want[current] else "old"] += 1
            client = start_client(ex, faketime_speed=KILL_SPEED)

        took = wait_until(lambda: export(ex, flash=True) == want[current] and
                          export(ex) == want[current], 30, what="last version saved")[1]
        print("%d kills (%d inside an apply): flash held the old version %d times, the new "
              "one %d times; converged %.1f s after the last restart"
              % (KILL_ROUNDS, outcome["inside"], outcome["old"], outcome["new"], took))
        assert client.alive()
    print("drill took %.1f s" % (time.monotonic() - t_start))


# -- 5. the gateway restarted with new settings ----------------------------------

def test_drill_gateway_restarted_with_new_settings_is_followed():
    t_start = time.monotonic()
    with synced_lab(extenders=2) as (lb, server, clients):
        gw, exs = lb.gateway, lb.extenders
        server.stop()
        newer = changed_model(export(gw), ssid="RestartedNet", wpaPsk="restarted-gw-psk-77",
                              authMode="wpa2", keyIndex1=4)
        newer["radio"] = {"setting": 0}
        setup_device(gw, newer)
        t_restart = time.monotonic()
        server = start_server(gw)
        wait_in_step(gw, exs)
        print("gateway restarted: extenders in step %.1f s after its start"
              % (time.monotonic() - t_restart))
        for ex in exs:
            assert synced_view(export(ex, flash=True))["ssid"] == "RestartedNet"
            wait_until(lambda: ex.read(SER_MAC_FILE) == status_line(gw.mac), 15,
                       what="%s's status file names the gateway" % ex.name)
        all_running(server, clients)
        server_answers(lb, lb.peer())
    print("drill took %.1f s" % (time.monotonic() - t_start))
