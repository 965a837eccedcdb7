"""Secured checks that cannot be replayed, in lanlab with the real daemons: a
strict gateway records an extender's SEC_CHECK only when it carries back the
challenge of the gateway's last SEC_OK, so a captured check replayed from the
LAN is answered but recorded no more, and a dead extender leaves
/tmp/plc_list.txt 1800 s after its last real check although its check is
replayed every 1000 s (the gateway's clock sped up with faketime)."""
import time

from test_secure_sync import SEC_CHECK, SEC_OK, first_of, secured
from test_sync_support import (EXTENDER, GATEWAY, lab, setup_device, start_client, start_server,
                               wait_until)

SPEED = 100               # the gateway's clock: 1800 s in 18 s
REPLAY_EVERY = 1000 / SPEED
NOT_RECORDED = "carries no current challenge: answered, not recorded."


def listed(gw, plc_mac):
    return plc_mac in (gw.read("/tmp/plc_list.txt") or b"").decode()


def test_a_replayed_check_is_dropped_and_a_dead_extender_leaves_the_list():
    with lab(extenders=1) as lb:
        gw, ex = lb.gateway, lb.extenders[0]
        setup_device(gw, secured(GATEWAY))
        setup_device(ex, secured(EXTENDER[0]))
        plc_mac = EXTENDER[0]["plc"][0]["macAddress"].upper()
        sniff_ex, sniff_gw = lb.sniffer(ex), lb.sniffer(gw)
        server = start_server(gw, faketime_speed=SPEED)
        client = start_client(ex)
        wait_until(lambda: listed(gw, plc_mac), 30, what="extender listed")
        # Its first check carried no challenge of the gateway; all later ones did.
        assert server.log_text().count(NOT_RECORDED) == 1

        # A check of the live extender, captured and replayed: answered (it
        # opens with the key), not recorded, and the extender's own checks
        # stay recorded (a replay does not spend its challenge).
        check = first_of(sniff_ex, SEC_CHECK, src=ex.mac, timeout=10)
        assert check is not None
        time.sleep(0.5)   # the gateway has answered it
        peer = lb.peer()
        for n in range(1, 4):
            sniff_gw.drain()
            peer.send(check)
            assert first_of(sniff_gw, SEC_OK, src=gw.mac, timeout=3) is not None
            server.wait_log(NOT_RECORDED, count=1 + n, timeout=5)
        checks = server.log_text().count("Receive SEC_CHECK.")
        server.wait_log(r"Receive SEC_CHECK\.", count=checks + 2, timeout=15)
        assert server.log_text().count(NOT_RECORDED) == 4
        assert listed(gw, plc_mac)

        # The extender dies; its check is replayed every 1000 s of the
        # gateway's clock. It leaves the list all the same, and stays off it.
        sniff_ex.drain()
        last_real = first_of(sniff_ex, SEC_CHECK, src=ex.mac, timeout=10)
        client.stop()
        assert last_real is not None
        replays, gone_after = 0, None
        deadline = time.monotonic() + 3 * 1800 / SPEED + 30
        while time.monotonic() < deadline and (gone_after is None or replays < gone_after + 2):
            peer.send(last_real if replays % 2 else check)
            replays += 1
            until = time.monotonic() + REPLAY_EVERY
            while time.monotonic() < until:
                if gone_after is None and not listed(gw, plc_mac):
                    gone_after = replays
                time.sleep(0.2)
        assert gone_after is not None, "a dead extender kept listed by replayed checks"
        assert not listed(gw, plc_mac)
        server.wait_log(r"Device %s time expired\." % plc_mac, timeout=5)
        assert server.log_text().count(NOT_RECORDED) >= 4 + replays - 1
