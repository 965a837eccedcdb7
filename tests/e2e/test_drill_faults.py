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
from test_sync_support import (EXTENDER, GATEWAY, SER_MAC_FILE, changed_model, export, lab,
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
